/*
 * Tests freeze detection at two levels: direct calls to the classifier, the dump policy and the
 * path formatter with made-up input, and whole runs in child processes whose heartbeat file and
 * dumps the parent reads. In those runs a thread of the child plays the emulation thread. It sets
 * the global frame counter and function address and hands them over through freeze_heartbeat_poll
 * or freeze_heartbeat_publish, and the heartbeat samples what was handed over. Where the heartbeat
 * thread runs, the crash handlers are installed before it starts. Loops that wait for a dump poll
 * until it parses, because the file can exist before it is complete.
 */
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/freeze/freeze_dump_policy.h"
#include "diagnostics/freeze/freeze_state.h"
#include "frontend/frame/frame_count.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/diagnostics/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <csignal>

using nlohmann::json;

// The emulation thread of the freeze test: it stops making progress (and
// publishes nothing) until the heartbeat has written its dump. Not static, so
// its name reaches the sample.
extern "C" __attribute__((noinline)) void psx_test_stalled_emulation_loop(const std::atomic<int> *done) {
    // Mostly a loop in registers: in a ThreadSanitizer build the flag's load
    // is a call into its runtime, where a sample would land instead.
    while (!done->load(std::memory_order_relaxed))
        for (unsigned spin = 0; spin < (1u << 20); spin++) asm volatile("");
}

namespace {

// Two samples from the ends of a window and the verdict expected for the change between them.
struct ClassifyCase {
    const char *name;
    HeartbeatSample older, newest;
    int kind;
};

// With the defaults two samples agree in everything but the frame, which makes the guest look
// stuck in one place. Rows that should show a moving guest pass another fn, such as 9.
HeartbeatSample sample(uint64_t frame, uint64_t exc_re = 0, uint32_t fn = 1, uint32_t store = 2, uint64_t insns = 3) {
    HeartbeatSample s{};
    s.frame = frame;
    s.exc_re = exc_re;
    s.cur_fn = fn;
    s.store_pc = store;
    s.dirty_insns = insns;
    return s;
}

// The guest entered 12 more interrupts, or acknowledged 12 more VBlanks.
HeartbeatSample taking_irqs(HeartbeatSample s) {
    s.irq_taken += 12;
    return s;
}
HeartbeatSample acknowledging(HeartbeatSample s) {
    s.vblank_acks += 12;
    return s;
}
// The guest paused on purpose when sampled, or after `begun` pauses.
HeartbeatSample paused(HeartbeatSample s, uint64_t begun = 1) {
    // Sets both the flag and the count, since a pause in force has also been counted as begun.
    s.paused = 1;
    s.pauses = begun;
    return s;
}
// The guest runs again: the flag stays 0 and just the count shows that a pause took place.
HeartbeatSample after_pauses(HeartbeatSample s, uint64_t begun) {
    s.pauses = begun;
    return s;
}

void PrintTo(const ClassifyCase &c, std::ostream *os) { *os << c.name; }

class HeartbeatClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(HeartbeatClassify, NamesTheKind) {
    const ClassifyCase &c = GetParam();
    // The classifier takes the newest sample first, the reverse of the order in the table rows.
    EXPECT_EQ(heartbeat_classify(c.newest, c.older), c.kind);
}

// No new frames is a hard freeze, 5 in the window are slow and 12 are healthy, unless exc_re jumps
// (300000 is a storm, 240000 is not) or nothing but the frame moves (a spin). A pause excuses the
// window if either sample is paused or the pause count differs between them. The last row has the
// count at 2 in both samples with neither paused, so an old pause excuses nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HeartbeatClassify,
    ::testing::Values(
        ClassifyCase{"frames_stand", sample(100), sample(100), FREEZE_KIND_HARD},
        ClassifyCase{"five_frames", sample(100), sample(105, 0, 9), FREEZE_KIND_SLOW_FRAMES},
        ClassifyCase{"storm", sample(100, 0), sample(112, 300000, 9), FREEZE_KIND_REENTRY_STORM},
        ClassifyCase{"storm_at_the_limit", sample(100, 0), sample(112, 240000, 9), FREEZE_KIND_NONE},
        ClassifyCase{"first_frame_after_start_up", sample(0), sample(1, 0, 9), FREEZE_KIND_NONE},
        ClassifyCase{"spin", sample(100), sample(112), FREEZE_KIND_SPIN},
        ClassifyCase{"vblank_wait_takes_interrupts", sample(100), taking_irqs(sample(112)), FREEZE_KIND_NONE},
        ClassifyCase{"vblank_wait_acknowledges", sample(100), acknowledging(sample(112)), FREEZE_KIND_NONE},
        ClassifyCase{"healthy", sample(100), sample(112, 0, 9), FREEZE_KIND_NONE},
        // The save-state menu or the rewind panel holds the guest on purpose.
        ClassifyCase{"paused_through_the_window", paused(sample(100)), paused(sample(100)), FREEZE_KIND_NONE},
        ClassifyCase{"pause_opened_in_the_window", sample(100), paused(sample(103)), FREEZE_KIND_NONE},
        ClassifyCase{"pause_closed_in_the_window", paused(sample(100)), after_pauses(sample(104, 0, 9), 1),
                     FREEZE_KIND_NONE},
        ClassifyCase{"pause_opened_and_closed_in_the_window", sample(100), after_pauses(sample(104, 0, 9), 1),
                     FREEZE_KIND_NONE},
        ClassifyCase{"frames_stand_long_after_a_pause", after_pauses(sample(100), 2), after_pauses(sample(100), 2),
                     FREEZE_KIND_HARD}),
    [](const auto &info) { return std::string(info.param.name); });

