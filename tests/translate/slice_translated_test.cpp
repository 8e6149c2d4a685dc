// Translated programs with precise slicing: interrupts are taken at the first
// instruction boundary after they rise, so a sliced run ends exactly like the
// same program interpreted instruction by instruction with a check between
// instructions (every block sliced); without interrupts slicing changes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cycles/psx_charging.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/lockstep.h"
#include "tests/translate/translated_program.h"

namespace psx_translate_test {
namespace {

enum class Slicing { off, on, every_block };

class SliceTranslatedTest : public psx_guest_test::GuestProgramTest {
protected:
    void TearDown() override {
        g_event_step_conservative = 0;
        g_psx_precise_slice = 0;
        psx_precise_slice_configure(0, 0);
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
    RunResult run_with(const char *name, uint64_t vblanks, Slicing slicing) {
        g_event_step_conservative = 1;  // commits every charge at once on both sides
        g_psx_precise_slice = slicing != Slicing::off;
        psx_precise_slice_configure(slicing == Slicing::every_block, margin);
        load(name, Mode::translated);
        precise_slice_reset();
        first_delivery = g_irqctx_seq;
        uint64_t before = g_dirty_ram_insns_run;
        RunResult r = finish(guest_harness_run(vblanks), before);
        slice_irqs = g_slice_irq_taken;
        slices = g_slice_fired;
        return r;
    }
    static void expect_same_end(const RunResult &a, const RunResult &b) {
        ASSERT_TRUE(a.figures.program_ended);
        ASSERT_TRUE(b.figures.program_ended);
        EXPECT_EQ(0, std::memcmp(a.cpu.r, b.cpu.r, sizeof a.cpu.r));
        EXPECT_EQ(a.cpu.hi, b.cpu.hi);
        EXPECT_EQ(a.cpu.lo, b.cpu.lo);
        EXPECT_EQ(-1, first_ram_difference(a, b)) << "first differing RAM offset";
        EXPECT_EQ(a.cycles, b.cycles);
    }
    uint64_t first_delivery = 0, slice_irqs = 0, slices = 0;
    uint32_t margin = 64;  // covers the loop blocks' cycles beyond one per instruction
};

TEST_F(SliceTranslatedTest, SlicedRunEndsLikeTheInstructionByInstructionRun) {
    RunResult stepped = run_with("irq_count", 30, Slicing::every_block);
    const uint64_t stepped_irqs = slice_irqs;
    RunResult sliced = run_with("irq_count", 30, Slicing::on);
    ASSERT_NO_FATAL_FAILURE(expect_same_end(stepped, sliced));
    EXPECT_EQ(stepped_irqs, slice_irqs);
    EXPECT_GT(result_word(sliced, 1), 0u) << "root counter 2 interrupted the loop";
    EXPECT_EQ(1u, result_word(sliced, 7)) << "the loop's hash survived every interrupt";
    EXPECT_LT(sliced.interpreted * 4, stepped.interpreted) << "most blocks ran compiled";

    // Every interrupt that reached the program's loop was taken inside a
    // slice, at an instruction boundary rather than at a block end.
    uint64_t in_slices = 0;
    for (uint64_t i = first_delivery; i < g_irqctx_seq; ++i)
        in_slices += g_irqctx_ring[i % PSX_IRQCTX_RING].pump_site == 7;
    EXPECT_GT(in_slices, 0u);
    EXPECT_EQ(slice_irqs, in_slices);
}

TEST_F(SliceTranslatedTest, WithoutInterruptsSlicingChangesNothing) {
    for (const char *name : {"cpu_mips1", "gte_check"}) {
        SCOPED_TRACE(name);
        RunResult plain = run_with(name, 10, Slicing::off);
        RunResult sliced = run_with(name, 10, Slicing::on);
        EXPECT_EQ(0u, slice_irqs) << "no interrupt was taken";
        ASSERT_NO_FATAL_FAILURE(expect_same_end(plain, sliced));
    }
}

}  // namespace
}  // namespace psx_translate_test
