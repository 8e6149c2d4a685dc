#include "runtime/cycles/psx_spin_loop.h"

#include <cstring>

#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check_quiet.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"

int g_psx_spin_run_ahead = 1;
uint64_t g_psx_spin_runs = 0;
uint64_t g_psx_spin_iterations = 0;
uint64_t g_psx_spin_cycles = 0;

namespace {

static_assert(offsetof(CPUState, ld_pending) - offsetof(CPUState, ld_count) + 1 == sizeof(PsxSpinLoop::board),
              "the scoreboard bytes lie together");

// Host polls run when a pass brings the maintenance counter to a multiple of this.
constexpr uint32_t kMaintenancePeriod = kPsxHostPollMask + 1;

const uint8_t *board_of(const CPUState *ctx) { return ctx->ld_count; }

// Every iteration from here on charges, polls and reads as the last one did:
// the charge goes to the count in one add at the block end (the commonest
// case of psx_tr_commit_all), the pass is the quiet one of
// psx_check_interrupts_quiet_committed, and each load is a main-RAM read.
// Under netplay the pass is psx_check_interrupts' own quiet one, which also
// latches the loop's address (the same each time) and flushes a pending
// present (there is none: a present would end the frame at the next pass).
bool repeats_alike(const CPUState *ctx, uint32_t addresses) {
    return g_psx_spin_run_ahead && !psx_cyc_slow_mode() && !psx_in_device_service && !g_psx_cyc_local_acc &&
           g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch == 0 && !g_psx_precise_slice && !psx_idle_skip_may_run() &&
           !g_ls_mode && !g_ds_recording && !(addresses & 0x1F800000u) &&
           psx_irq_nothing_pending(const_cast<CPUState *>(ctx)) && !(g_psx_netplay_active && g_gpu_present_pending > 0);
}

// Iterations of d cycles each that end before the next service point and
// before a pass that polls the host.
uint64_t iterations_ahead(uint64_t d) {
    if (psx_next_service_cycle <= psx_cycle_count) return 0;
    const uint64_t by_service = (psx_next_service_cycle - psx_cycle_count - 1) / d;
    const uint32_t since_poll = (uint32_t)g_irq_check.fast_maintenance & (kMaintenancePeriod - 1);
    const uint64_t by_poll = kMaintenancePeriod - since_poll - 1;
    return by_service < by_poll ? by_service : by_poll;
}

// What n more iterations leave: their cycles and their quiet passes.
void run_ahead(uint64_t n, uint64_t d) {
    psx_cycle_count += n * d;
    g_irq_check.entries += n;
    g_irq_check.fast_none += n;
    g_irq_check.fast_maintenance = (int32_t)((uint32_t)g_irq_check.fast_maintenance + (uint32_t)n);
    if (g_psx_netplay_active) g_irq_check.need_none += n;  // its pass asks whether a delivery is needed
    if (g_ls_suppress_record > 0)
        g_ls_suppress_record = n >= (uint64_t)g_ls_suppress_record ? 0 : g_ls_suppress_record - (int)n;
    g_psx_spin_runs++;
    g_psx_spin_iterations += n;
    g_psx_spin_cycles += n * d;
}

}  // namespace

void psx_spin_loop_back_edge(CPUState *ctx, PsxSpinLoop &loop, bool fetches_hit) {
    const uint32_t addresses = loop.addresses;
    loop.addresses = 0;
    // The iteration since the last back edge ran alone: its own block end was
    // the only pass (a quiet one that polled nothing) and no device moved.
    const bool alone = loop.seen && g_psx_service_passes == loop.services && g_irq_check.entries == loop.entries + 1 &&
                       g_irq_check.fast_none == loop.quiet + 1 &&
                       ((uint32_t)g_irq_check.fast_maintenance & (kMaintenancePeriod - 1)) != 0 &&
                       psx_cycle_count > loop.count;
    if (alone && fetches_hit && ctx->ld_latency == loop.latency &&
        std::memcmp(board_of(ctx), loop.board, sizeof loop.board) == 0 && repeats_alike(ctx, addresses)) {
        const uint64_t d = psx_cycle_count - loop.count;
        if (const uint64_t n = iterations_ahead(d)) run_ahead(n, d);
    }
    loop.count = psx_cycle_count;
    loop.services = g_psx_service_passes;
    loop.entries = g_irq_check.entries;
    loop.quiet = g_irq_check.fast_none;
    loop.latency = ctx->ld_latency;
    std::memcpy(loop.board, board_of(ctx), sizeof loop.board);
    loop.seen = true;
}