// The policy works in pairs of calls: observe answers 1 when a dump should be written now, and
// record_result then tells it whether that worked.
TEST(FreezeDumpPolicy, WritesOnePerClassAndEscalatesOnce) {
    FreezeDumpPolicy p{};
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_SLOW_FRAMES, 0), 1) << "an episode opens";
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_SLOW_FRAMES, 0), 0) << "same episode";
    // A worse kind within the same episode earns a second dump; a repeat of the same kind does
    // not.
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0), 1) << "escalation";
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0), 0) << "already escalated";
    for (int i = 0; i < 20; i++) freeze_dump_policy_observe(&p, FREEZE_KIND_NONE, 0);
    EXPECT_EQ(p.in_episode, 0) << "20 healthy samples close the episode";
    // A new episode, but both automatic dumps are spent, so it is counted as suppressed and not
    // written.
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_SLOW_FRAMES, 0), 0);
    // The refused repeats within the first episode are not counted here, just the episode that
    // came too late.
    EXPECT_EQ(p.suppressed_events, 1);
    EXPECT_EQ(p.automatic_dumps, 2);
}

TEST(FreezeDumpPolicy, RetriesAFailedClassThreeTimesAndStopsAfterAFatalEvent) {
    FreezeDumpPolicy p{};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0), 1) << "try " << i;
        // Result 0 reports a failed write, which leaves the class open for another try until the
        // third failure exhausts it.
        freeze_dump_policy_record_result(&p, 0);
    }
    EXPECT_EQ(p.hard_exhausted, 1);
    EXPECT_EQ(p.failed_dumps, 3);
    EXPECT_EQ(freeze_dump_policy_observe(&p, FREEZE_KIND_HARD, 0), 0);
    FreezeDumpPolicy q{};
    // The last argument says that a fatal event has happened, which rules out an automatic dump
    // even for a fresh policy.
    EXPECT_EQ(freeze_dump_policy_observe(&q, FREEZE_KIND_SPIN, 1), 0);
    // A null policy is answered with 0.
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, FREEZE_KIND_SPIN, 0), 0);
}

TEST(FreezeDumpPath, FormatsBackendEpochAndSequence) {
    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 0), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    // The name has 45 characters and needs 46 bytes with its terminator, so 20 are too few and the
    // call returns 0 instead of accepting a cut-off name.
    char small[20];
    EXPECT_EQ(freeze_dump_format_path(small, sizeof small, "psx-runtime", 1700000000, 0), 0);
}

class FreezeHeartbeat : public psx_test::TempDirTest {};

