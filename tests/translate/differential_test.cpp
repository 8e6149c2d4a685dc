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
    X(overflow) X(dome_callers) X(call_wait) X(mdec_poll)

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
    {"hello", 10},          {"cpu_mips1", 10},     {"gte_check", 10}, {"kernel_calls", 10}, {"copy_routine", 10},
    {"overwrite_code", 10}, {"resume_loop", 30},   {"irq_count", 30}, {"pad_poll", 30},     {"threads", 10},
    {"cd_load", 60, true},  {"patch_running", 10}, {"overflow", 10},  // overflow without its overflowing case
    {"call_wait", 30},      {"mdec_poll", 10},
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
// iteration had run: registers, RAM, the cycle count and the safe point's
// pass counters (pad_poll waits for each VBlank in a loop on a RAM word;
// call_wait in loops that call a getter of the count, whose dispatches also
// leave their tail entries and lockstep entry counts; mdec_poll reads the
// MDEC output channel's control register until its transfer ends: the
// words move in runs, and the end, the DMA's next event, bounds the last
// run ahead). Under netplay too,
// where each pass is the full check (it latches its address, asks whether a
// delivery is needed and flushes the VBlank's deferred present): rollback
// replays frames and peers run alike. A call loop's entry checks are full
// checks there, so it runs every iteration.
TEST_F(DifferentialTest, PollingLoopsRunAheadEndLikeEveryIterationRun) {
    struct Passes {
        uint64_t entries, quiet, no_delivery;   // during the run
        int32_t maintenance;                    // at its end
        uint64_t dispatches, function_entries;  // during the run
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
        passes.taken = 0;
        RunResult r = finish(guest_harness_run(30, [&](uint64_t) { take_ring(passes); }), insns);
        passes.entries = g_irq_check.entries - entries;
        passes.quiet = g_irq_check.fast_none - quiet;
        passes.no_delivery = g_irq_check.need_none - none;
        passes.maintenance = g_irq_check.fast_maintenance;
        passes.dispatches = g_disp_tail_seq - dispatches;
        passes.function_entries = g_ls_func_entries - function_entries;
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
    const RunResult m = run("mdec_poll", Mode::translated, 10);
    ASSERT_TRUE(m.figures.program_ended);
    EXPECT_EQ(0u, m.cpu.r[2]) << "every transfer ended";
    const uint32_t blocks[] = {128, 97, 131, 64};
    for (uint32_t d = 0; d < 4; d++) {
        EXPECT_GT(result_word(m, 2 * d), blocks[d] * 16 * 14 / 64) << "decode " << d;
        EXPECT_LT(result_word(m, 2 * d), blocks[d] * 16 * 14) << "decode " << d;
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
