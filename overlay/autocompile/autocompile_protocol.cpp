/*
 * Recognises the compile command's result lines and escapes text for JSON. A result line must
 * match in full: the three counts are scanned first, then the rest of the line is checked token by
 * token, and the counts are stored after both succeed. The tail scan cuts one line out of a raw
 * buffer and passes it to the same parser. Nothing here keeps state, so locking is left to the
 * callers.
 */
#include "overlay/autocompile/autocompile_protocol.h"

#include <cstdio>
#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// (blanks, key, '=', digits)* then blanks and the end.
bool extra_tokens_valid(const char *p) {
    // " ms=12 n=3" passes, while " ms=1.5" fails at the dot, which cannot start a key.
    for (;;) {
        while (blank(*p)) ++p;
        if (!*p) return true;
        if (!key_char(*p)) return false;
        while (key_char(*p)) ++p;
        if (*p++ != '=') return false;
        if (!digit(*p)) return false;
        while (digit(*p)) ++p;
    }
}

}  // namespace

int shard_result_values(const char *line, ShardCounts *counts) {
    unsigned ok = 0, failed = 0, skipped = 0;
    // The %n conversion is not counted in sscanf's result, and end stays -1 unless scanning got
    // past the third number.
    int end = -1;
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &ok, &failed, &skipped, &end) < 3 ||
        end < 0 || !extra_tokens_valid(line + end))
        return 0;
    counts->ok = ok;
    counts->failed = failed;
    counts->skipped = skipped;
    return 1;
}

int shard_result_in_tail(const char *tail, size_t len, ShardCounts *counts) {
    static const char kTag[] = "PSX_SHARD_RESULT";
    const size_t tag = sizeof kTag - 1;
    if (len < tag) return 0;
    // The scan runs backwards from the last place the tag fits. The first match decides: if that
    // line is malformed, earlier ones are not tried.
    for (size_t at = len - tag + 1; at-- > 0;) {
        if (std::memcmp(tail + at, kTag, tag) != 0) continue;
        char line[256];
        size_t n = 0;
        while (at + n < len && tail[at + n] != '\n' && n < sizeof line - 1) {
            line[n] = tail[at + n];
            ++n;
        }
        line[n] = 0;
        return shard_result_values(line, counts);
    }
    return 0;
}

size_t json_escape_into(char *dst, size_t size, const char *src, size_t len) {
    if (size == 0) return 0;
    size_t out = 0;
    // One byte yields at most six characters, so the margin of eight leaves room for it and the
    // terminator.
    for (size_t i = 0; i < len && out + 8 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '"' || c == '\\') {
            dst[out++] = '\\';
            dst[out++] = char(c);
        } else if (c == '\n') {
            dst[out++] = '\\';
            dst[out++] = 'n';
        } else if (c == '\t') {
            dst[out++] = '\\';
            dst[out++] = 't';
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            out += size_t(std::snprintf(dst + out, size - out, "\\u%04x", c));
        } else {
            dst[out++] = char(c);
        }
    }
    dst[out] = 0;
    return out;
}
