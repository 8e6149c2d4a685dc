/*
 * Scans the raw text afresh on every lookup and keeps no state; the string reader starts decoding
 * where the key search stopped.
 */
#include "netplay/psx_lobby_json.h"

#include <cstring>

namespace {

const char *skip_space(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return p;
}

// The end of the string that starts after the opening quote at p.
const char *string_end(const char *p) {
    while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
    // Stops at the closing quote, or at the NUL of an unterminated string; an escape pair is
    // skipped whole, so \" does not end the string.
    return p;
}

}  // namespace

const char *lobby_json_find(const char *text, const char *key) {
    if (!text || !key) return nullptr;
    const size_t key_len = std::strlen(key);
    for (const char *p = text; *p; p++) {
        if (*p != '"') continue;
        const char *start = p + 1;
        const char *end = string_end(start);
        if (!*end) return nullptr;
        const char *after = skip_space(end + 1);
        // In {"a":"op","op":1} the first "op" is followed by a comma, so the second one matches.
        if (*after == ':' && size_t(end - start) == key_len && std::strncmp(start, key, key_len) == 0)
            return after + 1;
        p = end;  // a value or another key: its characters are never a key
    }
    return nullptr;
}

int lobby_json_string(const char *text, const char *key, char *out, size_t size) {
    if (!out || size == 0) return 0;
    const char *v = lobby_json_find(text, key);
    if (!v) {
        out[0] = 0;
        return 0;
    }
    v = skip_space(v);
    if (*v != '"') return 0;
    size_t n = 0;
    for (const char *p = v + 1; *p && *p != '"'; p++) {
        char c = *p;
        if (c == '\\' && p[1]) {
            c = *++p;
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        // Characters beyond size - 1 are dropped, leaving room for the NUL: size 4 keeps "abc" of
        // "abcdef".
        if (n + 1 < size) out[n++] = c;
    }
    out[n] = 0;
    return 1;
}
