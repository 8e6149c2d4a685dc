/*
 * Turns text into WebSocket frames and back over a socket, and derives the accept key with which a
 * client checks the server's handshake answer. Writing builds the whole frame in memory and then
 * sends it; reading takes the header, the length and the masking key in wire order. Nothing is
 * kept between calls, so a read that fails midway leaves the stream inside a frame, and the
 * connection cannot be read further.
 */
#include "netplay/transport/vlox_ws.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netplay/transport/vlox_sha1.h"

namespace {

constexpr const char *kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";  // RFC 6455 section 1.3
constexpr uint8_t kOpText = 1, kOpClose = 8, kOpPing = 9;

// Sends all bytes, repeating interrupted and partial sends.
int send_all(VLoxSocket s, const char *p, size_t n) {
    while (n > 0) {
        // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which by default
        // ends the process; with it the call just fails.
        const ssize_t sent = send(int(s), p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        p += sent;
        n -= size_t(sent);
    }
    return 0;
}

// Receives exactly n bytes (blocking); -1 on error or close (closed set).
int recv_all(VLoxSocket s, uint8_t *p, size_t n, int *closed) {
    while (n > 0) {
        const ssize_t got = recv(int(s), p, n, MSG_WAITALL);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && closed) *closed = 1;
        if (got <= 0) return -1;
        p += got;
        n -= size_t(got);
    }
    return 0;
}

}  // namespace

int vlox_ws_accept_key(const char *key, char out[kVLoxWsAcceptKeySize]) {
    if (!key || !out) return -1;
    char joined[128];
    const int n = std::snprintf(joined, sizeof joined, "%s%s", key, kGuid);
    // snprintf returns the length it wanted, so 128 or more means the text was cut and its hash
    // would be wrong. A 24-character key gives 24 + 36 = 60.
    if (n <= 0 || size_t(n) >= sizeof joined) return -1;
    uint8_t digest[20];
    vlox_sha1(joined, size_t(n), digest);
    return vlox_base64_encode(digest, sizeof digest, out, kVLoxWsAcceptKeySize) == 28 ? 0 : -1;
}

int vlox_ws_build_text_frame(const char *text, int mask, std::string *frame) {
    if (!text || !frame) return -1;
    const size_t n = std::strlen(text);
    if (n > kVLoxWsMaxPayload) return -1;
    uint8_t key[4] = {};
    // Drawn before the first push_back, so a failure leaves the caller's frame as it was.
    if (mask && vlox_os_random_bytes(key, sizeof key) != 0) return -1;
    const char mask_bit = mask ? char(0x80) : 0;
    frame->push_back(char(0x80 | kOpText));
    if (n <= 125) {
        frame->push_back(char(mask_bit | char(n)));
    } else {
        // 126 announces a 16-bit length, high byte first: 300 bytes give 126, 1, 44.
        frame->push_back(char(mask_bit | 126));
        frame->push_back(char(n >> 8));
        frame->push_back(char(n & 255));
    }
    if (mask) frame->append(reinterpret_cast<const char *>(key), 4);
    const size_t at = frame->size();
    frame->append(text, n);
    if (mask)
        for (size_t i = 0; i < n; i++) (*frame)[at + i] = char((*frame)[at + i] ^ char(key[i % 4]));
    return 0;
}

int vlox_ws_write_text(VLoxSocket s, const char *text, int mask) {
    std::string frame;
    if (vlox_ws_build_text_frame(text, mask, &frame) != 0) return -1;
    return send_all(s, frame.data(), frame.size());
}

int vlox_ws_read_text(VLoxSocket s, char *buf, size_t cap, int *closed) {
    if (closed) *closed = 0;
    if (!buf) return -1;
    uint8_t head[2];
    const ssize_t got = recv(int(s), head, 1, 0);
    if (got == 0) {
        if (closed) *closed = 1;
        return -1;
    }
    // Only before the first byte does an empty socket count as nothing waiting; later it is an
    // error, as part of the frame is already consumed.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (recv_all(s, head + 1, 1, closed) != 0) return -1;
    const uint8_t op = head[0] & 15;
    if (op == kOpPing) return 0;
    if (op == kOpClose) {
        if (closed) *closed = 1;
        return -1;
    }
    if (op != kOpText) return -1;
    size_t length = head[1] & 127;
    if (length == 127) return -1;
    if (length == 126) {
        uint8_t ext[2];
        if (recv_all(s, ext, 2, closed) != 0) return -1;
        length = size_t(ext[0]) << 8 | ext[1];
    }
    uint8_t key[4] = {};
    const bool masked = head[1] & 0x80;
    if (masked && recv_all(s, key, 4, closed) != 0) return -1;
    // The NUL needs a byte of its own: 10 characters need a cap of 11.
    if (length + 1 > cap) return -1;
    if (recv_all(s, reinterpret_cast<uint8_t *>(buf), length, closed) != 0) return -1;
    if (masked)
        for (size_t i = 0; i < length; i++) buf[i] = char(buf[i] ^ char(key[i % 4]));
    buf[length] = 0;
    return int(length);
}
