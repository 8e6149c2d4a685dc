// Idle-loop skip: a polling loop (same pc at every interrupt check, no I/O
// access, no store, at most one register counting down by one) is replaced by
// a single charge up to the next event the guest could observe.
#include "runtime/cycles/psx_idle_skip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/env/psx_env.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_machine_devices.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"

int g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_cycles = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_note_checks = 0;
uint64_t g_idle_skip_refusals = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

static uint32_t s_idle_pc = 0;
static int s_idle_have_snap = 0;
static uint32_t s_idle_gpr[32];  // r1..r31 (index 0 unused)
static uint32_t s_idle_hi = 0;
static uint32_t s_idle_lo = 0;
static uint64_t s_idle_last_cycle = 0;
static uint64_t s_idle_last_mmio = 0;
static uint64_t s_idle_last_stores = 0;
static uint32_t s_idle_quantum = 0;
static int s_idle_progress_reg = -2;  // -2 none yet, -1 no register
static int s_idle_progress_delta = 0;
static uint32_t s_idle_streak = 0;

constexpr uint32_t STREAK_TO_SKIP = 4;
constexpr uint32_t STREAK_CAP = 1000000;
constexpr uint32_t MAX_QUANTUM = 32768;
constexpr uint32_t MAX_SKIP = 1200000;

static int idle_switch() {
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_env_flag(PsxEnv::PSX_IDLE_SKIP) > 0;
    return g_idle_skip_enabled;
}

int psx_idle_skip_is_enabled() {
    if (g_psx_netplay_active || g_psx_selfcheck_active) return 0;
    return idle_switch();
}

void psx_idle_forget(uint64_t cycle) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_progress_reg = -2;
    s_idle_last_cycle = cycle;
}

static void forget_pattern() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
}

static bool counts_unchanged() {
    return g_mmio_access_count == s_idle_last_mmio && g_guest_store_count == s_idle_last_stores;
}

static void take_snapshot(const CPUState *ctx) {
    std::memcpy(&s_idle_gpr[1], &ctx->r[1], 31 * sizeof(uint32_t));
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
    s_idle_last_cycle = psx_cyc_count_now();
    s_idle_last_mmio = g_mmio_access_count;
    s_idle_last_stores = g_guest_store_count;
    s_idle_have_snap = 1;
}

// A new loop candidate: its cycle is taken with its first snapshot (nothing
// reads it before), its access counts now.
static void start_candidate(uint32_t pc) {
    s_idle_pc = pc;
    forget_pattern();
    s_idle_have_snap = 0;
    s_idle_last_mmio = g_mmio_access_count;
    s_idle_last_stores = g_guest_store_count;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
    psx_devices_settle();
    const uint32_t mask = i_mask;
    uint32_t e = kPsxNoDeviceEvent;
    psx_machine_for_each_device([&](const PsxMachineDevice &d) { e = std::min(e, d.cycles_to_irq(mask)); });
    return e ? e : 1;
}

// The registers the snapshot differs in: 0, 1 (its index in *reg) or 2 for
// more than one. A polling pass leaves them all as they were, so one block
// compare settles it before any register is looked at alone.
static int registers_changed(const CPUState *ctx, int *reg) {
    if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo) return 2;
    if (std::memcmp(&ctx->r[1], &s_idle_gpr[1], 31 * sizeof(uint32_t)) == 0) return 0;
    int differing = 0;
    for (int i = 1; i < 32; i++) {
        if (ctx->r[i] == s_idle_gpr[i]) continue;
        if (++differing > 1) return 2;
        *reg = i;
    }
    return differing;
}

// Compares the registers with the snapshot, updates the loop pattern and
// brings the snapshot to this pass (only what changed is copied).
static void learn_iteration(const CPUState *ctx) {
    int reg = 0;
    const int differing = registers_changed(ctx, &reg);
    if (differing > 1 || (differing == 1 && ctx->r[reg] != s_idle_gpr[reg] - 1)) {
        forget_pattern();
        take_snapshot(ctx);
        return;
    }
    const uint64_t now = psx_cyc_count_now();
    int delta = differing ? -1 : 0;
    int progress = differing ? reg : -1;
    uint32_t d = (uint32_t)(now - s_idle_last_cycle);
    if (d < 1 || d > MAX_QUANTUM) {
        forget_pattern();
    } else if (d == s_idle_quantum && progress == s_idle_progress_reg && delta == s_idle_progress_delta) {
        if (s_idle_streak < STREAK_CAP) s_idle_streak++;
    } else {
        s_idle_quantum = d;
        s_idle_progress_reg = progress;
        s_idle_progress_delta = delta;
        s_idle_streak = 1;
    }
    if (differing) s_idle_gpr[reg] = ctx->r[reg];
    s_idle_last_cycle = now;  // the access counts are those of the snapshot
}

