#pragma once
// The WebSocket client's framing (RFC 6455): the accept key of the opening
// handshake, masked text frames out and a single-frame reader. Text frames
// only; no extensions, no fragmentation on send. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netplay/transport/vlox_platform.h"

constexpr size_t kVLoxWsMaxPayload = 65535;
constexpr size_t kVLoxWsAcceptKeySize = 29;  // 28 Base64 characters and a NUL

// The Sec-WebSocket-Accept value for a client key: 0, or -1 for null
// pointers or a key + GUID that is empty or over 127 characters.
int vlox_ws_accept_key(const char *key, char out[kVLoxWsAcceptKeySize]);
// Appends one text frame (0x81, the length form, a fresh masking key when
// masked, the payload) to `frame`. -1 for a null text, a payload over
// 65,535 bytes or a failed random source, with nothing appended.
int vlox_ws_build_text_frame(const char *text, int mask, std::string *frame);
// Sends one text frame until all of it is out (a blocking socket): 0, or -1
// on the errors above or a failed send.
int vlox_ws_write_text(VLoxSocket s, const char *text, int mask);
// Reads one frame: its text length (NUL-terminated in buf); 0 for a ping or
// when nothing waits; -1 on errors, close (closed set), or a frame that does
// not fit.
int vlox_ws_read_text(VLoxSocket s, char *buf, size_t cap, int *closed);
