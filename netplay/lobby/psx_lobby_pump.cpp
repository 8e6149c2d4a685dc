// The lobby pump: the handshake answer, the outgoing queue and the frames
// taken from the receive buffer.
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/transport/vlox_ws.h"

namespace {

// Moves bytes between the lobby's socket and the rest of the client. Each psx_lobby_pump first
// polls the connect worker, then either collects the HTTP answer or, once upgraded, flushes the
// queue and reads until the socket would block. Outgoing texts wait in g_lc.queue and become
// WebSocket frames in out_pending; incoming bytes gather in g_lc.recv, where drain_ws_pending cuts
// out whole frames for lobby_handle_message. A handler may disconnect at any point, so the
// connection is checked again after each one.
void (*s_tap)(const char *, void *) = nullptr;
void *s_tap_user = nullptr;

enum : uint8_t { kOpText = 1, kOpClose = 8 };

// Sends what the socket takes now; 1 when nothing is left pending, 0 when
// the socket would block, -1 on an error.
int flush_pending() {
    while (!g_lc.out_pending.empty()) {
        // MSG_NOSIGNAL makes a connection closed by the peer return an error here instead of
        // raising SIGPIPE, which would end the process. A short send is normal; the unsent rest
        // stays at the front.
        const ssize_t n = send(g_lc.socket, g_lc.out_pending.data(), g_lc.out_pending.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n <= 0) return -1;
        g_lc.out_pending.erase(0, size_t(n));
    }
    return 1;
}

void drop_queue_front() {
    // Needs at least one entry: with a count of 0 the size would wrap to a huge number. With one
    // entry it moves nothing.
    std::memmove(g_lc.queue[0], g_lc.queue[1], sizeof g_lc.queue[0] * size_t(g_lc.queue_count - 1));
    g_lc.queue_count--;
}

// The value of one header of the HTTP answer (case-insensitive name), or
// false when it is missing.
bool header_value(const char *answer, const char *name, char *out, size_t size) {
    const size_t name_len = std::strlen(name);
    // Starting at the first line break skips the status line.
    for (const char *line = std::strstr(answer, "\r\n"); line; line = std::strstr(line, "\r\n")) {
        line += 2;
        if (strncasecmp(line, name, name_len) != 0 || line[name_len] != ':') continue;
        const char *v = line + name_len + 1;
        while (*v == ' ' || *v == '\t') v++;
        const char *end = std::strstr(v, "\r\n");
        size_t n = end ? size_t(end - v) : std::strlen(v);
        while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) n--;
        // A value that does not fit counts as missing rather than being cut, so a shortened key is
        // never compared.
        if (n >= size) return false;
        std::memcpy(out, v, n);
        out[n] = 0;
        return true;
    }
    return false;
}

// 1 accepted, 0 waiting for the blank line, -1 rejected.
int check_handshake_answer() {
    const char *blank = std::strstr(g_lc.http, "\r\n\r\n");
    if (!blank) return 0;
    int status = 0;
    if (std::sscanf(g_lc.http, "HTTP/1.1 %d", &status) != 1 || status != 101) return -1;
    char expected[kVLoxWsAcceptKeySize], got[64];
    if (vlox_ws_accept_key(g_lc.handshake_key, expected) != 0 ||
        !header_value(g_lc.http, "Sec-WebSocket-Accept", got, sizeof got) || std::strcmp(expected, got) != 0)
        return -1;
    // Frames may arrive in the same read as the answer. With 200 bytes received and the blank line
    // at 180, the rest starts at 184 and the 16 bytes go to recv. The length comes from http_fill
    // because frame bytes may contain zeros.
    const char *rest = blank + 4;
    const size_t rest_len = g_lc.http_fill - size_t(rest - g_lc.http);
    std::memcpy(g_lc.recv, rest, rest_len);
    g_lc.recv_fill = rest_len;
    return 1;
}

