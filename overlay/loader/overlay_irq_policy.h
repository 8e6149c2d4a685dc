#pragma once
// Interrupt check points of compiled overlay code (callback slots 1 and 2)
// and the run-time policy around them, with the post-dispatch pump.
// Emulation thread only, inside native calls.
#include <cstdint>

struct CPUState;

void overlay_ci_wrapper(CPUState *ctx);
void overlay_ci_at_wrapper(CPUState *ctx, uint32_t continuation);
// After every native run, when the pump switch is on.
void overlay_post_dispatch_pump(CPUState *ctx);

// Suppression: the check proceeds only on every `rate`-th call (0: never).
// Resets the call and suppressed counters; returns the flag as 0 or 1.
int overlay_loader_set_irq_suppress(int on, uint32_t rate);
void overlay_loader_get_irq_suppress(int *on, uint32_t *rate, uint64_t *suppressed);
// Skipped checks by reason: unit, suppressed, none pending, SR, no delivery
// needed, and the checks entered.
void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *suppressed, uint64_t *none, uint64_t *sr,
                                     uint64_t *delivery, uint64_t *entered);
// PSX_OVERLAY_UNIT_DEFER, read once: on unless it begins with '0', 'n' or 'N'.
int overlay_unit_defer_enabled();
// Reads the PSX_OVERLAY_IRQ_* switches (loader start-up).
void overlay_irq_policy_read_env();
// What a shadow comparison saves and puts back: the suppress flag with its
// rate and the call and suppressed counters.
struct OverlayIrqSuppressState {
    int suppress;
    uint32_t rate;
    uint64_t calls, suppressed;
};
OverlayIrqSuppressState overlay_irq_suppress_save();
void overlay_irq_suppress_restore(const OverlayIrqSuppressState &saved);
// Only the two counters (after a comparison's native run).
void overlay_irq_suppress_restore_counters(const OverlayIrqSuppressState &saved);
// Everything off, counters zero.
void overlay_irq_policy_reset();
