#pragma once
// The online lobby client's module record and the functions its units share.
// Everything here runs on the thread that pumps the lobby, except the connect
// worker, which only touches its own job record and the hand-off statics.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netplay/lobby/psx_lobby_client.h"

constexpr int kLobbyDefaultPort = 8765;
constexpr size_t kLobbyBufferBytes = 4096;
constexpr int kLobbyQueueEntries = 8;
constexpr size_t kLobbyQueueText = 2048;  // with the terminating NUL
constexpr size_t kLobbyMaxTextPayload = 4094;

constexpr int kLobbyMaxListed = 32;
constexpr int kLobbyMaxMembers = 8;
constexpr int kLobbySignalRing = 32;
// The signal type of a guest's ICE round-trip report to the host.
constexpr int kLobbyLatencyReportType = 102;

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

    // The next member round-trip ping (monotonic ms; 0: at once).
    uint64_t member_ping_ms = 0;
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

// Stops the waiting-room probes (the ICE probe with its bookkeeping and
// the member round-trip probe); their signal intake goes off unless a launch
// is pending or handed over.
void lobby_stop_waiting_room_probes();

// Address classes. An endpoint splits at its last ":" into a host and a
// port of 1..65535 (the decimal number read as far as it goes); it carries
// a port when the text after the last ":" reads as a number other than 0.
bool parse_ipv4_dotted(const char *text, unsigned out[4]);
bool endpoint_host_port(const char *endpoint, char *host, size_t host_size, int *port);
bool endpoint_has_port(const char *endpoint);
// 10/8, 172.16/12, 192.168/16.
bool host_is_private_ipv4(const char *host);
// "127." at the start, "::1" or "localhost".
bool host_is_loopback_name(const char *host);
// A dotted IPv4 endpoint outside 0/8, 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16 and 224/3, port 1..65535.
bool endpoint_is_public_ipv4(const char *endpoint);

// 1 when the match's inputs go through the service's relay: forced by the
// capabilities, or host and guest endpoints equal (with a port) and not
// this player's own bind.
int using_server_input_relay();
// The join record's local bind and peer endpoint from the lobby's endpoints.
void fill_peer_bind_from_join();

// Reachability and latency, run by the pump after the received messages.
void lobby_reach_pump();
// "created": the host endpoint is advertised 500 ms later (sooner once
// TURN credentials are there); the LAN beacon is set up at once.
void lobby_reach_arm_host_advertisement();
// An accepted launch: no beacon, no advertisement.
void lobby_reach_launch_taken();
// Connect and disconnect: every probe, beacon and measurement stopped.
void lobby_reach_stop_all();
// Opens and aims the member round-trip probe; false when it cannot open.
bool lobby_rtt_ensure();
void lobby_lan_beacon_publish_update();
// The waiting-room ICE probe's round trip to the member `peer_id` (taken
// when larger; a guest reports each new value) and its path (one report per
// change, or every 10 s, between exactly two members).
void lobby_ice_take_round_trip(const char *peer_id, int ms);
void lobby_ice_report_path(const char *path, int ms);
// For tests: the beacon publisher (null when closed) and the host
// advertisement's state (0 idle, 1 armed, 2 done).
const struct VLoxLanBeacon *lobby_lan_publisher();
// The last path class the waiting-room ICE probe reported; empty when none.
const char *lobby_ice_path_reported();
int lobby_host_advertisement_state();

// The lobby list's round trips.
void lobby_list_rtt_snapshot();                // before a list replaces the old one
void lobby_list_rtt_after_list(bool partial);  // partial: cut short or full
void lobby_list_request_remeasure();           // the next list measures every lobby
void lobby_list_rtt_start(int all);
void lobby_list_rtt_collect();
void lobby_list_rtt_stop();
bool lobby_list_rtt_running();
bool lobby_list_some_unmeasured();
int lobby_list_rtt_pending();  // pings still waiting for their answer
// The LAN beacon listener: opened when closed, pumped; the announcements taken.
int lobby_lan_listener_pump();
void lobby_lan_listener_close();

// One warning line when a password would travel in the clear to a host that
// is not this machine; 1 when it was printed.
int lobby_warn_password_in_clear(const char *password);
