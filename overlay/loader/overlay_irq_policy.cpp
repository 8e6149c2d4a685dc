/*
 * Decides whether a check point in compiled overlay code reaches the runtime's interrupt check.
 * Both wrappers pass through one chain of tests that counts the reason for each refusal, and then
 * through a common call that can hide a pending CD-ROM interrupt. The pump after a native run
 * takes a shorter path but shares the cycle budget with them. All settings and counters sit in one
 * structure, filled from the environment at start-up, and a shadow comparison can save and restore
 * part of it.
 */
#include "overlay/loader/overlay_irq_policy.h"

#include <cstdlib>

#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_shadow.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/psx_dispatch_entry.h"

namespace {

struct IrqPolicy {
    int suppress = 0;
    uint32_t rate = 0;
    uint64_t calls = 0;
    uint64_t suppressed = 0;
    int cdrom_only = 0;
    uint32_t budget = 0;
    uint64_t last_check = ~0ull;  // none
    int defer_cdrom = 0;
    int post_pump = 0;
    uint64_t skip_unit = 0, skip_suppressed = 0, skip_none = 0, skip_sr = 0, skip_delivery = 0, entered = 0;
};
IrqPolicy s_p;
// -1 means the environment has not been read yet.
int s_unit_defer = -1;

constexpr uint32_t kCdromBit = 1u << 2;

// Two counters: the first is cleared by overlay_loader_set_irq_suppress and can be restored after
// a comparison, the second runs on until the policy reset.
void suppress_one() {
    s_p.suppressed++;
    s_p.skip_suppressed++;
}

// The cycle budget: false (suppressed) while fewer than `budget` cycles passed
// since the last check that went through.
bool budget_allows() {
    if (!s_p.budget) return true;
    uint64_t now = psx_get_cycle_count();
    // With a budget of 1000 and the last pass at cycle 5000, a call at 5600 is refused and one at
    // 6000 passes and becomes the new reference.
    if (s_p.last_check != ~0ull && now - s_p.last_check < s_p.budget) return false;
    // Recorded here even if a later test in check_wanted refuses the check, so the budget is spent
    // by passing this test, not by an actual check.
    s_p.last_check = now;
    return true;
}

// Steps 1-8 of a check point; true when the check goes ahead.
bool check_wanted(CPUState *ctx) {
    // overlay_loader_call_native raises this depth around a native call when unit deferral is on.
    if (g_call_unit_depth >= 1) {
        s_p.skip_unit++;
        return false;
    }
    if (overlay_shadow_running()) {
        s_p.skip_suppressed++;
        return false;
    }
    if (s_p.suppress) {
        ++s_p.calls;
        // At rate 3, calls 1 and 2 are suppressed and call 3 goes on. Testing for 0 first also
        // avoids a division by zero.
        if (s_p.rate == 0 || s_p.calls % s_p.rate != 0) {
            suppress_one();
            return false;
        }
    }
    // Applies only when CD-ROM is the sole enabled pending source; with another one pending the
    // check goes ahead.
    if (s_p.cdrom_only && (i_stat & i_mask) == kCdromBit) {
        suppress_one();
        return false;
    }
    if (!budget_allows()) {
        suppress_one();
        return false;
    }
    if (!(i_stat & i_mask)) {
        s_p.skip_none++;
        return false;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Bit 0 is the current interrupt enable and 0x400 the mask bit of the hardware interrupt line;
    // 0x401 passes, 0x400 alone does not.
    if (!(sr & 1) || !(sr & 0x400)) {
        s_p.skip_sr++;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        s_p.skip_delivery++;
        return false;
    }
    s_p.entered++;
    return true;
}

// Whether the continuation is the return address or lies in the innermost
// running candidate: the check then keeps idle detection quiet.
bool idle_quiet(CPUState *ctx, uint32_t continuation) {
    if (continuation == ctx->r[31]) return true;
    // With more than 64 nested calls, the innermost recorded one stands in for the real innermost.
    int depth = g_ovd.active_depth < OVERLAY_ACTIVE_CAP ? g_ovd.active_depth : OVERLAY_ACTIVE_CAP;
    if (depth == 0) return false;
    const OverlayCandidate &c = g_ovl.cands[g_ovd.active[depth - 1].cand];
    const uint32_t phys = continuation & 0x1FFFFFFFu;
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.starts[r] && phys - c.starts[r] < c.lengths[r]) return true;
    return false;
}

void check(CPUState *ctx, bool at, uint32_t continuation) {
    const bool cleared = s_p.defer_cdrom && (i_stat & kCdromBit);
    // The bit is hidden only for the length of the check and then set again, so the CD-ROM request
    // stays pending.
    if (cleared) i_stat &= ~kCdromBit;
    if (at) {
        psx_check_interrupts_at(ctx, continuation);
    } else {
        psx_check_interrupts(ctx);
    }
    if (cleared) i_stat |= kCdromBit;
}

bool env_flag(PsxEnv id) { return psx_env_flag(id) != 0; }

bool env_number(PsxEnv id, uint32_t *out) {
    int64_t n = 0;
    if (!psx_env_number(id, &n)) return false;
    *out = uint32_t(n);
    return true;
}

}  // namespace

