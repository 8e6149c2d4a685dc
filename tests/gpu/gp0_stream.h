#pragma once
// A pseudo-random GP0 command stream drawn from every primitive and
// environment opcode, for tests that replay the same drawing two ways.
#include "gpu/processor/gpu.h"

#include <cstdint>
#include <vector>

namespace gp0_stream {

struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s;
    }
};

// Words of a stream of whole commands drawn from every primitive and
// environment opcode (never the stopping ones).
inline std::vector<uint32_t> make_stream(uint32_t seed, int commands) {
    static const uint8_t kOps[] = {0x20, 0x22, 0x24, 0x26, 0x25, 0x28, 0x2A, 0x2C, 0x2E, 0x30, 0x32, 0x34, 0x36, 0x38,
                                   0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x50, 0x60, 0x62, 0x64, 0x66, 0x68, 0x6C, 0x70, 0x74,
                                   0x78, 0x7C, 0x02, 0x80, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x48, 0x58};
    Lcg rng{seed};
    std::vector<uint32_t> out;
    for (int c = 0; c < commands; c++) {
        uint8_t op = kOps[rng.next() % sizeof kOps];
        uint32_t first = (uint32_t)op << 24 | (rng.next() & 0xFFFFFF);
        if (op == 0xE3 || op == 0xE4) first = (uint32_t)op << 24 | (rng.next() & 0xFFFFF);
        out.push_back(first);
        // Vertices kept within +-300 so primitives stay drawable.
        auto vertex = [&] {
            uint32_t x = (rng.next() % 600) - 300 + 300, y = (rng.next() % 400);
            return (y & 0x7FF) << 16 | (x & 0x7FF);
        };
        int n = gp0_command_word_count(op);
        if (n < 0) {  // polyline: a few vertices then a terminator
            int verts = 2 + rng.next() % 4;
            for (int v = 0; v < verts; v++) {
                if (op == 0x58 && v > 0) out.push_back(rng.next() & 0xFFFFFF);
                out.push_back(vertex());
            }
            out.push_back(0x55555555);
            continue;
        }
        for (int i = 1; i < n; i++) {
            bool small = op == 0x02 || op == 0x80 || (op >= 0x60 && i == n - 1 && op <= 0x67);
            out.push_back(small ? (rng.next() & 0x007F007F) : (i % 2 ? vertex() : rng.next()));
        }
    }
    return out;
}

}  // namespace gp0_stream
