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
