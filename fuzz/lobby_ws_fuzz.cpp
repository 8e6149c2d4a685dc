// What the online lobby service sends, as the lobby client reads it: the
// WebSocket handshake answer (a correct one first when the input asks), then
// bytes in pieces of the sizes the input gives, taken through the client's
// 4,096-byte buffers by its frame reader and handed to the lobby's JSON
// handlers (lists, members, launches, signals, credentials, errors). Its own
// answers go out on a socket pair and are thrown away; the probes the
// handlers start stay inside the target's network namespace. The records stay
// within their capacities and every text in them keeps its terminator.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_network.h"
#include "fuzz/fuzz_support.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/transport/vlox_ws.h"

namespace {

int s_service = -1;  // the service's end of the pair

template <size_t N>
bool terminated(const char (&text)[N]) {
    return std::memchr(text, 0, N) != nullptr;
}

void check_records() {
    FUZZ_REQUIRE(g_lc.recv_fill <= kLobbyBufferBytes && g_lc.http_fill < kLobbyBufferBytes);
    FUZZ_REQUIRE(g_lc.member_count >= 0 && g_lc.member_count <= kLobbyMaxMembers);
    FUZZ_REQUIRE(g_lc.lobby_count >= 0 && g_lc.lobby_count <= kLobbyMaxListed);
    FUZZ_REQUIRE(g_lc.signal_count >= 0 && g_lc.signal_count <= kLobbySignalRing);
    FUZZ_REQUIRE(g_lc.queue_count >= 0 && g_lc.queue_count <= kLobbyQueueEntries);
    const PsxLobbyJoinInfo &j = g_lc.join;
    FUZZ_REQUIRE(terminated(j.lobby_id) && terminated(j.host_endpoint) && terminated(j.guest_endpoint) &&
                 terminated(j.local_bind) && terminated(j.peer_endpoint) && terminated(j.last_error));
    FUZZ_REQUIRE(terminated(g_lc.player_id) && terminated(g_lc.host_player_id));
    for (int i = 0; i < g_lc.member_count; i++)
        FUZZ_REQUIRE(terminated(g_lc.members[i].player_id) && terminated(g_lc.members[i].display_name));
    for (int i = 0; i < g_lc.lobby_count; i++) {
        const PsxLobbyListEntry &e = g_lc.lobbies[i];
        FUZZ_REQUIRE(terminated(e.lobby_id) && terminated(e.name) && terminated(e.host_endpoint));
        FUZZ_REQUIRE(e.lan_endpoint_count >= 0 && e.lan_endpoint_count <= 4);
    }
    FUZZ_REQUIRE(terminated(g_lc.caps.language) && terminated(g_lc.caps.session_bios));
    const PsxLobbyTurnCredentials *t = psx_lobby_turn_credentials();
    FUZZ_REQUIRE(terminated(t->stun_host) && terminated(t->turn_host) && terminated(t->username) &&
                 terminated(t->password));
}

// What the client sent since the last call is read and dropped.
void drain_service() {
    char sink[8192];
    while (read(s_service, sink, sizeof sink) > 0) {}
}

// The client connected to the service's end, its handshake request sent.
void connect_client() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
    lobby_client_reset_keep_identity();
    g_lc.socket = pair[0];
    g_lc.connected = 1;
    std::snprintf(g_lc.handshake_key, sizeof g_lc.handshake_key, "dGhlIHNhbXBsZSBub25jZQ==");
    std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "127.0.0.1");
    s_service = pair[1];
}

void feed(const uint8_t *data, size_t n) {
    while (n > 0 && psx_lobby_connected()) {
        const ssize_t w = write(s_service, data, n);
        if (w <= 0) break;
        data += w;
        n -= size_t(w);
        if (!g_lc.upgraded) {
            psx_lobby_pump();  // the handshake answer and the frames right after it
        } else {
            // The pump's receive loop without the reachability work after
            // it (that runs STUN discoveries for seconds at a time).
            lobby_flush_queue();
            while (psx_lobby_connected()) {
                if (g_lc.recv_fill >= kLobbyBufferBytes) {
                    psx_lobby_disconnect();
                    break;
                }
                const ssize_t r = read(g_lc.socket, g_lc.recv + g_lc.recv_fill, kLobbyBufferBytes - g_lc.recv_fill);
                if (r <= 0) break;
                g_lc.recv_fill += uint64_t(r);
                drain_ws_pending();
            }
        }
        check_records();
        drain_service();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_own_network();
    // The STUN server of a discovery, should one start: this namespace's own.
    setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    psx_lobby_set_display_name("Fuzz");
    psx_lobby_set_game_identity("Game", "1.0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    connect_client();
    const uint8_t mode = data[0];
    data++, size--;
    if (mode & 1) {
        char accept[kVLoxWsAcceptKeySize];
        vlox_ws_accept_key(g_lc.handshake_key, accept);
        const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
                                   "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
        feed(reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
    }
    // Pieces: each takes its size from one byte (1..256 bytes).
    while (size > 0 && psx_lobby_connected()) {
        const size_t piece = (mode & 2) ? size : size_t(data[0]) + 1;
        const size_t n = piece < size ? piece : size;
        feed(data, n);
        data += n;
        size -= n;
    }
    check_records();
    psx_lobby_disconnect();
    close(s_service);
    s_service = -1;
    return 0;
}
