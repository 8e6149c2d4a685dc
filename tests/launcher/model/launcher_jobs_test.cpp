// Background jobs with host callbacks that wait for the test: start,
// progress, chaining of a prepared disc into a rebuild, the hand-over on the
// window's thread, and the dormant paths of a host without callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// A gate the fake callbacks wait at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    // Both counters only matter through >= comparisons, so a step granted early is not lost and
    // allow(2) would open gate 1 as well.
    int step = 0;     // what the test allows
    int reached = 0;  // what the worker reached
    std::string in;
    // The worker reads this without taking the lock, so a test has to set it before it starts the
    // job; 0 makes fake_prepare fail.
    int result = 1;
    void allow(int s) {
        std::lock_guard<std::mutex> g(lock);
        step = s;
        cv.notify_all();
    }
    // Announces the arrival and blocks under the same mutex; the wait gives it up, which lets
    // allow() and wait_reached() in. If step is already high enough, the wait returns at once.
    void reach_and_wait(int r) {
        std::unique_lock<std::mutex> g(lock);
        reached = r;
        cv.notify_all();
        cv.wait(g, [&] { return step >= r; });
    }
    void wait_reached(int r) {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return reached >= r; });
    }
} * g_gate;

// Reports a quarter before it blocks at gate 1, so a test that has seen gate 1 reached knows that
// the report is already made. The context belongs to the caller and is only handed on to progress.
int fake_prepare(const char *in, char *out, size_t out_size, char *message, size_t message_size,
                 TovrelLauncherCProgressFn progress, void *context) {
    g_gate->in = in;
    progress(context, 0.25f, "quarter");
    g_gate->reach_and_wait(1);
    if (!g_gate->result) {
        std::snprintf(message, message_size, "%s", "");
        return 0;
    }
    std::snprintf(out, out_size, "%s.prepared", in);
    return 1;
}

// Blocks at gate 2, so a chained run can be held in either job separately. It also serves as
// pgo_cb, where only its presence matters because that job does not start.
int fake_rebuild(const char *in, char *out, size_t out_size, char *, size_t, TovrelLauncherCProgressFn progress,
                 void *context) {
    progress(context, -1.0f, "");
    g_gate->reach_and_wait(2);
    // Keeps the part after the last slash: "/g/game.cue.prepared" gives
    // "/build/game.cue.prepared".
    std::snprintf(out, out_size, "/build/%s", std::strrchr(in, '/') ? std::strrchr(in, '/') + 1 : in);
    return 1;
}

class LauncherJobsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The job writes rom.cfg next to the program path, so pointing that path into the
        // temporary directory keeps the file inside the test.
        launcher_set_program_path((dir() / "psxtovrel").c_str());
        gate = std::make_unique<Gate>();
        // The callbacks reach the gate through this borrowed pointer; the fixture keeps the
        // ownership, and each test gets a new gate with its counters at 0.
        g_gate = gate.get();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
    }
    void TearDown() override {
        // The program path is global and would otherwise carry over into the next test.
        launcher_set_program_path(nullptr);
        TempDirTest::TearDown();
    }
    // Polls like the window until the job is collected.
    void poll_until_idle() {
        // Results are only collected by polling, so waiting alone would not end the job. The 2000
        // rounds of at least 1 ms turn a hung worker into a failed assertion instead of an endless
        // loop.
        for (int i = 0; i < 2000 && m->job_running; i++) {
            launcher_model_poll_prepare_disc(m.get());
            if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(m->job_running);
    }
    // Declared before the model, so it is destroyed after it: members go in reverse order, and a
    // worker of the model may still use the gate.
    std::unique_ptr<Gate> gate;
    std::unique_ptr<LauncherModel> m;
};

