#pragma once
// Reading fields out of the lobby service's JSON text one at a time, without
// a document tree. A key is found only where it stands as a key: outside
// string values and followed by ":" (at any depth), so a name another player
// chose can never pose as a field.
#include <cstddef>

// The text right after the ":" of the first occurrence of `key` as a key, or
// null when it is missing.
const char *lobby_json_find(const char *text, const char *key);
// A string field: 1 and out filled (cut to size-1) when present as a string;
// 0 with out emptied when the key is missing; 0 with out unchanged when the
// value is not a string.
int lobby_json_string(const char *text, const char *key, char *out, size_t size);

#include <string>

// An integer field: the decimal number after the ":" (0 when it is not a
// number), or `fallback` when the key is missing.
int lobby_json_int(const char *text, const char *key, int fallback);
// A boolean field: 1 for true, 0 for false, else `fallback`.
int lobby_json_bool(const char *text, const char *key, int fallback);
// The object value of a key (from "{" to its matching "}", braces counted
// outside strings only): true and the copy when it balances within `limit`
// characters.
bool lobby_json_object(const char *text, const char *key, std::string *out, size_t limit);
// The objects of an array value, in order: calls fn for at most `max` of them
// (each copied when it balances within `limit`); the number visited.
int lobby_json_each_object(const char *text, const char *key, size_t limit, int max,
                           void (*fn)(const std::string &object, int index, void *user), void *user);

// Builds one message: "{", "op" first, then the keys in order, no white
// space. A null op builds a plain object.
class LobbyJsonWriter {
public:
    explicit LobbyJsonWriter(const char *op);
    LobbyJsonWriter &str(const char *key, const char *value);
    LobbyJsonWriter &num(const char *key, int value);
    LobbyJsonWriter &boolean(const char *key, int value);
    LobbyJsonWriter &raw(const char *key, const std::string &json);
    // The finished text.
    const std::string &done();

private:
    void key(const char *k);
    std::string text_;
    bool closed_ = false;
};

// Appends text as a JSON string body: quote, backslash, LF, CR and tab
// escaped; other bytes below 0x20 left out; everything else copied.
void lobby_json_escape(std::string &out, const char *text);
