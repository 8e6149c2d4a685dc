#include "runtime/cycles/psx_spin_loop.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/bus/memory_plain_store.h"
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
uint64_t g_psx_spin_mismatches = 0;
uint64_t g_psx_spin_call_cycles = 0;
uint64_t g_psx_spin_iterations_in_one_go = 0;
uint64_t g_psx_spin_epoch = 0;

namespace {

static_assert(offsetof(CPUState, ld_pending) - offsetof(CPUState, ld_count) + 1 == sizeof(PsxSpinLoop::board),
              "the scoreboard bytes lie together");

// Host polls run when a pass brings the maintenance counter to a multiple of this.
constexpr uint32_t kMaintenancePeriod = kPsxHostPollMask + 1;

const uint8_t *board_of(const CPUState *ctx) { return ctx->ld_count; }

uint32_t width_mask(uint32_t size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

// Every iteration from here on charges, polls and reads as the last one did:
// its charges go to the count in plain adds (the commonest case of
// psx_tr_commit_all and of the timed loads), every pass is the quiet one of
// psx_check_interrupts_quiet_committed, and nothing records or replays the
// accesses. Under netplay the pass is psx_check_interrupts' own quiet one,
// which also latches the address it resumes at (the same each iteration) and
// flushes a pending present (there is none: a present would end the frame at
// the next pass).
bool repeats_alike(const CPUState *ctx) {
    return g_psx_spin_run_ahead && !psx_cyc_slow_mode() && !psx_in_device_service && !g_psx_cyc_local_acc &&
           g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch == 0 && !g_psx_precise_slice && !psx_idle_skip_may_run() &&
           !g_ls_mode && !g_ds_recording && psx_irq_nothing_pending(const_cast<CPUState *>(ctx)) &&
           !(g_psx_netplay_active && g_gpu_present_pending > 0);
}

// The CPU reaches the console's bus through its own entry points, which the
// run-ahead calls for the register accesses it makes again.
bool bus_is_plain(const CPUState *ctx) {
    return ctx->read_word == psx_read_word && ctx->read_half == psx_read_half && ctx->read_byte == psx_read_byte &&
           ctx->write_word == psx_write_word && ctx->write_half == psx_write_half && ctx->write_byte == psx_write_byte;
}

// The accesses of the iteration the record holds repeat alike: loads of main
// RAM (nothing stores while the loop runs alone) and register accesses their
// device calls steady. Sets the bits of the register accesses; false when an
// access may not repeat.
bool accesses_repeat(const CPUState *ctx, const PsxSpinLoop &loop, const PsxSpinShape &shape, uint32_t &registers) {
    registers = 0;
    for (uint32_t j = 0; j < shape.accesses; j++) {
        const PsxSpinAccess &a = loop.access[j];
        const bool store = (shape.stores >> j) & 1;
        if (psx_is_ram_address(a.address)) {
            if (store) return false;
            continue;
        }
        if (!psx_is_io_address(a.address)) return false;
        const uint32_t size = shape.sizes[j];
        if (!psx_io_poll_access_row(a.address, size, store, a.value & width_mask(size))) return false;
        registers |= 1u << j;
    }
    return !registers || bus_is_plain(ctx);
}

// Iterations of d cycles each, with `passes` safe-point passes each, that end
// before the next service point (and before the lone rows must step with the
// others, where the loop accesses registers) and before a pass that polls
// the host.
uint64_t iterations_ahead(uint64_t d, uint32_t passes, bool registers) {
    uint64_t limit = psx_next_service_cycle;
    if (registers) limit = std::min(limit, psx_devices_lone_limit());
    if (limit <= psx_cycle_count) return 0;
    const uint64_t by_service = (limit - psx_cycle_count - 1) / d;
    const uint32_t since_poll = (uint32_t)g_irq_check.fast_maintenance & (kMaintenancePeriod - 1);
    const uint64_t by_poll = (kMaintenancePeriod - since_poll - 1) / passes;
    return by_service < by_poll ? by_service : by_poll;
}

// What n more iterations leave in the safe point: their quiet passes.
void count_passes(uint64_t n) {
    g_irq_check.entries += n;
    g_irq_check.fast_none += n;
    g_irq_check.fast_maintenance = (int32_t)((uint32_t)g_irq_check.fast_maintenance + (uint32_t)n);
    if (g_psx_netplay_active) g_irq_check.need_none += n;  // its pass asks whether a delivery is needed
    if (g_ls_suppress_record > 0)
        g_ls_suppress_record = n >= (uint64_t)g_ls_suppress_record ? 0 : g_ls_suppress_record - (int)n;
}

// One register access of the iteration, made again by each iteration run
// ahead at its own cycle, as the timed load or the store made it
// (psx_cyc_load_*, psx_store_*): worked out once per run-ahead.
struct Replay {
    uint64_t offset;  // its cycle after the iteration's start
    uint32_t address;
    uint32_t value;  // what a read gave or a store wrote, cut to the width
    uint32_t mask;
    uint32_t size;
    PsxIoReadRoute read;  // null: a store
};

// The loop's register accesses in their order; their count.
uint32_t replays_of(const PsxSpinLoop &loop, const PsxSpinShape &shape, uint64_t before, Replay *out) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < shape.accesses; j++) {
        const PsxSpinAccess &a = loop.access[j];
        if (psx_is_ram_address(a.address)) continue;
        const uint32_t size = shape.sizes[j], mask = width_mask(size);
        const bool store = (shape.stores >> j) & 1;
        out[n++] = {a.at - before, a.address, a.value & mask,
                    mask,          size,      store ? nullptr : psx_io_read_route(a.address, size)};
    }
    return n;
}