TEST_F(FreezeHeartbeat, StalledEmulationThreadYieldsAHardFreezeDumpNamingIt) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        // Without a backend name the files use "psx-runtime", as the check of the dump name below
        // shows.
        freeze_heartbeat_start(nullptr);
        // The frame counter never advances: the 20th tick (about 2 s) sees a hard freeze.
        static std::atomic<int> done{0};
        // Needs a thread of its own, because the main thread must stay inside the stalled loop for
        // its stack to be sampled there.
        std::thread watcher([] {
            // The dump is complete (and its stack sample taken) once it parses.
            while (psx_test::freeze_dumps().empty() ||
                   psx_test::read_json_quiet(psx_test::freeze_dumps()[0]).is_discarded())
                usleep(20000);
            // Releases the main thread from the loop once its stack is in the file.
            done = 1;
        });
        psx_test_stalled_emulation_loop(&done);
        watcher.join();
        freeze_heartbeat_stop();
        exit(0);
    });
    EXPECT_EQ(end.code, 0);
    auto dumps = psx_test::freeze_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].filename().string().find("psx_freeze_dump_psx-runtime_"), std::string::npos);
    json d = psx_test::read_json(dumps[0]);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["wedge_kind"], 1);
    EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
    // The dump is written at the 20th tick, with one sample per tick so far.
    EXPECT_EQ(d["heartbeat_ring"].size(), 20u);
    EXPECT_TRUE(d["main_stack_samples"].empty());
    // The whole stack is searched, as the innermost frame may belong to something other than the
    // loop, such as the signal handling.
    bool named = false;
    for (auto &frame : d["main_stack"])
        if (frame.value("symbol", "").find("psx_test_stalled_emulation_loop") != std::string::npos) named = true;
    EXPECT_TRUE(named) << d["main_stack"].dump();
    json hb = psx_test::read_json("psx_freeze_heartbeat.json");
    // One of the two dumps allowed is used: the stall remained a single episode without
    // escalation.
    EXPECT_EQ(hb["automatic_freeze_dumps"], 1);
    EXPECT_EQ(hb["automatic_freeze_dump_limit"], 2);
    EXPECT_TRUE(hb["fatal"].is_null());
}

TEST_F(FreezeHeartbeat, SlowFramesYieldADumpWithEightStackSamples) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start(nullptr);
        // One frame every four heartbeat ticks: about 5 over the 19-tick window,
        // however slowly the ticks come. The loop is the safe point that answers.
        while (psx_test::freeze_dumps().empty() ||
               psx_test::read_json_quiet(psx_test::freeze_dumps()[0]).is_discarded()) {
            // Tick 1 gives frame 1 and tick 20 gives frame 1 + 20 / 4 = 6. That is 5 frames over
            // the window, too many for a hard freeze and too few for a healthy run.
            s_frame_count = 1 + freeze_heartbeat_ticks() / 4;
            freeze_heartbeat_poll();
            usleep(5000);
        }
        exit(0);
    });
    EXPECT_EQ(end.code, 0);
    auto dumps = psx_test::freeze_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    json d = psx_test::read_json(dumps[0]);
    EXPECT_EQ(d["wedge_kind_name"], "slow_frames");
    // Slow frames fill main_stack_samples and leave main_stack empty, the opposite of a hard
    // freeze.
    EXPECT_TRUE(d["main_stack"].empty());
    ASSERT_EQ(d["main_stack_samples"].size(), 8u);
    EXPECT_FALSE(d["main_stack_samples"][0].empty()) << "the emulation thread answered";
}

// Frames at a steady pace, then the guest held on purpose for longer than the
// window (frames stand still), then frames again, then a real freeze: only the
// freeze writes a dump.
TEST_F(FreezeHeartbeat, APauseOnPurposeIsNoFreezeButALaterStallIs) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start(nullptr);
        uint64_t frame = 1;
        // Measures its length in heartbeat ticks instead of time, so a slow machine stretches the
        // phases without changing how many samples fall into each.
        const auto run_for_ticks = [&](uint64_t ticks, bool advance) {
            const uint64_t until = freeze_heartbeat_ticks() + ticks;
            while (freeze_heartbeat_ticks() < until) {
                // 20 frames a pass: however seldom a loaded machine runs this
                // thread, one pass in the window is a healthy pace, so the
                // stall's edge is sharp (no window of a few frames).
                if (advance) {
                    frame += 20;
                    s_frame_count = frame;
                    g_debug_current_func_addr = uint32_t(frame);  // the guest is not spinning
                }
                // Polled in each phase, so the thread keeps answering even while the frame count
                // stands still.
                freeze_heartbeat_poll();
                usleep(5000);
            }
        };
        // 25 ticks of progress fill the 20-sample window before the pause begins.
        run_for_ticks(25, true);
        freeze_heartbeat_set_paused(true);
        // 30 ticks without a frame are longer than the window and would be a hard freeze if the
        // pause were not announced.
        run_for_ticks(30, false);
        freeze_heartbeat_set_paused(false);
        run_for_ticks(5, true);
        // Must be checked before the stall begins, since afterwards a dump is expected. Code 3
        // tells the parent that one came too early.
        if (!psx_test::freeze_dumps().empty()) exit(3);
        while (psx_test::freeze_dumps().empty() ||
               psx_test::read_json_quiet(psx_test::freeze_dumps()[0]).is_discarded())
            run_for_ticks(1, false);
        exit(0);
    });
    EXPECT_EQ(end.code, 0) << "3: a dump was written while the guest was paused on purpose";
    const auto dumps = psx_test::freeze_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(psx_test::read_json(dumps[0])["wedge_kind_name"], "hard_freeze");
}