void overlay_ci_wrapper(CPUState *ctx) {
    if (check_wanted(ctx)) check(ctx, false, 0);
}

void overlay_ci_at_wrapper(CPUState *ctx, uint32_t continuation) {
    if (!check_wanted(ctx)) return;
    const bool quiet = idle_quiet(ctx, continuation);
    // A count rather than a flag, so a nested check cannot end the quiet period of an outer one.
    if (quiet) g_idle_note_suppress++;
    check(ctx, true, continuation);
    if (quiet) g_idle_note_suppress--;
}

void overlay_post_dispatch_pump(CPUState *ctx) {
    // The pump does not go through check_wanted: the suppress switch, unit depth and SR tests do
    // not apply here.
    if (!s_p.post_pump || overlay_shadow_running()) return;
    if (!budget_allows()) {
        suppress_one();
        return;
    }
    // A nonzero pc is where the guest continues, so it is passed on as the continuation.
    if (ctx->pc) {
        psx_check_interrupts_at(ctx, ctx->pc);
    } else {
        psx_check_interrupts(ctx);
    }
}

int overlay_loader_set_irq_suppress(int on, uint32_t rate) {
    s_p.suppress = on != 0;
    s_p.rate = rate;
    s_p.calls = 0;
    s_p.suppressed = 0;
    return s_p.suppress;
}

void overlay_loader_get_irq_suppress(int *on, uint32_t *rate, uint64_t *suppressed) {
    if (on) *on = s_p.suppress;
    if (rate) *rate = s_p.rate;
    if (suppressed) *suppressed = s_p.suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *suppressed, uint64_t *none, uint64_t *sr,
                                     uint64_t *delivery, uint64_t *entered) {
    if (unit) *unit = s_p.skip_unit;
    if (suppressed) *suppressed = s_p.skip_suppressed;
    if (none) *none = s_p.skip_none;
    if (sr) *sr = s_p.skip_sr;
    if (delivery) *delivery = s_p.skip_delivery;
    if (entered) *entered = s_p.entered;
}

int overlay_unit_defer_enabled() {
    if (s_unit_defer < 0) s_unit_defer = psx_env_flag(PsxEnv::PSX_OVERLAY_UNIT_DEFER);
    return s_unit_defer;
}

void overlay_irq_policy_reset() {
    s_p = IrqPolicy{};
    s_unit_defer = -1;
}

void overlay_irq_policy_read_env() {
    uint32_t n = 0;
    if (env_flag(PsxEnv::PSX_OVERLAY_IRQ_SUPPRESS)) {
        overlay_loader_set_irq_suppress(1, 0);
        ovl_msg(false, "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_number(PsxEnv::PSX_OVERLAY_IRQ_RATELIMIT, &n)) {
        // A limit of 0 becomes 1, which lets each call through, because rate 0 would mean never.
        overlay_loader_set_irq_suppress(1, n ? n : 1);
        ovl_msg(false, "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_p.rate);
    }
    if (env_number(PsxEnv::PSX_OVERLAY_IRQ_BUDGET, &n)) {
        s_p.budget = n;
        s_p.last_check = ~0ull;
        ovl_msg(false, "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
    }
    if (env_flag(PsxEnv::PSX_OVERLAY_IRQ_NO_CDROM)) {
        s_p.cdrom_only = 1;
        ovl_msg(false, "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_flag(PsxEnv::PSX_OVERLAY_IRQ_DEFER_CDROM)) {
        s_p.defer_cdrom = 1;
        ovl_msg(false, "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_flag(PsxEnv::PSX_OVERLAY_IRQ_POST_PUMP)) {
        s_p.post_pump = 1;
        // Forgets the last check so that the first budget test passes.
        s_p.last_check = ~0ull;
        ovl_msg(false, "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

OverlayIrqSuppressState overlay_irq_suppress_save() { return {s_p.suppress, s_p.rate, s_p.calls, s_p.suppressed}; }

void overlay_irq_suppress_restore(const OverlayIrqSuppressState &saved) {
    // Set directly, because overlay_loader_set_irq_suppress would clear the counters.
    s_p.suppress = saved.suppress;
    s_p.rate = saved.rate;
    overlay_irq_suppress_restore_counters(saved);
}

void overlay_irq_suppress_restore_counters(const OverlayIrqSuppressState &saved) {
    s_p.calls = saved.calls;
    s_p.suppressed = saved.suppressed;
}