// The devices' distances count from the cycle they were last brought up to,
// and a device started since then (a register write starting a DMA) may not
// be in them at all. The next service point is where a run without the skip
// would next look at the devices and raise what became due, so the skip ends
// in the loop pass that reaches it, exactly where that run takes the interrupt.
static uint32_t cycles_to_next_service() {
    uint64_t now = psx_get_cycle_count();
    if (psx_next_service_cycle <= now) return 1;
    return (uint32_t)std::min<uint64_t>(psx_next_service_cycle - now, kPsxNoDeviceEvent);
}

// Cycles the loop may skip now (0 = none); lowers the loop counter to match.
static uint32_t plan_skip(CPUState *ctx) {
    uint32_t q = s_idle_quantum;
    // The service point is known without asking the devices; a pass that
    // reaches it refuses the skip whatever their events. The rows are still
    // brought level first, as the devices' answers would.
    psx_devices_settle();
    uint32_t e = cycles_to_next_service();
    if (q >= e) return 0;
    e = std::min(psx_idle_cycles_to_next_observable_event(), e);
    if (q >= e) return 0;
    uint64_t iters = ((uint64_t)q + e - 1) / q;
    uint64_t skip;
    if (s_idle_progress_reg < 0) {
        skip = q * iters;
    } else {
        uint32_t v = ctx->r[s_idle_progress_reg];
        if (v <= 1) return 0;
        uint64_t m = std::min<uint64_t>(iters, v - 1);
        skip = q * m;
        if (skip > MAX_SKIP) return 0;
        ctx->r[s_idle_progress_reg] = v - (uint32_t)m;  // as if the iterations ran
        return (uint32_t)skip;
    }
    return skip > MAX_SKIP ? 0 : (uint32_t)skip;
}

// A check at the candidate's pc: the snapshot, the pattern and the skip. Out
// of line, so the common check (at another pc, as most are in a boot) runs
// as a leaf that saves no registers.
[[gnu::noinline]] static void note_candidate_pass(CPUState *ctx, uint32_t pc) {
    if (!s_idle_have_snap) {
        if (counts_unchanged()) {
            take_snapshot(ctx);
            forget_pattern();
        } else {
            start_candidate(pc);
        }
        return;
    }
    if (!counts_unchanged()) {
        start_candidate(pc);
        return;
    }
    learn_iteration(ctx);
    if (s_idle_streak < STREAK_TO_SKIP) return;
    uint32_t skip = plan_skip(ctx);
    if (!skip) {
        g_idle_skip_refusals++;
        return;
    }
    g_idle_skip_cycles += skip;
    g_idle_skip_count++;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = s_idle_quantum;
    psx_advance_cycles(skip);
    s_idle_streak = 0;
    take_snapshot(ctx);
}

// The first check reads the switch from the environment, then looks as any.
[[gnu::noinline]] static void note_first_check(CPUState *ctx, uint32_t pc) {
    if (idle_switch()) psx_idle_note_check(ctx, pc);
}

void psx_idle_note_check(CPUState *ctx, uint32_t pc) {
    if (g_ls_replay_active || g_psx_netplay_active || g_psx_selfcheck_active) return;
    if (g_idle_skip_enabled < 0) return note_first_check(ctx, pc);
    if (!g_idle_skip_enabled || g_idle_note_suppress) return;
    g_idle_note_checks++;
    if (pc == 0 || in_exception || g_psx_call_bail || g_psx_precise_slice || g_ls_mode) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        return;
    }
    if (pc != s_idle_pc) {
        start_candidate(pc);
        return;
    }
    note_candidate_pass(ctx, pc);
}