// True when a read gave what the loop saw.
[[gnu::always_inline]] inline bool replay_at(const Replay &r, uint64_t base) {
    psx_cycle_count = base + r.offset;
    if (!r.read) {
        psx_bus_store(r.address, r.value, r.size);
        return true;
    }
    return (r.read(r.address, r.size) & r.mask) == r.value;
}

// The register accesses of n iterations from start in one go, where their
// device has that form (psx_io_poll_run); false: none made.
bool in_one_go(const Replay *replay, uint32_t replays, uint64_t start, uint64_t d, uint64_t n) {
    if (!n) return false;
    PsxIoPollAccess accesses[kPsxLoopMaxAccesses];
    for (uint32_t k = 0; k < replays; k++) {
        const Replay &r = replay[k];
        accesses[k] = {r.offset, r.address, r.value, r.size, r.read == nullptr};
    }
    if (!psx_io_poll_run(accesses, replays, start, d, n)) return false;
    g_psx_spin_iterations_in_one_go += n;
    return true;
}

// Dispatches an iteration of a call loop: the call and the return. Each one's
// game-row entry check is a quiet pass of its own.
constexpr uint32_t kCallDispatches = 2;

uint32_t passes_of(const PsxSpinShape &shape, const PsxSpinCall *call) {
    return shape.transfers + (call ? kCallDispatches : 0u);
}

const DispatchTailEntry &tail_back(uint64_t k) { return g_disp_tail[(g_disp_tail_seq - k) & (kDispatchTailSize - 1)]; }

// The iteration since the last back edge dispatched exactly the call and the
// return, with the registers every iteration has there (ra set by the call,
// sp the loop never writes), and each entry check was a quiet pass: no
// netplay, no idle skip (their passes latch or note more). Keeps the two
// dispatches' cycles after the iteration's start.
bool calls_repeat(const CPUState *ctx, PsxSpinLoop &loop, const PsxSpinCall &call, bool dispatches_plain) {
    if (!dispatches_plain || g_psx_netplay_active || g_idle_skip_enabled != 0 || loop.epoch != g_psx_spin_epoch ||
        g_disp_tail_seq != loop.dispatches + kCallDispatches)
        return false;
    const DispatchTailEntry &in = tail_back(2), &out = tail_back(1);
    if (in.addr != call.callee || out.addr != call.ret || in.ra != ctx->r[31] || out.ra != ctx->r[31] ||
        in.sp != ctx->r[29] || out.sp != ctx->r[29] || in.cycle <= loop.count || out.cycle < in.cycle ||
        out.cycle > psx_cycle_count)
        return false;
    loop.call_at[0] = in.cycle - loop.count;
    loop.call_at[1] = out.cycle - loop.count;
    return true;
}

// What n more iterations' dispatches leave: their tail entries (the last
// the ring holds, at the cycles each would have had) and lockstep entries.
void count_dispatches(const PsxSpinLoop &loop, const PsxSpinCall &call, uint64_t start, uint64_t n) {
    const DispatchTailEntry &last = tail_back(1);
    const uint32_t ra = last.ra, sp = last.sp;
    const uint64_t total = n * kCallDispatches;
    const uint64_t first = total > kDispatchTailSize ? total - kDispatchTailSize : 0;
    for (uint64_t k = first; k < total; k++) {
        const uint64_t i = k / kCallDispatches, j = k % kCallDispatches;
        DispatchTailEntry &tail = g_disp_tail[(g_disp_tail_seq + k) & (kDispatchTailSize - 1)];
        tail.addr = j ? call.ret : call.callee;
        tail.ra = ra;
        tail.sp = sp;
        tail.cycle = start + i * loop.cycles + loop.call_at[j];
    }
    g_disp_tail_seq += total;
    g_ls_func_entries += total;
}

