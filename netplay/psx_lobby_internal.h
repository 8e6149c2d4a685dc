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
    PsxLobbyMember members[8] = {};
    int member_count = 0;
    int local_ready = 0;
    int all_ready = 0;
    PsxLobbyJoinInfo join{};
    int launch_pending = 0;
    int signals = 0;
    int accept_signals = 0;
    PsxLobbyMatchCaps caps = lobby_reset_caps();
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

// One warning line when a password would travel in the clear to a host that
// is not this machine; 1 when it was printed.
int lobby_warn_password_in_clear(const char *password);
