#pragma once
// The compile command's output protocol: result lines, publication lines,
// and the JSON escaping of the status text.
#include <cstddef>
#include <cstdint>

constexpr const char kShardPublishedPrefix[] = "PSX_SHARD_PUBLISHED ";
constexpr size_t kShardPublishedPrefixLen = sizeof kShardPublishedPrefix - 1;

struct ShardCounts {
    uint32_t ok = 0, failed = 0, skipped = 0;
};

// 1 and the counts when `line` is a result line ("PSX_SHARD_RESULT ok=%u
// failed=%u skipped=%u" then only key=digits tokens), else 0 and nothing stored.
int shard_result_values(const char *line, ShardCounts *counts);

// The tail scan at the end of a run: the last "PSX_SHARD_RESULT" anywhere in
// `tail`, up to the next line feed (at most 255 characters), as a result line.
int shard_result_in_tail(const char *tail, size_t len, ShardCounts *counts);

// Escapes `len` bytes of `src` for a JSON string into `dst` (NUL-terminated),
// writing while fewer than size - 8 characters are out: bytes below 0x20 and
// from 0x80 up become \u00XX (\n and \t as such), carriage returns are dropped.
// Returns the characters written.
size_t json_escape_into(char *dst, size_t size, const char *src, size_t len);