// Receives into `buf`; the byte count, 0 when it would block, -1 on an error
// or an orderly close.
long receive_some(void *buf, size_t cap) {
    for (;;) {
        const ssize_t n = recv(g_lc.socket, buf, cap, 0);
        if (n > 0) return long(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

// The pump while the handshake answer is outstanding.
void pump_handshake() {
    char chunk[kLobbyBufferBytes];
    const long n = receive_some(chunk, sizeof chunk);
    if (n == 0) return;
    // One byte stays free for the terminating zero that the string searches rely on.
    if (n < 0 || g_lc.http_fill + uint64_t(n) > kLobbyBufferBytes - 1) {
        psx_lobby_disconnect();
        return;
    }
    std::memcpy(g_lc.http + g_lc.http_fill, chunk, size_t(n));
    g_lc.http_fill += uint64_t(n);
    g_lc.http[g_lc.http_fill] = 0;
    const int answer = check_handshake_answer();
    if (answer == 0) return;
    if (answer < 0) {
        psx_lobby_disconnect();
        return;
    }
    // Has to be set before the flush, which does nothing until the connection is upgraded. The
    // drain then handles frames that came with the answer, without waiting for more data.
    g_lc.upgraded = 1;
    g_lc.http_fill = 0;
    g_lc.http[0] = 0;
    lobby_flush_queue();
    drain_ws_pending();
}

}  // namespace

void lobby_set_message_tap(void (*tap)(const char *, void *), void *user) {
    s_tap = tap;
    s_tap_user = tap ? user : nullptr;
}

int lobby_enqueue(const char *json) {
    if (!json || g_lc.queue_count >= kLobbyQueueEntries) return 0;
    std::snprintf(g_lc.queue[g_lc.queue_count++], kLobbyQueueText, "%s", json);
    return 1;
}

// Before the upgrade the text only waits in the queue, and pump_handshake sends it later. The
// result tells whether it was queued, not whether it has left.
int lobby_send_now(const char *json) {
    const int queued = lobby_enqueue(json);
    if (g_lc.upgraded) lobby_flush_queue();
    return queued;
}

void lobby_flush_queue() {
    if (!psx_lobby_connected() || !g_lc.upgraded) return;
    // out_pending is assigned below, so it must be empty first, or a half-sent frame would be
    // overwritten. The test also sends the last frame built before the loop ends.
    while (flush_pending() == 1 && g_lc.queue_count > 0) {
        std::string frame;
        if (vlox_ws_build_text_frame(g_lc.queue[0], 1, &frame) == 0) g_lc.out_pending = std::move(frame);
        // The entry goes even when no frame could be built from it, so it cannot hold up those
        // behind it.
        drop_queue_front();
    }
}

// Sends past the queue. Earlier texts are flushed first, but if the socket blocks, those still
// queued go out after this one. 0 also covers a frame only partly sent; a later flush finishes it.
int lobby_send_frame_now(const std::string &json) {
    lobby_flush_queue();
    std::string frame;
    if (vlox_ws_build_text_frame(json.c_str(), 1, &frame) != 0) return -1;
    g_lc.out_pending += frame;  // after any frame still half sent
    return flush_pending() < 0 ? -1 : 0;
}

void drain_ws_pending() {
    while (g_lc.recv_fill >= 2) {
        const uint8_t *b = g_lc.recv;
        const uint8_t op = b[0] & 15;
        size_t length = b[1] & 127, header = 2;
        if ((b[1] & 0x80) || length == 127) {  // masked or 64-bit: not for a client
            g_lc.recv_fill = 0;
            return;
        }
        // 126 announces a 16-bit length, high byte first: the bytes 1 and 44 give 300, so the
        // frame takes 304 bytes with its header.
        if (length == 126) {
            if (g_lc.recv_fill < 4) return;
            length = size_t(b[2]) << 8 | b[3];
            header = 4;
        }
        // An incomplete frame stays in the buffer until a later receive adds the rest.
        if (g_lc.recv_fill < header + length) return;
        // Longer texts and other opcodes are not handled, but are still removed below by their
        // length.
        if (op == kOpText && length <= kLobbyMaxTextPayload) {
            char text[kLobbyMaxTextPayload + 1];
            std::memcpy(text, b + header, length);
            text[length] = 0;
            if (s_tap) s_tap(text, s_tap_user);
            lobby_handle_message(text);
            // The handler may have ended the connection; the buffer no longer belongs to it then,
            // so nothing is moved or subtracted.
            if (!psx_lobby_connected()) return;
        }
        const size_t frame = header + length;
        std::memmove(g_lc.recv, g_lc.recv + frame, size_t(g_lc.recv_fill - frame));
        g_lc.recv_fill -= frame;
        if (op == kOpClose) {
            psx_lobby_disconnect();
            return;
        }
    }
}

void psx_lobby_pump() {
    lobby_poll_connect_worker();
    if (!psx_lobby_connected()) return;
    if (!g_lc.upgraded) {
        pump_handshake();
        return;
    }
    lobby_flush_queue();
    drain_ws_pending();
    while (psx_lobby_connected()) {
        // Still full after a drain means the frame at the front can never be completed. Receiving
        // into zero bytes would also return 0, which receive_some takes for a close.
        if (g_lc.recv_fill >= kLobbyBufferBytes) {
            psx_lobby_disconnect();
            return;
        }
        const long n = receive_some(g_lc.recv + g_lc.recv_fill, kLobbyBufferBytes - g_lc.recv_fill);
        if (n == 0) break;
        if (n < 0) {
            psx_lobby_disconnect();
            return;
        }
        g_lc.recv_fill += uint64_t(n);
        drain_ws_pending();
    }
    if (psx_lobby_connected() && g_lc.upgraded) lobby_reach_pump();
}