void keep(CPUState *ctx, PsxSpinLoop &loop, bool fetches_hit) {
    loop.count = psx_cycle_count;
    loop.services = g_psx_service_passes;
    loop.lone = g_psx_lone_row_syncs;
    loop.entries = g_irq_check.entries;
    loop.quiet = g_irq_check.fast_none;
    loop.dispatches = g_disp_tail_seq;
    loop.epoch = g_psx_spin_epoch;
    loop.latency = ctx->ld_latency;
    std::memcpy(loop.board, board_of(ctx), sizeof loop.board);
    loop.seen = true;
    loop.fetched = fetches_hit;
    loop.wait = 0;
}

}  // namespace

uint64_t psx_spin_loop_back_edge(CPUState *ctx, PsxSpinLoop &loop, const PsxSpinShape &shape, bool fetches_hit,
                                 const PsxSpinCall *call, bool dispatches_plain) {
    // The iteration since the last back edge ran alone: its own block ends
    // (and a call loop's entry checks) were its only passes (quiet ones that
    // polled nothing), and no device moved but the rows its register
    // accesses stepped alone.
    const uint32_t passes = passes_of(shape, call);
    const bool alone = loop.seen && g_psx_service_passes - loop.services == g_psx_lone_row_syncs - loop.lone &&
                       g_irq_check.entries == loop.entries + passes && g_irq_check.fast_none == loop.quiet + passes &&
                       ((uint32_t)g_irq_check.fast_maintenance & (kMaintenancePeriod - 1)) >= passes &&
                       psx_cycle_count > loop.count;
    uint32_t registers = 0;
    // Every line the loop fetches was in the cache at both back edges: the
    // iteration between them refilled none (nothing else ran to evict one).
    if (alone && loop.fetched && fetches_hit && ctx->ld_latency == loop.latency &&
        std::memcmp(board_of(ctx), loop.board, sizeof loop.board) == 0 && repeats_alike(ctx) &&
        accesses_repeat(ctx, loop, shape, registers) && (!call || calls_repeat(ctx, loop, *call, dispatches_plain))) {
        const uint64_t d = psx_cycle_count - loop.count;
        if (const uint64_t n = iterations_ahead(d, passes, registers != 0)) {
            loop.cycles = d;
            loop.refused = 0;
            return n;
        }
    }
    const bool compared = loop.seen;
    keep(ctx, loop, fetches_hit);
    if (!compared) {
        loop.refused = 0;
    } else if (++loop.refused >= kPsxSpinRefusalsBeforeWait) {
        loop.refused = 0;
        loop.wait = kPsxSpinWait;
    }
    return 0;
}

uint64_t psx_spin_loop_run_ahead(CPUState *ctx, PsxSpinLoop &loop, const PsxSpinShape &shape, uint64_t n,
                                 const PsxSpinCall *call) {
    const uint64_t d = loop.cycles, start = psx_cycle_count, before = loop.count;
    Replay replay[kPsxLoopMaxAccesses];
    const uint32_t replays = replays_of(loop, shape, before, replay);
    uint64_t ran = n;
    if (replays && !in_one_go(replay, replays, start, d, n)) {
        // Each iteration's register accesses again, at the cycles it would
        // make them: the count stands there (nothing is batched at a back
        // edge), so every device steps and answers as it would have.
        for (ran = 0; ran < n;) {
            const uint64_t base = start + ran * d;
            bool alike = true;
            for (uint32_t k = 0; k < replays; k++) alike &= replay_at(replay[k], base);
            psx_cycle_count = base + d;
            ran++;
            // A steady device gives the same answers and moves no service point.
            if (!alike || !psx_irq_nothing_pending(ctx) || psx_cycle_count >= psx_next_service_cycle) {
                g_psx_spin_mismatches++;
                break;
            }
            // The first access may have brought along what an earlier one left to do.
            if (ran == 1 && in_one_go(replay, replays, base + d, d, n - 1)) ran = n;
        }
    }
    psx_cycle_count = start + ran * d;
    count_passes(ran * passes_of(shape, call));
    if (call) count_dispatches(loop, *call, start, ran);
    if (ran) {
        g_psx_spin_runs++;
        g_psx_spin_iterations += ran;
        g_psx_spin_cycles += ran * d;
        if (call) g_psx_spin_call_cycles += ran * d;
    }
    keep(ctx, loop, true);  // the skipped iterations' fetches hit as well
    return ran;
}
