#pragma once
// The running side of the LAN lobby: the pump the launcher calls every frame
// (a host announces its lobby and answers, a guest repeats its JOIN, every
// datagram goes to its handler), browsing by broadcast into a table of
// discovered lobbies, rescans, and the lobby another launcher in this
// working folder hosts (read from the state file). Main thread.
#include <cstdint>

struct QeLanDiscoveredLobby {
    char endpoint[64];  // the entry's key
    char lobby_name[64];
    char game_name[64];
    int32_t players;
    int32_t max_slots;
    int32_t has_password;
    int32_t rtt_ms;  // browse to BEACON; -1 listed from the state file; 0 the own lobby
    int32_t input_delay;
    int32_t input_prediction;
    int32_t rollback;
    uint32_t start_seq;
    uint32_t seen_ms;
};

constexpr int kQeLanDiscoveredMax = 16;
extern QeLanDiscoveredLobby g_lnch_lan_discovered[kQeLanDiscoveredMax];
extern int g_lnch_lan_discovered_n;
extern uint32_t g_lnch_lan_beacon_announce_ms;
extern uint32_t g_lnch_lan_join_pulse_ms;
extern int32_t g_lnch_lan_latency_ms;

// The 32-bit millisecond tick (tests may steer it; null: the platform's).
uint32_t qe_np_lan_now_ms();
void qe_np_lan_set_tick_source(uint32_t (*source)());

// One pump step for the host or the guest.
void qe_np_lan_udp_pump();
// Opens a browse of `window_ms` unless one runs: 32 BROWSE broadcasts to
// ports 7777..7808.
void qe_np_lan_browse_start(uint32_t window_ms);
// Collects BEACONs; at the deadline ends the browse and ages the table.
void qe_np_lan_browse_pump();
bool qe_np_lan_browsing();
// A rescan suited to the role.
void qe_np_lan_rescan();
// Lists the state file's lobby (latency -1) unless browsing already found it.
void qe_np_lan_file_promote_without_rtt();
// True when the state file holds a valid lobby that is not started.
bool qe_np_lan_list_visible();
// The launcher's netplay pump's LAN part: the browse (or the state file's
// lobby after an idle rescan), then the lobby socket.
void qe_np_lan_pump_frame();

// Hands every datagram waiting on the lobby socket to its handler.
void qe_np_lan_receive_pending();
// Drops the entries last seen more than 8,000 ms before `now`, keeping order.
void qe_np_lan_age_discovered(uint32_t now);

// A BEACON's entry (text after the header) from a sender's dotted address:
// false when its required fields are missing.
bool qe_np_lan_beacon_entry(const char *body, const char *source_address, uint32_t elapsed_ms,
                            QeLanDiscoveredLobby *out);
// Inserts by endpoint: overwrites the same endpoint, else appends, else
// replaces the oldest (the first of equals).
void qe_np_lan_insert_discovered(const QeLanDiscoveredLobby &entry);

// Back from a match to a LAN lobby this process hosts or joined: the lobby
// reopens (started cleared), the lobby socket is opened afresh (a host
// forgets its guests' addresses until their next JOIN) and a guest sends
// its JOIN at the next pump.
void qe_np_lan_return_to_lobby();