TEST_F(LauncherJobsTest, AHostWithoutCallbacksStartsNothing) {
    launcher_model_set_rom(m.get(), "/g/game.cue");
    launcher_model_start_prepare_disc(m.get(), "/g/game.cue");
    launcher_model_start_rebuild(m.get());
    launcher_model_request_pgo_optimize(m.get());
    launcher_model_request_fmv_timing_optimize(m.get());
    launcher_model_start_bios_generation(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_FALSE(m->pgo_confirm_open || m->fmv_timing_confirm_open);
    // Unlike the calls above, which leave no job behind, this one has to leave an error text. The
    // page can still be passed, so a host that cannot install a toolchain does not trap the user
    // there.
    m->toolchain_offered = true;
    m->toolchain_auto_download = true;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
    EXPECT_FALSE(m->job_running);
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
}

TEST_F(LauncherJobsTest, PrepareChainsIntoARebuildAndHandsOver) {
    m->prepare_disc_progress_cb = fake_prepare;
    m->rebuild_cb = fake_rebuild;
    m->rebuild_after_prepare = true;
    launcher_model_start_prepare_disc(m.get(), "/g/game.cue");
    ASSERT_TRUE(m->job_running);
    // Nothing has been polled yet, so the start values still stand here even if the worker has
    // already reported its quarter.
    EXPECT_STREQ(m->job_status, "Preparing disc image\u2026");
    EXPECT_FLOAT_EQ(m->job_progress_total, -1.0f);
    EXPECT_EQ(read_text(dir() / "rom.cfg"), "/g/game.cue\n");

    // Waiting for gate 1 makes the next poll predictable: the report is in and the job cannot
    // finish. One poll moves the displayed progress by only 0.02, while the reported 0.25 is
    // stored at once.
    gate->wait_reached(1);
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.02f);
    EXPECT_FLOAT_EQ(m->job_progress_total, 0.25f);
    EXPECT_STREQ(m->job_status, "quarter");
    launcher_model_start_rebuild(m.get());  // one job at a time
    // Readable without the lock: the worker wrote it before it took the gate's mutex, and
    // wait_reached(1) took that mutex afterwards.
    EXPECT_EQ(gate->in, "/g/game.cue");

    gate->allow(1);
    // poll_until_idle() does not fit here, because job_running stays true across the chain and the
    // rebuild is held at gate 2. The changed ROM path is the sign that the first job was
    // collected.
    for (int i = 0; i < 2000 && std::strcmp(m->rom_path, "/g/game.cue.prepared") != 0; i++) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(m->rom_path, "/g/game.cue.prepared");
    EXPECT_TRUE(m->job_running);  // the rebuild started at once
    EXPECT_STREQ(m->job_status, "Building game\u2026");
    gate->wait_reached(2);
    gate->allow(2);
    poll_until_idle();
    EXPECT_STREQ(m->rebuilt_path, "/build/game.cue.prepared");
    EXPECT_TRUE(m->rebuilt);
    EXPECT_STREQ(m->job_status, "Build complete.");
    EXPECT_EQ(m->exit_code, 0);
    EXPECT_FLOAT_EQ(m->job_progress_total, -1.0f);
}

TEST_F(LauncherJobsTest, AFailedPrepareUndoesTheBiosTrial) {
    m->prepare_disc_progress_cb = fake_prepare;
    m->bios_selectable = true;
    launcher_copy_text(m->settings.bios_path, "/new/bios.bin");
    launcher_copy_text(m->bios_previous_path, "/old/bios.bin");
    m->bios_trial = true;
    m->setup_needs_rebuild = true;
    // Set before the start because the worker reads it unlocked. The allow(1) below may come
    // before the worker reaches the gate, which is fine since step keeps its value.
    gate->result = 0;
    launcher_model_start_prepare_disc(m.get(), "/g/game.cue");
    gate->allow(1);
    poll_until_idle();
    EXPECT_STREQ(m->job_error, "Disc prepare failed.");
    EXPECT_STREQ(m->settings.bios_path, "/old/bios.bin");
    EXPECT_FALSE(m->bios_trial);
    EXPECT_TRUE(m->setup_open);  // the wizard comes back
}

TEST_F(LauncherJobsTest, ConfirmationsAndTheirTexts) {
    m->pgo_cb = fake_rebuild;
    // With a callback set, the request only opens the question. Accepting closes it first and then
    // looks for a disc, so the missing disc ends in an error text and no job.
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_TRUE(m->pgo_confirm_open);
    launcher_model_pgo_confirm_accept(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");
    EXPECT_FALSE(m->job_running);
    m->rebuild_cb = fake_rebuild;
    launcher_model_start_rebuild(m.get());
    EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");

    // A toolchain that is ready still holds the page while an update is pending; skipping the
    // update marks the step as done and lets the user go on.
    m->toolchain_offered = true;
    m->toolchain_ready = true;
    m->toolchain_update_available = true;
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_TRUE(m->toolchain_update_skipped);
    EXPECT_EQ(m->toolchain_step_done, 1);
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
}

}  // namespace
}  // namespace psx_test
