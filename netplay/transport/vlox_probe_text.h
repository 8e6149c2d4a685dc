#pragma once
// What the UDP and ICE round-trip probes share: splitting a datagram into
// lines, reading a millisecond stamp and turning it into a round trip.
#include <cstdint>

struct VLoxProbeLines {
    char *line[4];
    int count;
};

// Splits NUL-terminated text in place at LF (trailing CR and LF removed), at
// most four lines.
void vlox_probe_split_lines(char *text, VLoxProbeLines *out);
// A decimal stamp ("%llu"): true and the value.
bool vlox_probe_read_stamp(const char *text, uint64_t *stamp);
// now - stamp limited to 0..60,000 ms; -1 for a stamp in the future.
int32_t vlox_probe_round_trip(uint64_t stamp, uint64_t now);
