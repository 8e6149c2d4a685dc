// A CPU state saved at a safe point inside translated code resumes through
// psx_scheduler_resume_at at the label of that address.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/cycles/psx_cycles.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/support/state_polls_recorder.h"
#include "tests/translate/translated_program.h"

namespace psx_translate_test {
namespace {

using psx_guest_test::GuestProgramTest;

struct Saved {
    bool taken = false;
    uint32_t pc = 0;
    uint64_t cycles = 0;
    CPUState cpu{};
    std::vector<uint8_t> ram;
};
Saved s_saved;
bool s_restored;
uint64_t s_restored_cycles;

// The safe point's pc when it names a resume label of the translated game.
uint32_t resume_label_at_poll() {
    if (g_state_polls_standin.calls.empty()) return 0;
    uint32_t pc = g_state_polls_standin.calls.back().pc;
    const PsxGameDispatchRow *row = psx_game_table_find(pc);
    return row && row->resume == pc ? pc : 0;
}

// The loop runs about 5.7 million cycles: save well inside it.
constexpr uint64_t kSaveAfterCycles = 2000000;

// Saves at the first safe point past kSaveAfterCycles that names a label.
void save_at_label() {
    uint32_t pc = resume_label_at_poll();
    if (s_saved.taken || !pc || psx_cycle_count < kSaveAfterCycles) return;
    s_saved.taken = true;
    s_saved.pc = pc;
    s_saved.cycles = psx_cycle_count;
    s_saved.cpu = guest_harness_cpu();
    s_saved.ram.assign(ram, ram + PSX_RAM_SIZE);
}

// At the first safe point: put the saved state back and resume there.
void restore_and_resume() {
    if (s_restored) return;
    s_restored = true;
    CPUState &ctx = guest_harness_cpu();
    std::memcpy(&ctx, &s_saved.cpu, sizeof ctx);
    std::memcpy(ram, s_saved.ram.data(), PSX_RAM_SIZE);
    psx_cycles_resync_after_restore();
    s_restored_cycles = psx_cycle_count;
    psx_scheduler_resume_at(s_saved.pc);
}

class ResumeTest : public GuestProgramTest {
protected:
    void TearDown() override {
        g_state_polls_standin.on_savestate = nullptr;
        state_polls_standin_install_recorders(false);
        g_state_polls_standin.calls.clear();
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
};

TEST_F(ResumeTest, SavedStateResumesAtItsLabel) {
    s_saved = {};
    s_restored = false;
    state_polls_standin_install_recorders(true);
    g_state_polls_standin.calls.clear();
    g_state_polls_standin.on_savestate = save_at_label;
    RunResult reference = run("resume_loop", Mode::translated, 60);
    ASSERT_TRUE(reference.figures.program_ended);
    ASSERT_TRUE(s_saved.taken) << "no safe point inside translated code";
    const PsxGameDispatchRow *row = psx_game_table_find(s_saved.pc);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(s_saved.pc, row->resume) << "the saved pc is a resume row";

    g_state_polls_standin.calls.clear();
    g_state_polls_standin.on_savestate = restore_and_resume;
    RunResult resumed = run("resume_loop", Mode::translated, 60);
    ASSERT_TRUE(s_restored);
    ASSERT_TRUE(resumed.figures.program_ended);
    EXPECT_EQ(result_word(reference, 0), result_word(resumed, 0)) << "the loop went on where it was saved";
    EXPECT_EQ(0, std::memcmp(reference.cpu.r, resumed.cpu.r, sizeof reference.cpu.r));
    // Landing anywhere but the label (the function's top, say) would redo the
    // loop: the resumed run has the saved run's remaining work, no more.
    const double left = double(reference.cycles - s_saved.cycles);
    const double ran = double(resumed.cycles - s_restored_cycles);
    EXPECT_NEAR(left, ran, left / 100) << "cycles from the resume point to the end";
    EXPECT_LT(s_saved.cycles, reference.cycles * 3 / 4) << "saved well inside the loop";
}

}  // namespace
}  // namespace psx_translate_test
