#pragma once
// The dispatches a test caused, read from the dispatch observer's ring of
// recent dispatches (the newest 128).
#include <cstdint>
#include <vector>

#include "diagnostics/traces/fntrace.h"

namespace psx_test {

inline uint64_t g_dispatch_mark = 0;

// Forgets the dispatches seen so far.
inline void dispatches_clear() { g_dispatch_mark = g_disp_tail_seq; }

// The dispatched addresses since the last clear (or since the ring was reset), oldest first.
inline std::vector<uint32_t> dispatches() {
    if (g_dispatch_mark > g_disp_tail_seq) g_dispatch_mark = 0;
    uint64_t from = g_dispatch_mark;
    if (g_disp_tail_seq - from > kDispatchTailSize) from = g_disp_tail_seq - kDispatchTailSize;
    std::vector<uint32_t> out;
    for (uint64_t s = from; s < g_disp_tail_seq; s++) out.push_back(g_disp_tail[s % kDispatchTailSize].addr);
    return out;
}

}  // namespace psx_test
