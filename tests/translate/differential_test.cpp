// Translated guest programs against the interpreter: the same program ends
// with the same registers, RAM and cycle count either way, wherever its
// result does not depend on when interrupts are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/cdrom/cdrom_trace.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_spin_loop.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "tests/guest/data_disc.h"
#include "tests/translate/translated_program.h"
#include "tools/psx_guest_exe/guest_elf.h"

// clang-format off
#define PSX_TRANSLATED_PROGRAMS(X) \
    X(hello) X(cpu_mips1) X(gte_check) X(irq_count) X(kernel_calls) X(pad_poll) X(threads) X(demo) \
    X(cd_load) X(copy_routine) X(overwrite_code) X(resume_loop) X(bad_gte) X(file_calls) X(patch_running) \
    X(overflow) X(dome_callers) X(call_wait) X(mdec_poll) X(drive_wait)

#define PSX_DECLARE_INSTALL(name) \
    namespace tr_##name {         \
    void psx_translated_install(); \
    }
// clang-format on
PSX_TRANSLATED_PROGRAMS(PSX_DECLARE_INSTALL)

namespace psx_translate_test {

Installer installer_for(const std::string &name) {
#define PSX_FIND_INSTALL(n) \
    if (name == #n) return tr_##n::psx_translated_install;
    PSX_TRANSLATED_PROGRAMS(PSX_FIND_INSTALL)
#undef PSX_FIND_INSTALL
    return nullptr;
}

namespace {

using psx_guest_test::GuestProgramTest;

class DifferentialTest : public GuestProgramTest {
protected:
    void TearDown() override {
        g_event_step_conservative = 0;
        g_psx_spin_run_ahead = 1;
        g_psx_netplay_active = 0;
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
};

std::string overflow_message(uint32_t pc) {
    char text[32];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", pc);
    return text;
}

bool interpreter_ran(uint32_t address) {
    uint32_t word = (address & 0x1FFFFF) >> 2;
    return (g_dirty_ram_exec_pc_bitmap[word >> 6] >> (word & 63)) & 1;
}

struct Case {
    const char *name;
    uint64_t vblank_limit;
    bool data_disc = false;  // reads the data disc of the guest program tests
};

// Programs whose result does not depend on when interrupts are taken. The
// interpreter commits every cycle at once and checks for interrupts at more
// places than generated code, which commits at block ends; the multiply/divide
// and GTE busy stamps count from the committed cycle. Conservative event
// stepping (PSX_EVENT_STEP_CONSERVATIVE=1) commits every charge at once on
// both sides, which makes the cycle counts and interrupt times comparable.
const Case kCases[] = {
    {"hello", 10},          {"cpu_mips1", 10},     {"gte_check", 10},        {"kernel_calls", 10}, {"copy_routine", 10},
    {"overwrite_code", 10}, {"resume_loop", 30},   {"irq_count", 30},        {"pad_poll", 30},     {"threads", 10},
    {"cd_load", 60, true},  {"patch_running", 10}, {"overflow", 10},  // overflow without its overflowing case
    {"call_wait", 30},      {"mdec_poll", 10},     {"drive_wait", 60, true},
};

TEST_F(DifferentialTest, TranslatedProgramsEndLikeInterpretedOnes) {
    g_event_step_conservative = 1;
    const std::string disc = psx_guest_test::make_data_disc(dir()).cue;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string with = c.data_disc ? disc : std::string();
        RunResult slow = run(c.name, Mode::interpreted, c.vblank_limit, {}, with);
        RunResult fast = run(c.name, Mode::translated, c.vblank_limit, {}, with);
        ASSERT_TRUE(slow.figures.program_ended);
        ASSERT_TRUE(fast.figures.program_ended);
        EXPECT_EQ(0, std::memcmp(slow.cpu.r, fast.cpu.r, sizeof slow.cpu.r));
        EXPECT_EQ(slow.cpu.hi, fast.cpu.hi);
        EXPECT_EQ(slow.cpu.lo, fast.cpu.lo);
        EXPECT_EQ(0, std::memcmp(slow.cpu.cop0, fast.cpu.cop0, sizeof slow.cpu.cop0));
        EXPECT_EQ(0, std::memcmp(slow.cpu.gte_data, fast.cpu.gte_data, sizeof slow.cpu.gte_data));
        EXPECT_EQ(-1, first_ram_difference(slow, fast)) << "first differing RAM offset";
        EXPECT_EQ(slow.cycles, fast.cycles);
        // The translation ran: the interpreter saw only the kernel's share.
        EXPECT_LT(fast.interpreted * 2, slow.interpreted);
    }
}

// A polling loop run ahead up to each service point ends as if every
// iteration had run: registers, RAM, the cycle count, the safe point's pass
// counters and the register accesses, device services and lone row steps
// counted (pad_poll waits for each VBlank in a loop on a RAM word;
// call_wait in loops that call a getter of the count, whose dispatches also
// leave their tail entries and lockstep entry counts; mdec_poll reads the
// MDEC output channel's control register until its transfer ends: the
// words move in runs, each run ahead steps the DMA once over all its reads
// and counts them, and the end, the DMA's next event, bounds the last run
// ahead). Under netplay too,
// where each pass is the full check (it latches its address, asks whether a
// delivery is needed and flushes the VBlank's deferred present): rollback
// replays frames and peers run alike. A call loop's entry checks are full
// checks there, so it runs every iteration.
TEST_F(DifferentialTest, PollingLoopsRunAheadEndLikeEveryIterationRun) {
    struct Passes {
        uint64_t entries, quiet, no_delivery;   // during the run
        int32_t maintenance;                    // at its end
        uint64_t dispatches, function_entries;  // during the run
        uint64_t accesses, services, lone;      // register accesses, device services, of them lone steps
        // The recent-dispatch ring at each VBlank and at the end, oldest first.
        DispatchTailEntry rings[32][kDispatchTailSize];
        uint32_t taken;
    };
    // Copies the ring: the entries a run ahead wrote are among the last at a VBlank.
    const auto take_ring = [](Passes &passes) {
        if (passes.taken == std::size(passes.rings)) return;
        for (uint32_t k = 0; k < kDispatchTailSize; k++)
            passes.rings[passes.taken][k] = g_disp_tail[(g_disp_tail_seq + k) & (kDispatchTailSize - 1)];
        passes.taken++;
    };
    const auto run_counting = [&](const char *program, Passes &passes) {
        load(program, Mode::translated);
        std::fill(std::begin(g_disp_tail), std::end(g_disp_tail), DispatchTailEntry{});  // this run's alone
        const uint64_t entries = g_irq_check.entries, quiet = g_irq_check.fast_none, none = g_irq_check.need_none;
        const uint64_t dispatches = g_disp_tail_seq, function_entries = g_ls_func_entries;
        const uint64_t insns = g_dirty_ram_insns_run;
        const uint64_t accesses = g_mmio_access_count, services = g_psx_service_passes, lone = g_psx_lone_row_syncs;
        passes.taken = 0;
        RunResult r = finish(guest_harness_run(30, [&](uint64_t) { take_ring(passes); }), insns);
        passes.entries = g_irq_check.entries - entries;
        passes.quiet = g_irq_check.fast_none - quiet;
        passes.no_delivery = g_irq_check.need_none - none;
        passes.maintenance = g_irq_check.fast_maintenance;
        passes.dispatches = g_disp_tail_seq - dispatches;
        passes.function_entries = g_ls_func_entries - function_entries;
        passes.accesses = g_mmio_access_count - accesses;
        passes.services = g_psx_service_passes - services;
        passes.lone = g_psx_lone_row_syncs - lone;
        take_ring(passes);
        return r;
    };
    struct Loop {
        const char *program;
        int netplay;
        bool ahead;  // the VBlank waits ran ahead
    };
    const Loop loops[] = {{"pad_poll", 0, true},   {"pad_poll", 1, true},  {"call_wait", 0, true},
                          {"call_wait", 1, false}, {"mdec_poll", 0, true}, {"mdec_poll", 1, true}};
    for (const Loop &loop : loops) {
        SCOPED_TRACE(std::string(loop.program) + (loop.netplay ? " netplay" : " alone"));
        g_psx_netplay_active = loop.netplay;
        static Passes every_passes, ahead_passes;
        g_psx_spin_run_ahead = 0;
        const RunResult every = run_counting(loop.program, every_passes);
        g_psx_spin_run_ahead = 1;
        const uint64_t ahead_before = g_psx_spin_iterations;
        const RunResult ahead = run_counting(loop.program, ahead_passes);
        g_psx_netplay_active = 0;
        ASSERT_TRUE(every.figures.program_ended);
        ASSERT_TRUE(ahead.figures.program_ended);
        if (loop.ahead) {
            EXPECT_GT(g_psx_spin_iterations - ahead_before, 1000u) << "the VBlank waits ran ahead";
        }
        EXPECT_EQ(0, std::memcmp(every.cpu.r, ahead.cpu.r, sizeof every.cpu.r));
        EXPECT_EQ(0, std::memcmp(every.cpu.cop0, ahead.cpu.cop0, sizeof every.cpu.cop0));
        EXPECT_EQ(-1, first_ram_difference(every, ahead)) << "first differing RAM offset";
        EXPECT_EQ(every.cycles, ahead.cycles);
        EXPECT_EQ(every_passes.entries, ahead_passes.entries);
        EXPECT_EQ(every_passes.quiet, ahead_passes.quiet);
        EXPECT_EQ(every_passes.no_delivery, ahead_passes.no_delivery);
        EXPECT_EQ(every_passes.maintenance, ahead_passes.maintenance);
        EXPECT_EQ(every_passes.dispatches, ahead_passes.dispatches);
        EXPECT_EQ(every_passes.function_entries, ahead_passes.function_entries);
        EXPECT_EQ(every_passes.accesses, ahead_passes.accesses);
        EXPECT_EQ(every_passes.services, ahead_passes.services);
        EXPECT_EQ(every_passes.lone, ahead_passes.lone);
        ASSERT_EQ(every_passes.taken, ahead_passes.taken);
        for (uint32_t n = 0; n < every_passes.taken; n++)
            for (uint32_t k = 0; k < kDispatchTailSize; k++) {
                const DispatchTailEntry &x = every_passes.rings[n][k], &y = ahead_passes.rings[n][k];
                EXPECT_TRUE(x.addr == y.addr && x.ra == y.ra && x.sp == y.sp && x.cycle == y.cycle)
                    << "the recent-dispatch ring's entry " << k << " at VBlank " << n;
            }
    }
    // The waits saw every VBlank they waited for.
    const RunResult r = run("call_wait", Mode::translated, 30);
    ASSERT_TRUE(r.figures.program_ended);
    for (uint32_t i = 1; i < 6; i++) EXPECT_EQ(result_word(r, i - 1) + 1, result_word(r, i));
    EXPECT_EQ(8u, result_word(r, 7));
    // Each decode's wait polled until its pixels came: 14 cycles a word.
    const uint64_t in_one_go = g_psx_spin_iterations_in_one_go;
    const RunResult m = run("mdec_poll", Mode::translated, 10);
    ASSERT_TRUE(m.figures.program_ended);
    EXPECT_GT(g_psx_spin_iterations_in_one_go - in_one_go, 1000u) << "the waits' reads were made in one go";
    EXPECT_EQ(0u, m.cpu.r[2]) << "every transfer ended";
    const uint32_t blocks[] = {128, 97, 131, 64};
    for (uint32_t d = 0; d < 4; d++) {
        EXPECT_GT(result_word(m, 2 * d), blocks[d] * 16 * 14 / 64) << "decode " << d;
        EXPECT_LT(result_word(m, 2 * d), blocks[d] * 16 * 14) << "decode " << d;
    }
}

// The drive's status wait (an index select, then a read of the interrupt flag,
// until a flag comes or the poll bound runs out) runs ahead in one go: the
// drive stepped once to the last skipped access, its trace records and the
// access counts written as every skipped access would have written them. It
// ends as if every iteration had run: registers, RAM, the cycle count, and at
// every VBlank the drive's state and counters, the access, store and
// device-step counts, the safe point's passes and every trace record written
// since (its cycle included). drive_wait's answers come at every point of a
// poll (one between a poll's index select and its flag read), one wait's
// bound runs out before its answer, and the waits of a read see the drive
// count down to each sector.
TEST_F(DifferentialTest, DriveWaitsRunAheadInOneGoEndLikeEveryIterationRun) {
    struct Counts {
        uint64_t cycle, accesses, stores, shadow_hits, device_passes, lone_steps, entries, quiet;
        uint64_t trace_seq, trace_hash;
        CdromDebugState drive;
    };
    struct Watch {
        std::vector<Counts> at_vblank;
        Counts start{};
        uint64_t traced = 0;       // trace records folded into the hashes so far
        uint32_t mid_answers = 0;  // answers between a poll's index select and its flag read
        uint64_t in_one_go = 0;    // iterations whose accesses were made in one go
    };
    // FNV-1a over a record's fields, field by field (the entries' padding is no record's).
    const auto fold = [](uint64_t h, uint64_t v) {
        for (int b = 0; b < 8; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
        return h;
    };
    const auto pair = [](auto high, auto low) { return (uint64_t)(uint32_t)high << 32 | (uint32_t)low; };
    const auto fold_entry = [&fold, &pair](uint64_t h, const CdromTraceEntry &e) {
        const CdromTracedFields &d = e.drive;
        const uint64_t bytes = pair(d.index_reg | d.stat_reg << 8 | d.mode_reg << 16 | d.request_reg << 24,
                                    d.irq_enable | d.irq_flag << 8 | d.read_cmd << 16 | d.pending.cmd << 24);
        const uint64_t fields[] = {e.cycle,
                                   pair(e.address, e.value),
                                   pair(e.func_addr, e.store_pc),
                                   pair(e.frame, e.i_stat),
                                   pair(e.slot_read_pos, e.slot_size),
                                   pair(e.kind, e.size),
                                   bytes,
                                   pair(d.param_count, d.response_count),
                                   pair(d.response_read, d.reading),
                                   pair(d.read_delay, d.pending.active),
                                   pair(d.pending.companion, 0),
                                   d.pending.due};
        for (const uint64_t v : fields) h = fold(h, v);
        return h;
    };
    const auto counts_now = [](const Watch &w) {
        Counts c{};
        c.cycle = psx_cycle_count;
        c.accesses = g_mmio_access_count - w.start.accesses;
        c.stores = g_guest_store_count - w.start.stores;
        c.shadow_hits = g_shadow_mmio_hits - w.start.shadow_hits;
        c.device_passes = g_psx_service_passes - w.start.device_passes;
        c.lone_steps = g_psx_lone_row_syncs - w.start.lone_steps;
        c.entries = g_irq_check.entries - w.start.entries;
        c.quiet = g_irq_check.fast_none - w.start.quiet;
        c.trace_seq = g_cd_trace_seq;
        cdrom_debug_snapshot(&c.drive);
        // The drive's counters run on across runs: this run's share.
        CdromDebugState &d = c.drive;
        const CdromDebugState &s = w.start.drive;
        d.int1_pended -= s.int1_pended, d.int1_lost -= s.int1_lost, d.ring_starved -= s.ring_starved;
        d.ring_dropped -= s.ring_dropped, d.accel_consumer_waits -= s.accel_consumer_waits;
        d.accel_consumer_wait_cycles -= s.accel_consumer_wait_cycles, d.read_hold_events -= s.read_hold_events;
        return c;
    };
    // The records written since the last look that the ring still holds.
    const auto take = [&](Watch &w) {
        Counts c = counts_now(w);
        const uint64_t held = g_cd_trace_seq > (uint64_t)kCdTraceEntries ? g_cd_trace_seq - kCdTraceEntries : 0;
        uint64_t h = 0xCBF29CE484222325ull;
        CdromTraceEntry e, before, after;
        for (uint64_t n = std::max(w.traced, held); n < g_cd_trace_seq; n++) {
            cd_trace_entry(n, e);
            h = fold_entry(h, e);
            if (e.kind == 'I' && n > held && n + 1 < g_cd_trace_seq) {
                cd_trace_entry(n - 1, before);
                cd_trace_entry(n + 1, after);
                w.mid_answers +=
                    before.kind == 'W' && (before.address & 3) == 0 && after.kind == 'R' && (after.address & 3) == 3;
            }
        }
        // The last record may be an answer whose flag read comes after the look.
        if (g_cd_trace_seq) cd_trace_entry(g_cd_trace_seq - 1, e);
        w.traced = g_cd_trace_seq && e.kind == 'I' ? g_cd_trace_seq - 1 : g_cd_trace_seq;
        c.trace_hash = h;
        w.at_vblank.push_back(c);
    };
    const std::string disc = psx_guest_test::make_data_disc(dir()).cue;
    const auto run_watching = [&](Watch &w) {
        load("drive_wait", Mode::translated, disc);
        w = Watch{};
        w.start = counts_now(w);
        w.traced = g_cd_trace_seq;
        const uint64_t insns = g_dirty_ram_insns_run, in_one_go = g_psx_spin_iterations_in_one_go;
        RunResult r = finish(guest_harness_run(60, [&](uint64_t) { take(w); }), insns);
        w.traced = std::min(w.traced, g_cd_trace_seq);
        take(w);
        w.in_one_go = g_psx_spin_iterations_in_one_go - in_one_go;
        return r;
    };
    Watch every, ahead;
    g_psx_spin_run_ahead = 0;
    const RunResult each = run_watching(every);
    g_psx_spin_run_ahead = 1;
    const RunResult once = run_watching(ahead);
    ASSERT_TRUE(each.figures.program_ended);
    ASSERT_TRUE(once.figures.program_ended);
    EXPECT_EQ(0u, guest_harness_exit_code());
    EXPECT_EQ(0u, every.in_one_go);
    EXPECT_GT(ahead.in_one_go, 100000u) << "the waits ran ahead in one go";
    EXPECT_GT(ahead.mid_answers, 0u) << "a sector came between a poll's index select and its flag read";
    for (uint32_t k = 4; k < 16; k++) {
        EXPECT_EQ(1u, result_word(once, k)) << "sector " << k - 4;
        EXPECT_GT(result_word(once, 32 + k), 1000u) << "sector " << k - 4 << "'s polls";
    }
    EXPECT_EQ(0u, result_word(once, 16)) << "the short bound ran out first";
    EXPECT_EQ(300u, result_word(once, 32 + 16));
    EXPECT_EQ(1u, result_word(once, 17));
    EXPECT_EQ(3u, result_word(once, 18));
    EXPECT_EQ(2u, result_word(once, 19));
    EXPECT_EQ(0, std::memcmp(each.cpu.r, once.cpu.r, sizeof each.cpu.r));
    EXPECT_EQ(0, std::memcmp(each.cpu.cop0, once.cpu.cop0, sizeof each.cpu.cop0));
    EXPECT_EQ(-1, first_ram_difference(each, once)) << "first differing RAM offset";
    EXPECT_EQ(each.cycles, once.cycles);
    ASSERT_EQ(every.at_vblank.size(), ahead.at_vblank.size());
    for (size_t v = 0; v < every.at_vblank.size(); v++) {
        SCOPED_TRACE("VBlank " + std::to_string(v));
        const Counts &x = every.at_vblank[v], &y = ahead.at_vblank[v];
        EXPECT_EQ(x.cycle, y.cycle);
        EXPECT_EQ(x.accesses, y.accesses);
        EXPECT_EQ(x.stores, y.stores);
        EXPECT_EQ(x.shadow_hits, y.shadow_hits);
        EXPECT_EQ(x.device_passes, y.device_passes);
        EXPECT_EQ(x.lone_steps, y.lone_steps);
        EXPECT_EQ(x.entries, y.entries);
        EXPECT_EQ(x.quiet, y.quiet);
        EXPECT_EQ(x.trace_seq, y.trace_seq);
        EXPECT_EQ(x.trace_hash, y.trace_hash) << "the trace records written since the VBlank before";
        EXPECT_EQ(0, std::memcmp(&x.drive, &y.drive, sizeof x.drive)) << "the drive's state and counters";
    }
}

// Code copied to RAM that was never translated runs through the interpreter.
TEST_F(DifferentialTest, RoutineCopiedToNewRamIsInterpreted) {
    RunResult r = run("copy_routine", Mode::translated, 10);
    ASSERT_TRUE(r.figures.program_ended);
    EXPECT_EQ(16u, result_word(r, 0)) << "the translated original";
    EXPECT_EQ(23u, result_word(r, 1)) << "the copy";
    EXPECT_EQ(4u, result_word(r, 2));
    EXPECT_TRUE(interpreter_ran(0x80180000)) << "the copy ran through the interpreter";
}

// Translated code whose bytes the program overwrote is stale: the text check
// sends the new bytes to the interpreter, and the translation is used again
// once RAM holds the translated bytes again.
TEST_F(DifferentialTest, OverwrittenTranslatedCodeTakesTheDirtyPath) {
    RunResult r = run("overwrite_code", Mode::translated, 10);
    ASSERT_TRUE(r.figures.program_ended);
    EXPECT_EQ(11u, result_word(r, 0));
    EXPECT_EQ(110u, result_word(r, 1)) << "the new bytes ran, not the stale translation";
    EXPECT_EQ(21u, result_word(r, 2));
    EXPECT_GT(r.native_blocked, 0u) << "the text check refused the stale translation";
}

// A store into the function that is running, ahead of where it runs: the
// function leaves at its next block, or at the next instruction when the
// store rewrote the rest of its own block, and the new words run (the
// translation would give the old constants and one loop pass). Registers,
// RAM and cycles against the interpreter: the first test's patch_running case.
TEST_F(DifferentialTest, CodeTheRunningFunctionPatchesAheadRuns) {
    RunResult r = run("patch_running", Mode::translated, 10);
    ASSERT_TRUE(r.figures.program_ended);
    EXPECT_EQ(1234u, result_word(r, 0)) << "the stored ADDIU ran, not the old constant";
    EXPECT_EQ(6u, result_word(r, 1)) << "the rewritten back branch counted to 6";
    EXPECT_EQ(2345u, result_word(r, 2)) << "the ADDIU stored ahead in its own block ran";
    EXPECT_EQ(3456u, result_word(r, 3)) << "the delay slot stored ahead in its own block ran";
    EXPECT_GT(r.native_blocked, 0u) << "the text check refused the stale translation";
}

// An overflowing ADD, ADDI or SUB: the interpreter wraps, translated code
// stops with the instruction's address.
TEST_F(DifferentialTest, OverflowWrapsInterpretedAndStopsTranslated) {
    std::string error;
    const auto elf = psx_guest_elf_load(std::string(PSX_GUEST_DIR) + "/overflow.elf", error);
    ASSERT_TRUE(elf) << error;
    struct Overflow {
        uint32_t pick;
        const char *routine;
        uint32_t wrapped;
    };
    const Overflow kOverflows[] = {
        {1, "add_trapping", 0x80000000u}, {2, "addi_trapping_max", 0x80000000u}, {3, "sub_trapping", 0x7FFFFFFFu}};
    const uint32_t pick_offset = (kGuestResultsAddress & 0x1FFFFF) + 4 * 15;
    for (const Overflow &o : kOverflows) {
        SCOPED_TRACE(o.routine);
        load("overflow", Mode::interpreted);
        std::memcpy(ram + pick_offset, &o.pick, 4);
        ASSERT_TRUE(guest_harness_run(10, {}).program_ended);
        EXPECT_EQ(o.wrapped, psx_guest_test::result(6));

        const auto routine = psx_guest_elf_symbol(*elf, o.routine);
        ASSERT_TRUE(routine);
        const std::string message = overflow_message(*routine + 4);  // the delay slot of its JR
        EXPECT_EXIT(
            {
                load("overflow", Mode::translated);
                std::memcpy(ram + pick_offset, &o.pick, 4);
                guest_harness_run(10, {});
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), message);
    }
}

}  // namespace
}  // namespace psx_translate_test
