#pragma once
// The function-trace ring: the newest dispatches recorded by the armed entry
// trace, read back by the exit trace and the debug views. Entry n lives in
// slot n AND kFntraceRingMask; g_fntrace_seq counts the entries ever written.
#include <cstdint>

struct FntraceEntry {
    uint32_t frame;  // debug frame counter, low 32 bits
    uint32_t target;
    uint32_t ra;
    uint32_t a0, a1, a2, a3;
    uint32_t s3;
    uint32_t sp;
};

constexpr uint64_t kFntraceRingSlots = 4194304;
constexpr uint64_t kFntraceRingMask = kFntraceRingSlots - 1;

extern uint64_t g_fntrace_seq;

// Appends one entry (the ring's storage is taken on the first write).
void fntrace_ring_push(const FntraceEntry &e);
// The entry of sequence number `seq` (all zero while nothing was written).
FntraceEntry fntrace_ring_at(uint64_t seq);
// Sets the count back to 0; the slots keep their contents.
void fntrace_clear();
