// Idle-loop skip: polling loops are replaced by one charge to the next event.
#include <gtest/gtest.h>

#include "devices/sio/sio.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

constexpr uint32_t LOOP_PC = 0x80010100;
constexpr uint32_t QUANTUM = 100;

class IdleSkip : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        g_idle_skip_enabled = 1;
        g_idle_skip_cycles = 0;
        g_idle_skip_count = 0;
        g_idle_note_checks = 0;
        g_idle_skip_refusals = 0;
        psx_idle_forget(0);
    }
    void TearDown() override { g_idle_skip_enabled = 0; }
    // One loop iteration: QUANTUM cycles, optionally counting r8 down, then the check.
    void iterate(bool count_down) {
        psx_cycle_count += QUANTUM;
        if (count_down) ctx.r[8]--;
        psx_idle_note_check(&ctx, LOOP_PC);
    }
};

TEST_F(IdleSkip, CountdownLoopStopsOneIterationShortOfZero) {
    ctx.r[8] = 50;
    for (int i = 0; i < 6; i++) iterate(true);
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(ctx.r[8], 1u) << "the guest runs the last iteration itself";
    EXPECT_EQ(g_idle_skip_cycles, QUANTUM * (50 - 6 - 1));
    EXPECT_EQ(psx_cycle_count, 6 * QUANTUM + g_idle_skip_cycles);
    EXPECT_EQ(g_idle_note_checks, 6u) << "what the skip cost: one look per check";
    EXPECT_EQ(g_idle_skip_refusals, 0u);
}

TEST_F(IdleSkip, CounterOfOneIsNeverSkipped) {
    ctx.r[8] = 7;
    for (int i = 0; i < 20; i++) iterate(ctx.r[8] > 1);
    EXPECT_EQ(ctx.r[8], 1u);
    uint64_t skipped = g_idle_skip_cycles;
    EXPECT_GT(g_idle_skip_refusals, 0u) << "a counter at 1 holds its pattern but plans no skip";
    for (int i = 0; i < 10; i++) iterate(false);  // counter stuck at 1: now a pure poll
    EXPECT_GE(g_idle_skip_cycles, skipped) << "only the pure poll may skip";
    ctx.r[8] = 1;
    g_idle_skip_cycles = 0;
    psx_idle_forget(psx_cycle_count);
    for (int i = 0; i < 10; i++) {
        psx_cycle_count += QUANTUM;
        psx_idle_note_check(&ctx, LOOP_PC);  // unchanged registers
    }
    EXPECT_GT(g_idle_skip_cycles, 0u);
}

TEST_F(IdleSkip, PurePollSkipsToTheNextVblank) {
    for (int i = 0; i < 6; i++) iterate(false);
    ASSERT_EQ(g_idle_skip_count, 1u);
    uint32_t e = interrupts_cycles_to_vblank();
    EXPECT_EQ(g_idle_skip_cycles % QUANTUM, 0u);
    EXPECT_GE(g_idle_skip_cycles, (uint64_t)e);
    EXPECT_LT(g_idle_skip_cycles, (uint64_t)e + QUANTUM);
}

TEST_F(IdleSkip, StoresAndIoAccessesBreakThePattern) {
    for (int i = 0; i < 5; i++) {
        iterate(false);
        psx_write_word(0x80000100, i);
    }
    for (int i = 0; i < 5; i++) {
        iterate(false);
        psx_read_word(0x1F801074);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, OffUnlessSwitchedOnAndNeverDuringNetplay) {
    g_idle_skip_enabled = 0;
    for (int i = 0; i < 8; i++) iterate(false);
    EXPECT_EQ(g_idle_skip_count, 0u);
    g_idle_skip_enabled = 1;
    g_psx_netplay_active = 1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    for (int i = 0; i < 8; i++) iterate(false);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, SpuSampleEventLimitsTheSkipOnlyWhenItsInterruptIsEnabled) {
    i_mask = 1u << 9;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(),
              std::min(interrupts_cycles_to_vblank(), psx_spu_sample_event_cycles_to_next()));
    sio_init();
    sio_write(0x1F80104A, 0x0003);  // a byte shifting on the SIO port: 1,088 cycles
    sio_write(0x1F801040, 0x01);
    i_mask = 0;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), interrupts_cycles_to_vblank()) << "masked SIO";
    i_mask = 1u << 7;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1088u);
}

// A device started after the devices were last brought up (a register write
// starting a DMA) is not in their distances yet: the run without the skip
// raises its interrupt at the next service point, so the skip must end in the
// loop pass that reaches that point, not past it.
TEST_F(IdleSkip, SkipEndsInThePassReachingTheNextServicePoint) {
    struct Case {
        uint32_t service_in;  // cycles from the last loop check to the service point
        bool skips;
    };
    for (const Case c : {Case{1234, true}, Case{QUANTUM, false}, Case{0, false}}) {
        SCOPED_TRACE(c.service_in);
        psx_cycle_count = 0;
        g_idle_skip_count = 0;
        psx_idle_forget(0);
        i_mask = 0;
        ASSERT_GT(interrupts_cycles_to_vblank(), 20000u);
        for (int i = 0; i < 5; i++) iterate(false);
        psx_next_service_cycle = psx_cycle_count + QUANTUM + c.service_in;
        const uint64_t service_at = psx_next_service_cycle;
        iterate(false);
        EXPECT_EQ(g_idle_skip_count, c.skips ? 1u : 0u);
        if (!c.skips) continue;
        EXPECT_GE(psx_cycle_count, service_at);
        EXPECT_LT(psx_cycle_count, service_at + QUANTUM);
        EXPECT_EQ((psx_cycle_count - service_at + c.service_in) % QUANTUM, 0u) << "whole loop passes";
    }
}

// Which register changes keep a loop's pattern: a pure poll skips on its sixth
// check; a change of one pass (any register, the first and the last among
// them, or hi/lo) restarts the streak from that pass, so the skip comes two
// checks later; a register left as it was afterwards must be compared with
// its new value, not the old one.
TEST_F(IdleSkip, AChangeOfOnePassRestartsTheStreakFromThatPass) {
    struct Case {
        const char *name;
        void (*change)(CPUState &);
        int first_skip;  // check on which the first skip comes
    };
    const Case cases[] = {
        {"nothing", [](CPUState &) {}, 6},
        {"r1 up", [](CPUState &c) { c.r[1]++; }, 8},
        {"r31 up", [](CPUState &c) { c.r[31]++; }, 8},
        {"r31 counted down once", [](CPUState &c) { c.r[31]--; }, 8},
        {"r5 counted down once", [](CPUState &c) { c.r[5]--; }, 8},
        {"two counted down", [](CPUState &c) { c.r[5]--, c.r[6]--; }, 8},
        {"hi", [](CPUState &c) { c.hi++; }, 8},
        {"lo", [](CPUState &c) { c.lo--; }, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t &r : ctx.r) r = 0x100;
        ctx.hi = ctx.lo = 0x100;
        g_idle_skip_count = 0;
        psx_idle_forget(psx_cycle_count);
        int first_skip = 0;
        for (int check = 1; check <= 12 && !first_skip; check++) {
            if (check == 4) c.change(ctx);
            iterate(false);
            if (g_idle_skip_count) first_skip = check;
        }
        EXPECT_EQ(first_skip, c.first_skip);
    }
}

}  // namespace
