#include "diagnostics/traces/fntrace_ring.h"

#include <cstdlib>

uint64_t g_fntrace_seq = 0;

namespace {

// 150 MB of address space, taken untouched from calloc so that only the
// slots written cost memory.
FntraceEntry *s_fntrace_ring = nullptr;

}  // namespace

void fntrace_ring_push(const FntraceEntry &e) {
    if (!s_fntrace_ring) {
        s_fntrace_ring = static_cast<FntraceEntry *>(std::calloc(kFntraceRingSlots, sizeof(FntraceEntry)));
        if (!s_fntrace_ring) return;  // no room for the ring: the trace records nothing
    }
    s_fntrace_ring[g_fntrace_seq & kFntraceRingMask] = e;
    g_fntrace_seq++;
}

FntraceEntry fntrace_ring_at(uint64_t seq) {
    return s_fntrace_ring ? s_fntrace_ring[seq & kFntraceRingMask] : FntraceEntry{};
}

void fntrace_clear() { g_fntrace_seq = 0; }