TEST_F(FreezeHeartbeat, FileIsAlwaysCompleteWhileBeingRewritten) {
    // Started without waiting, because the parent has to read the file while the child rewrites
    // it.
    pid_t pid = psx_test::start_child([] {
        psx_crash_trace_install_handlers();
        // The name is checked in each document read below, which also shows that it reaches the
        // file.
        freeze_heartbeat_start("hb-test");
        while (!psx_stop_requested()) usleep(1000);
        exit(0);
    });
    int reads = 0, complete = 0;
    size_t longest_ring = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends as soon as a ring of five samples has been seen; the 20 seconds are a limit for a
    // heartbeat that never gets there.
    while (longest_ring < 5 && std::chrono::steady_clock::now() < until) {
        std::ifstream in("psx_freeze_heartbeat.json");
        if (!in) continue;  // not written yet
        reads++;
        // With exceptions off, a torn file gives a discarded value, which is no object. It then
        // counts as read but not as complete, and the comparison of the two counts below fails.
        json hb = json::parse(in, nullptr, false);
        // The type is tested first because indexing a discarded value by key would throw.
        if (hb.is_object() && hb["backend"] == "hb-test" && hb.contains("cpu") && hb.contains("ram_peeks")) {
            complete++;
            longest_ring = std::max(longest_ring, hb["ring"].size());
        }
    }
    // Sets the stop request that the child's loop waits for.
    kill(pid, SIGTERM);
    psx_test::ChildEnd end = psx_test::wait_child(pid);
    EXPECT_EQ(end.code, 0) << "SIGTERM ends the loop and the process normally";
    EXPECT_GT(reads, 10) << "the file was read while it was rewritten several times";
    EXPECT_EQ(complete, reads) << "every read found a whole document";
    EXPECT_GE(longest_ring, 5u) << "the ring grows by one sample per tick";
    EXPECT_EQ(psx_test::read_json("psx_last_run_report.json")["reason"], "atexit");
}

TEST_F(FreezeHeartbeat, ShowsWhatTheEmulationThreadLastPublishedNotWhatItChangedSince) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start(nullptr);
        s_frame_count = 4242;
        g_debug_current_func_addr = 0x80012340;
        // Yields 0 for a missing or unreadable file, which cannot be mistaken for the 4242 awaited
        // below.
        auto shown = [] {
            json hb = psx_test::read_json_quiet("psx_freeze_heartbeat.json");
            return hb.is_object() ? hb.value("frame_count", 0) : 0;
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline lets the child go on if the value never appears; the checks in the parent
        // then fail instead of the test hanging.
        while (shown() != 4242 && std::chrono::steady_clock::now() < until) {
            freeze_heartbeat_poll();  // the safe point answers the tick's request
            usleep(2000);
        }
        // Changed after the last answer, and never published.
        s_frame_count = 9999;
        g_debug_current_func_addr = 0x80099990;
        // Three more ticks make sure that the file is written again after the change, so the old
        // values in it are not just a leftover.
        const uint64_t ticks = freeze_heartbeat_ticks();
        while (freeze_heartbeat_ticks() < ticks + 3) usleep(2000);
        freeze_heartbeat_stop();
        exit(0);
    });
    EXPECT_EQ(end.code, 0);
    json hb = psx_test::read_json("psx_freeze_heartbeat.json");
    EXPECT_EQ(hb["frame_count"], 4242);
    EXPECT_EQ(hb["current_func"], "0x80012340");
    ASSERT_FALSE(hb["ring"].empty());
    EXPECT_EQ(hb["ring"].back()["frame"], 4242);
}

