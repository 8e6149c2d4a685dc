#pragma once
// The debug server's request readers and answer helpers: keys are found by a
// plain text search of the request line (no JSON parsing), quoted address
// texts are hexadecimal, bare numbers decimal.
#include <cstddef>
#include <cstdint>

// The integer after the quoted key (blanks and colons skipped, one opening
// quote stepped over), base 0, saturated to 32 bits; `fallback` when the key
// is absent or no number follows.
int32_t json_get_int(const char *line, const char *key, int32_t fallback);
// The text after the quoted key into out (at most cap - 1 characters, no
// escape processing); a bare value of decimal digits becomes "0x" and its
// hexadecimal digits. Returns out, or null when the key is absent.
char *json_get_str(const char *line, const char *key, char *out, std::size_t cap);
// JSON-escaped text into exactly 1,024 bytes (null text: "").
constexpr std::size_t kJsonEscapeSize = 1024;
void json_escape_string(char out[kJsonEscapeSize], const char *text);
// Appends ["0x%08X",...] at *pos, words only while *pos is more than 16
// bytes below size; advances *pos.
void append_word_array(char *buffer, std::size_t size, std::size_t *pos, const uint32_t *words, std::size_t count);
// Reads a hexadecimal address text with an optional 0x/0X prefix.
uint32_t json_hex_text(const char *text);

// Ranges "lo,hi;lo,hi" into pairs of physical bounds (hi exclusive). Returns
// the count, -1 for a malformed text (or null arguments), -2 when more ranges
// than `capacity` are given.
struct DebugTraceRange {
    uint32_t lo, hi;
};
int psx_debug_parse_trace_ranges(const char *text, DebugTraceRange *ranges, int capacity);
