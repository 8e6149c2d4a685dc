// Guest threads on the RAM kernel, in both scheduler modes: ChangeThread to
// another thread and back, to the running thread, to addresses that are no
// TCB, a thread whose code ends, and a resume after a state load.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/bus/memory_storage.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/guest/guest_program.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_guest_test::result;

class GuestThreads : public GuestProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        GuestProgramTest::SetUp();
        psx_scheduler_reset_for_test();
        psx_hle_scheduler_set_default(GetParam() ? 1 : 0);
    }
    void TearDown() override {
        psx_scheduler_reset_for_test();
        GuestProgramTest::TearDown();
    }
    std::vector<uint32_t> steps() {
        std::vector<uint32_t> s;
        for (uint32_t i = 0; i < result(0) && i < 8; ++i) s.push_back(result(1 + i));
        return s;
    }
};

TEST_P(GuestThreads, SwitchesAndChangeThreadsThatDoNotSwitch) {
    GuestRunFigures f = run_program("threads", 5);
    ASSERT_TRUE(f.program_ended);
    EXPECT_EQ(0u, psx_guest_test::word(kGuestExitCodeAddress));
    // main, same-thread call, worker, back in main, two calls to no TCB that
    // resume main from its TCB, the worker's end, main again.
    EXPECT_EQ(steps(), (std::vector<uint32_t>{1, 2, 0x20, 0x10, 0x11, 0x12, 0x21, 3}));
    EXPECT_EQ(1u, result(12)) << "ChangeThread returned 1 to the worker";
    EXPECT_EQ(0u, result(11));
}

TEST_P(GuestThreads, AStateLoadResumesTheLoopAtTheSavedPc) {
    load_program("threads");
    // The worker waits after its switch back to main...; at the third VBlank
    // a "state load" replaces the run and resumes at after_load.
    const uint32_t wait = 1;
    std::memcpy(ram + ((kGuestResultsAddress + 4 * 9) & 0x1FFFFF), &wait, 4);
    GuestRunFigures f = guest_harness_run(10, [](uint64_t vblank) {
        if (vblank == 3) psx_scheduler_resume_at(result(10));
    });
    ASSERT_TRUE(f.program_ended);
    EXPECT_EQ(3u, f.vblanks);
    EXPECT_EQ(1u, result(11)) << "after_load ran";
    EXPECT_EQ(0, psx_scheduler_top_level_resume_active()) << "its code ended; no pc to recover: cleared";
    // main, same thread, worker, main, no-TCB resumes, the worker again (it waits), then the load.
    EXPECT_EQ(steps(), (std::vector<uint32_t>{1, 2, 0x20, 0x10, 0x11, 0x12, 0x21, 0x40}));
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Deterministic" : "Fibers");
                         });

}  // namespace