TEST_F(FreezeHeartbeat, RingListsTheLast64SamplesOldestFirstAndShowsTheFatalReason) {
    // No heartbeat thread is started: each pass publishes and writes by hand, which makes the
    // number of samples exact.
    psx_test::ChildEnd end = psx_test::run_child([] {
        for (int tick = 0; tick < 71; tick++) {
            s_frame_count = 1000 + 12 * tick;  // healthy: frames and the guest function move
            g_debug_current_func_addr = 0x80010000 + 4 * tick;
            // Set in the last pass, so the reason has to come from the final write.
            if (tick == 70) g_psx_fatal_reason.store("bad \"thing\"\n");
            // Has to precede the write, which shows published values and not the globals
            // themselves.
            freeze_heartbeat_publish();
            heartbeat_write();
        }
        exit(0);
    });
    EXPECT_EQ(end.code, 0);
    json hb = psx_test::read_json("psx_freeze_heartbeat.json");
    ASSERT_EQ(hb["ring"].size(), 64u);
    // 71 passes numbered 0 to 70 go into 64 slots, so passes 0 to 6 are overwritten and pass 7 is
    // the oldest left.
    EXPECT_EQ(hb["ring"][0]["frame"], 1000 + 12 * 7) << "the slot after the newest holds the oldest";
    EXPECT_EQ(hb["ring"][63]["frame"], 1000 + 12 * 70);
    // The last pass gives 0x80010000 + 4 * 70, and 280 is 0x118.
    EXPECT_EQ(hb["ring"][63]["cur_fn"], "0x80010118");
    EXPECT_EQ(hb["frame_count"], 1000 + 12 * 70);
    // The run report treats a line break differently: there it is dropped without a blank.
    EXPECT_EQ(hb["fatal"], "bad \"thing\" ") << "a control character becomes a blank";
    EXPECT_EQ(hb["automatic_freeze_dumps"], 0);
    EXPECT_TRUE(psx_test::freeze_dumps().empty());
}

TEST_F(FreezeHeartbeat, FatalDumpWaitsForAnAutomaticDumpInProgress) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start(nullptr);
        // The emulation thread does not answer stack samples, so the hard-freeze
        // dump stays in progress while it waits for one.
        sigset_t sample;
        sigemptyset(&sample);
        sigaddset(&sample, SIGRTMIN + 3);
        // Blocks the signal for this thread and those it starts later; the heartbeat thread
        // already runs and keeps its own mask.
        pthread_sigmask(SIG_BLOCK, &sample, nullptr);
        // The halt comes from a second thread as soon as the dump file appears, while the
        // heartbeat is still waiting for the stack sample.
        std::thread fatal([] {
            while (psx_test::freeze_dumps().empty()) usleep(2000);
            psx_fatal_halt("fatal during a freeze dump");
        });
        // Keeps the process alive without ever returning; the halt in the other thread ends it
        // with code 1.
        for (;;) usleep(1000);
    });
    EXPECT_EQ(end.code, 1);
    std::vector<std::string> kinds;
    for (auto &path : psx_test::freeze_dumps()) kinds.push_back(psx_test::read_json(path)["wedge_kind_name"]);
    // The order in which the dumps are listed is not relied on, so the names are sorted before
    // they are compared.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"fatal", "hard_freeze"})) << "neither dump was lost";
}

TEST_F(FreezeHeartbeat, FatalStopShowsTheReasonAndWritesTheFatalDump) {
    psx_test::ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start(nullptr);
        // At about 100 ms a tick this leaves time for a first sample but stays far below the 20
        // ticks that would cause a hard-freeze dump.
        usleep(250000);
        psx_fatal_halt("GPU GP0 unknown command 0xF1");
    });
    EXPECT_EQ(end.code, 1);
    auto dumps = psx_test::freeze_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    json d = psx_test::read_json(dumps[0]);
    EXPECT_EQ(d["wedge_kind_name"], "fatal");
    EXPECT_TRUE(d["main_stack"].empty()) << "the fatal dump carries no stack samples";
    EXPECT_GE(d["heartbeat_ring"].size(), 1u);
}

}  // namespace
