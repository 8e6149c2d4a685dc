#pragma once
// The online lobby client's module record and the functions its units share.
// Everything here runs on the thread that pumps the lobby, except the connect
// worker, which only touches its own job record and the hand-off statics.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netplay/psx_lobby_client.h"

constexpr int kLobbyDefaultPort = 8765;
constexpr size_t kLobbyBufferBytes = 4096;
constexpr int kLobbyQueueEntries = 8;
constexpr size_t kLobbyQueueText = 2048;  // with the terminating NUL
constexpr size_t kLobbyMaxTextPayload = 4094;

constexpr int kLobbyMaxListed = 32;
constexpr int kLobbyMaxMembers = 8;
constexpr int kLobbySignalRing = 32;

// One ICE signal waiting for the netplay session or the waiting-room probe.
struct PsxLobbySignal {
    int type;
    int flag;
    char text[2048];
};

// The match capabilities' reset values (valid 0).
PsxLobbyMatchCaps lobby_reset_caps();

struct PsxLobbyClientRecord {
    // Connection.
    int socket = -1;
    int connected = 0;
    int upgraded = 0;
    char url_host[128] = "";
    int port = kLobbyDefaultPort;
    char peer_address[64] = "";
    char url_path[128] = "/";
    char handshake_key[25] = "";
    char http[kLobbyBufferBytes] = "";
    uint64_t http_fill = 0;
    uint8_t recv[kLobbyBufferBytes] = {};
    uint64_t recv_fill = 0;
    char queue[kLobbyQueueEntries][kLobbyQueueText] = {};
    int queue_count = 0;
    // Bytes of a frame a send could not finish: they go out before any other
    // frame, so the stream never holds half a frame followed by another.
    std::string out_pending;

    // Identity (all but the player id survive a disconnect).
    char player_id[40] = "";
    char display_name[64] = "";
    char game_name[64] = "";
    char game_version[32] = "dev";

    // Lobby state.
    int in_lobby = 0;
    int is_host = 0;
    char host_player_id[40] = "";
    char local_bind[64] = "";
    PsxLobbyMember members[kLobbyMaxMembers] = {};
    int member_count = 0;
    int member_latency[kLobbyMaxMembers] = {-1, -1, -1, -1, -1, -1, -1, -1};
    PsxLobbyListEntry lobbies[kLobbyMaxListed] = {};
    int lobby_count = 0;
    int local_ready = 0;
    int all_ready = 0;
    PsxLobbyJoinInfo join{};
    int launch_pending = 0;
    // Set by an accepted launch: the netplay session, not the waiting room,
    // takes the signals from then on.
    int launch_handoff = 0;
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    PsxLobbyBiosOffer bios_offer{};

    // TURN credentials, the wall-clock second they came (0: none) and
    // whether a request is out.
    PsxLobbyTurnCredentials turn{};
    int64_t turn_received = 0;
    int turn_pending = 0;

    // Signal relay: a ring of the oldest-first signals, queued only while
    // the accept switch is on.
    PsxLobbySignal signal_ring[kLobbySignalRing] = {};
    int signal_head = 0, signal_tail = 0, signal_count = 0;
    int accept_signals = 0;
};

extern PsxLobbyClientRecord g_lc;
// Zeroes the record but the display name, game name and game version.
void lobby_client_reset_keep_identity();

// Takes a finished connect worker's result over (pump step one).
void lobby_poll_connect_worker();

// "ws://host[:port][/path]" (the scheme may be left out). 0 and the parts;
// -1 for "wss://", an empty host, a port that is not 1..65535, or parts too
// long for the record.
int lobby_parse_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size);

// Outgoing JSON messages: at most 8 wait (each cut to 2,047 characters); a
// ninth is dropped. Send now also sends the queue when upgraded. 1 when the
// message was queued, 0 when it was dropped.
int lobby_enqueue(const char *json);
int lobby_send_now(const char *json);
// Sends one message as a frame at once, after the queue (any length the
// frame takes); -1 when the socket fails.
int lobby_send_frame_now(const std::string &json);
// Sends pending bytes, then queued messages in order while the socket takes them.
void lobby_flush_queue();
// Takes every complete frame from the front of the receive buffer.
void drain_ws_pending();
// The "match_caps" object of valid capabilities (language filtered, session
// BIOS only "openbios" or "scph1001").
std::string append_match_caps_json(const PsxLobbyMatchCaps &caps);
// One text message from the service.
void lobby_handle_message(const char *text);
// Tests watch the messages the pump delivers (null: none).
void lobby_set_message_tap(void (*tap)(const char *text, void *user), void *user);

// Wall-clock seconds for the TURN credentials' lifetime; tests may steer it
// (null: the system clock).
int64_t lobby_wall_seconds();
void lobby_set_wall_clock(int64_t (*source)());

// "lobby_list": the entries that pass the game and version filter.
void lobby_read_list(const char *text);
// "signal" and "turn_credentials" from the service.
void lobby_receive_signal(const char *text);
void lobby_receive_turn_credentials(const char *text);
// "get_turn_credentials" queued and marked pending.
void lobby_queue_turn_request();
// The members of a "slots" array (at most 8) and this player's ready flag
// and seat among them.
void lobby_read_members(const char *text);
// The capabilities of a "match_caps" object; unchanged when it is missing,
// not an object, unbalanced within 1,023 characters or only "{".
void ingest_match_caps_from_json(const char *text);
// The join record's endpoints, counts and session id, each kept when absent.
void lobby_read_endpoints_and_counts(const char *text);
// "launch": the match starts from the lobby's last state.
void lobby_handle_launch(const char *text);
// Leaving the lobby, by this player or by the service: out of the lobby,
// its match state reset and the latencies forgotten.
void lobby_leave_state(bool by_service);

// Stops the waiting-room probes; their signal intake goes off unless a
// launch is pending.
void lobby_stop_waiting_room_probes();

// One warning line when a password would travel in the clear to a host that
// is not this machine; 1 when it was printed.
int lobby_warn_password_in_clear(const char *password);
