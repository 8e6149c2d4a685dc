#pragma once
// Counters and latches of the safe point (internal to the interrupt modules).
#include <cstdint>

struct InterruptCheckStats {
    uint64_t total_checks;
    int32_t fast_maintenance;
    // Path counters.
    uint64_t entries, fast_sr, fast_none, evaluations, deliveries;
    // Decisions of psx_interrupt_delivery_needed.
    uint64_t need_deferred, need_needed, need_none, need_sr, need_cooldown, need_nested;
    // Refusals inside a handler, by reason, and their sum.
    uint64_t refuse_depth, refuse_rfe, refuse_escape, refuse_iec, reentry_blocks;
    uint16_t last_gate;   // last gate code recorded in the event ring
    uint32_t last_istat;  // I_STAT last recorded in the event ring
};

extern InterruptCheckStats g_irq_check;

// Host services (savestates, rollback, self-check, rewind, debug server) are
// polled when a pass counter reaches a multiple of this mask plus one: every
// 16,384 passes.
constexpr uint32_t kPsxHostPollMask = 0x3FFF;
