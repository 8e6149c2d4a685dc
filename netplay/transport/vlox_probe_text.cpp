/*
 * Cuts probe text into lines that point into the caller's buffer, which must therefore outlive
 * them, and turns a stamp read from text into a bounded round trip.
 */
#include "netplay/transport/vlox_probe_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kMaxRoundTripMs = 60000;

}  // namespace

void vlox_probe_split_lines(char *text, VLoxProbeLines *out) {
    out->count = 0;
    for (char *p = text; p && *p && out->count < 4;) {
        char *end = std::strchr(p, '\n');
        if (end) *end = 0;
        size_t len = std::strlen(p);
        while (len > 0 && (p[len - 1] == '\r' || p[len - 1] == '\n')) p[--len] = 0;
        out->line[out->count++] = p;
        p = end ? end + 1 : nullptr;
    }
}

bool vlox_probe_read_stamp(const char *text, uint64_t *stamp) {
    unsigned long long v = 0;
    if (!text || std::sscanf(text, "%llu", &v) != 1) return false;
    *stamp = v;
    return true;
}

int32_t vlox_probe_round_trip(uint64_t stamp, uint64_t now) {
    // Tested first because the unsigned subtraction below would wrap to a huge value.
    if (stamp > now) return -1;
    const uint64_t d = now - stamp;
    return int32_t(d > kMaxRoundTripMs ? kMaxRoundTripMs : d);
}
