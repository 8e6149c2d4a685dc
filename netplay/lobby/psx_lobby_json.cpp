/*
 * Reads single fields straight from JSON text and builds outgoing messages by appending to a
 * string. Each reader rescans from the start of the text through lobby_json_find, then checks the
 * value's first characters for the type it wants, so calls share no state and may come in any
 * order. The writer does depend on order: keys land as they are added, and done() comes last.
 */
#include "netplay/lobby/psx_lobby_json.h"

#include <cstdio>
#include <cstring>

namespace {

const char *skip_space(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return p;
}

// The end of the string that starts after the opening quote at p.
const char *string_end(const char *p) {
    while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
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
        // In {"a":"host","host":1} the first "host" is followed by a comma, so only the second
        // matches. The length test stops "host" from matching "hostname".
        if (*after == ':' && size_t(end - start) == key_len && std::strncmp(start, key, key_len) == 0) return after + 1;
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
        // One byte stays free for the NUL: with size 4, "abcdef" is stored as "abc".
        if (n + 1 < size) out[n++] = c;
    }
    out[n] = 0;
    return 1;
}

int lobby_json_int(const char *text, const char *key, int fallback) {
    const char *v = lobby_json_find(text, key);
    if (!v) return fallback;
    long n = 0;
    // sscanf skips leading white space itself. 12.5 reads as 12, and a quoted number gives 0, not
    // the fallback.
    return std::sscanf(v, "%ld", &n) == 1 ? int(n) : 0;
}

int lobby_json_bool(const char *text, const char *key, int fallback) {
    const char *v = lobby_json_find(text, key);
    if (!v) return fallback;
    v = skip_space(v);
    if (std::strncmp(v, "true", 4) == 0) return 1;
    if (std::strncmp(v, "false", 5) == 0) return 0;
    return fallback;
}

namespace {

// The balanced object starting at p ("{"); its length, or 0 past the limit
// or the end of the text.
size_t object_length(const char *p, size_t limit) {
    int depth = 0;
    for (const char *q = p; *q && size_t(q - p) < limit; q++) {
        if (*q == '"') {
            // Lands on the closing quote, so a brace inside a string never changes the depth.
            q = string_end(q + 1);
            if (!*q) return 0;
            continue;
        }
        if (*q == '{') depth++;
        // For {"a":{}} the depth runs 1, 2, 1, 0 and the length is 8.
        if (*q == '}' && --depth == 0) return size_t(q - p) + 1;
    }
    return 0;
}

}  // namespace

bool lobby_json_object(const char *text, const char *key, std::string *out, size_t limit) {
    const char *v = lobby_json_find(text, key);
    if (!v || !out) return false;
    v = skip_space(v);
    if (*v != '{') return false;
    const size_t n = object_length(v, limit);
    if (n == 0) return false;
    out->assign(v, n);
    return true;
}

int lobby_json_each_object(const char *text, const char *key, size_t limit, int max,
                           void (*fn)(const std::string &object, int index, void *user), void *user) {
    const char *v = lobby_json_find(text, key);
    if (!v) return 0;
    v = skip_space(v);
    if (*v != '[') return 0;
    int count = 0;
    for (const char *p = v + 1; *p && *p != ']' && count < max;) {
        if (*p == '"') {
            p = string_end(p + 1);
            if (*p) p++;
            continue;
        }
        if (*p != '{') {
            p++;
            continue;
        }
        const size_t n = object_length(p, limit);
        // Without this object's end the next element cannot be located, so the walk stops and
        // keeps the count so far.
        if (n == 0) break;
        // The copy holds one element only, so a key lookup in fn cannot run on into the next one.
        fn(std::string(p, n), count++, user);
        p += n;
    }
    return count;
}

void lobby_json_escape(std::string &out, const char *text) {
    for (const char *p = text ? text : ""; *p; p++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the 0x20 test even where char is signed.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20) out += char(c);
        }
    }
}

LobbyJsonWriter::LobbyJsonWriter(const char *op) : text_("{") {
    if (!op) return;
    text_ += "\"op\":\"";
    lobby_json_escape(text_, op);
    text_ += '"';
}

void LobbyJsonWriter::key(const char *k) {
    // A length of 1 is the bare "{", so the first key gets no comma.
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    // The key is not escaped, unlike string values.
    text_ += k;
    text_ += "\":";
}

LobbyJsonWriter &LobbyJsonWriter::str(const char *k, const char *value) {
    key(k);
    text_ += '"';
    lobby_json_escape(text_, value);
    text_ += '"';
    return *this;
}

LobbyJsonWriter &LobbyJsonWriter::num(const char *k, int value) {
    key(k);
    text_ += std::to_string(value);
    return *this;
}

LobbyJsonWriter &LobbyJsonWriter::boolean(const char *k, int value) {
    key(k);
    text_ += value ? "true" : "false";
    return *this;
}

// The text goes in unquoted and unchecked, so it must already be a complete JSON value.
LobbyJsonWriter &LobbyJsonWriter::raw(const char *k, const std::string &json) {
    key(k);
    text_ += json;
    return *this;
}

const std::string &LobbyJsonWriter::done() {
    // The flag lets done() be called again without a second brace; a key added after it would
    // follow the brace.
    if (!closed_) text_ += '}';
    closed_ = true;
    return text_;
}
