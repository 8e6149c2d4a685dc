#pragma once
// The shortcut ring: every decision of the BIOS shortcuts, newest last, with
// runs of identical calls folded into one entry. Emulation thread only (the
// diagnostics read it from there too).
#include <cstdint>

struct CPUState;

constexpr uint32_t PSX_HLE_RING_ENTRIES = 16384;

enum PsxHleOutcome : uint8_t {
    PSX_HLE_PASSED = 0,        // the BIOS ran the call
    PSX_HLE_ANSWERED = 1,      // the kernel-call tier answered it
    PSX_HLE_SHELL_SKIPPED = 2  // the boot skip returned from the shell at once
};

struct PsxHleRingEntry {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t vector;    // 0xA0, 0xB0, 0xC0 or the shell entry
    uint32_t function;  // t1
    uint32_t a[4];
    uint32_t ra;
    uint32_t result;  // v0
    uint32_t repeats;
    uint32_t tcb;     // current TCB, 0 when the process pointer is unusable
    uint8_t outcome;  // PsxHleOutcome
    uint8_t in_exception;
};

// The registers of a call as it was made (a handler run may change them).
struct PsxHleCall {
    uint32_t a[4];
    uint32_t ra;
};
PsxHleCall hle_call_of(const CPUState *ctx);

// Appends the decision, or folds it into one of the newest eight entries that
// matches it in everything but the cycles and the count.
void hle_record(uint32_t vector, uint32_t function, const CPUState *ctx, const PsxHleCall &call, uint32_t result,
                uint8_t outcome);
// Sequence number the next entry gets (entries written so far).
uint64_t psx_hle_ring_seq();
// The entry with this sequence, or null when not written yet or overwritten.
const PsxHleRingEntry *psx_hle_ring_entry(uint64_t seq);
// Forgets every entry (tests).
void psx_hle_ring_reset();
