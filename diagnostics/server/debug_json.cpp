/*
 * Reads single values out of a request line by text search and builds pieces of answers in
 * caller-owned buffers. Both key readers start from value_of, which finds where a value begins;
 * the writers stop short of their size limit. The trace range parser works apart from these and is
 * strict: it reads lo and hi pairs from left to right and gives up at the first error.
 */
#include "diagnostics/server/debug_json.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The position right after the quoted key and the blanks and colons behind
// it, or null when the key is absent.
const char *value_of(const char *line, const char *key) {
    if (!line || !key) return nullptr;
    char quoted[130];
    // The quotes are part of the search text, so the key id does not match inside "pid".
    std::snprintf(quoted, sizeof quoted, "\"%.127s\"", key);
    const char *p = std::strstr(line, quoted);
    if (!p) return nullptr;
    p += std::strlen(quoted);
    while (*p == ' ' || *p == ':') p++;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t json_get_int(const char *line, const char *key, int32_t fallback) {
    const char *p = value_of(line, key);
    if (!p) return fallback;
    if (*p == '"') p++;
    if (!is_digit(*p) && *p != '-') return fallback;
    errno = 0;
    // Base 0 takes 0x10 as 16 and 010 as 8. Text too large for long long comes back as that type's
    // limit, which the checks below clamp to 32 bits.
    long long v = std::strtoll(p, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

char *json_get_str(const char *line, const char *key, char *out, std::size_t cap) {
    const char *p = value_of(line, key);
    if (!p || !out || cap == 0) return p ? out : nullptr;
    std::size_t n = 0;
    if (*p == '"') {
        p++;
        while (p[n] && p[n] != '"' && n + 1 < cap) n++;
        std::memcpy(out, p, n);
        out[n] = 0;
        return out;
    }
    while (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ' && n + 1 < cap) n++;
    std::memcpy(out, p, n);
    out[n] = 0;
    bool digits = n > 0;
    for (std::size_t i = 0; i < n; i++) digits = digits && is_digit(out[i]);
    if (digits) {
        // Bare decimals become hexadecimal text so that json_hex_text reads back the same number:
        // 4096 turns into 0x1000, while an unchanged 4096 would be read as 0x4096.
        unsigned long long v = std::strtoull(out, nullptr, 10);
        std::snprintf(out, cap, "0x%llX", v);
    }
    return out;
}

void json_escape_string(char out[kJsonEscapeSize], const char *text) {
    std::size_t pos = 0;
    out[0] = 0;
    if (!text) return;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            if (pos + 2 > kJsonEscapeSize - 1) break;
            out[pos++] = '\\';
            out[pos++] = (char)c;
        } else if (c < 0x20) {
            // An escape goes in whole or not at all, with one byte kept for the zero, so a long
            // text never ends in half an escape.
            if (pos + 6 > kJsonEscapeSize - 1) break;
            std::snprintf(out + pos, 7, "\\u00%02X", c);
            pos += 6;
        } else {
            if (pos + 1 > kJsonEscapeSize - 1) break;
            out[pos++] = (char)c;
        }
    }
    out[pos] = 0;
}

void append_word_array(char *buffer, std::size_t size, std::size_t *pos, const uint32_t *words, std::size_t count) {
    if (!buffer || !pos || *pos + 2 > size) return;
    std::size_t p = *pos;
    buffer[p++] = '[';
    // An entry takes at most 13 characters with its comma, so the 16-byte margin leaves room for
    // the closing bracket and the zero.
    for (std::size_t i = 0; i < count && p + 16 < size; i++) {
        int n = std::snprintf(buffer + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]);
        if (n < 0 || p + (std::size_t)n >= size) break;
        p += (std::size_t)n;
    }
    if (p + 1 < size) buffer[p++] = ']';
    buffer[p] = 0;
    *pos = p;
}

uint32_t json_hex_text(const char *text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    return (uint32_t)std::strtoul(text, nullptr, 16);
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char *skip_space(const char *p) {
    while (is_space(*p)) p++;
    return p;
}

// An unsigned bound in base 0; null when there is none or it is out of range.
const char *bound(const char *p, uint32_t *out) {
    // strtoull would accept a minus sign and wrap the value, so signs are refused first.
    if (*p == '-' || *p == '+') return nullptr;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return nullptr;
    *out = (uint32_t)v;
    return end;
}

}  // namespace

int psx_debug_parse_trace_ranges(const char *text, DebugTraceRange *ranges, int capacity) {
    if (!ranges || capacity < 0 || !text) return -1;
    const char *p = skip_space(text);
    if (!*p) return 0;
    int count = 0;
    for (;;) {
        p = skip_space(p);
        if (!*p) return -1;
        uint32_t lo = 0, hi = 0;
        if (!(p = bound(p, &lo))) return -1;
        p = skip_space(p);
        if (*p++ != ',') return -1;
        p = skip_space(p);
        if (!(p = bound(p, &hi))) return -1;
        // Clearing the top three bits maps 0x80010000 and 0xA0010000 both to 0x00010000; the order
        // check then uses the masked bounds.
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi) return -1;
        if (count >= capacity) return -2;
        ranges[count++] = {lo, hi};
        p = skip_space(p);
        if (!*p) return count;
        if (*p++ != ';') return -1;
        // A semicolon promises another range, so a trailing one is malformed.
        if (!*skip_space(p)) return -1;
    }
}
