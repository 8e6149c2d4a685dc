// Autocompile run control and its publish pipeline, driven by a fake compile
// command (fake/fake_compile.py) that prints chosen bytes, publishes prebuilt
// shards, sleeps, exits with chosen codes or leaves children behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics/debug_hooks.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/autocompile/autocompile_protocol.h"
#include "overlay/autocompile/autocompile_state.h"
#include "overlay/capture/code_provider.h"
#include "overlay/loader/overlay_backend.h"
#include "overlay/loader/overlay_loader_state.h"
#include "tests/diagnostics/child_process.h"
#include "tests/overlay/overlay_fixture.h"

namespace {

using namespace psx_test;

// Milliseconds for autocompile_set_clock. Time passes only when a test adds to it, and the value
// carries over between tests of one process, so tests check differences from it and not absolute
// times.
uint64_t s_now = 1000000;
uint64_t fake_now() { return s_now; }

// A process that is gone, or a zombie nobody reaps yet.
bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid can be signalled. A zombie still
    // answers it, hence the look at /proc below.
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so the state
    // letter is found from the last ')': in "41 (python3) Z 1" it is two characters on. An empty
    // or unreadable stat gives false, and callers that poll just ask again.
    const size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'Z';
}

// Runs the real autocompile code against the fake command. A test configures a command, requests a
// run and polls until it is collected, then reads the outcome from the globals g_ac and g_ovl.
// Those outlive a test, so the state is reset on both sides of each one.
class Autocompile : public OverlayCacheTest {
protected:
    void SetUp() override {
        OverlayCacheTest::SetUp();
        autocompile_reset();
    }
    void TearDown() override {
        autocompile_reset();
        OverlayCacheTest::TearDown();
    }
    // Gives the command as an argument list, not as shell text, so each string reaches the script
    // unchanged.
    static AutocompileCommand fake(const std::vector<std::string> &args) {
        AutocompileCommand c;
        c.argv = {"/usr/bin/python3", OVERLAY_FAKE_COMPILE};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        return c;
    }
    // Configures with the test's folder, against which relative paths in the command are resolved,
    // and keeps what was printed in configure_out_. googletest allows one stdout capture at a
    // time, so a test that captures for itself must call this first.
    void configure(const AutocompileCommand &c) {
        testing::internal::CaptureStdout();
        autocompile_configure(c, dir().c_str());
        configure_out_ = testing::internal::GetCapturedStdout();
    }
    // A fake run that prints `output` and exits with `code`.
    void configure_output(const std::string &output, int code = 0) {
        // The bytes go through a file so that a missing newline, a carriage return or a non-UTF-8
        // byte arrives exactly as written. Each call overwrites the file.
        write_text(dir() / "out.bin", output);
        configure(fake({"--output", (dir() / "out.bin").string(), "--exit", std::to_string(code)}));
    }
    // Polls once per "frame" until the run is collected; the largest number of
    // candidates one poll added.
    int run_to_idle() {
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. A refused request
        // leaves nothing busy, so the loop ends at once and the test fails here.
        EXPECT_EQ(autocompile_request(), 1);
        int most = 0;
        // The deadline turns a run that is never collected into a failed check below instead of a
        // hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (autocompile_busy() && std::chrono::steady_clock::now() < until) {
            const int before = g_ovl.cand_count;
            autocompile_poll_main();
            // Candidates are added inside the poll, so the difference around one call is what one
            // frame committed.
            most = std::max(most, g_ovl.cand_count - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(autocompile_busy());
        return most;
    }
    // Holds only after a run has been collected: a failed one raises the count, a successful one
    // sets it back to 0.
    bool last_run_failed() const { return g_ac.consecutive_fails.load() > 0; }
    std::string status() {
        char buf[8192];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
    std::string configure_out_;
};

TEST(ShardResultLine, Grammar) {
    // The three counts are required, and after them come only key=number pairs or white space. A
    // number ends at its first non-digit, so "a=1b=2" reads as two pairs, while "note=fast", "x="
    // and a bare "y" reject the whole line.
    struct Case {
        const char *line;
        int accepted;
        uint32_t ok, failed, skipped;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3", 1, 12, 0, 3},
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3 elapsed_ms=4512 workers=8", 1, 12, 0, 3},
        {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 a=1b=2", 1, 1, 0, 0},
        {"PSX_SHARD_RESULT ok=1 failed=2 skipped=0 \t\r", 1, 1, 2, 0},
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3 note=fast", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3 x=1 y", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3 x=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=12 failed=0 skipped=3 x = 1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=12 failed=0", 0, 0, 0, 0},
        {" PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, 0, 0, 0},  // from the line's first character
        {"note PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // No accepted row contains a 7, so a 7 left after a rejection shows that the parser did
        // not write, which a 0 could not.
        ShardCounts counts{7, 7, 7};
        EXPECT_EQ(shard_result_values(c.line, &counts), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(counts.ok, c.ok);
            EXPECT_EQ(counts.failed, c.failed);
            EXPECT_EQ(counts.skipped, c.skipped);
        } else {
            EXPECT_EQ(counts.ok, 7u);  // nothing stored
        }
    }
}

TEST(ShardResultLine, JsonEscape) {
    char out[64];
    const char src[] = "a\"b\\c\nd\te\rf\x01g\xE9";
    json_escape_into(out, sizeof out, src, sizeof src - 1);
    EXPECT_STREQ(out, "a\\\"b\\\\c\\nd\\tef\\u0001g\\u00e9");
    // 12 - 8 = 4, so copying stops after "abcd". Even a six-character escape begun at index 3
    // would end at 9 and leave room for the terminating zero.
    char small[12];
    json_escape_into(small, sizeof small, "abcdefgh", 8);
    EXPECT_STREQ(small, "abcd");  // writes while fewer than size - 8 are out
}

// Each case a whole run of the fake command: its output bytes and exit code.
TEST_F(Autocompile, RunOutcomes) {
    const std::string result = "PSX_SHARD_RESULT ok=1 failed=0 skipped=0";
    // `fails` is the verdict on the run and `parse_fail` counts lines that could not be taken as
    // they stood. They differ: a missing result, a non-zero exit code or failed compiles fail the
    // run with parse_fail 0. The counts are kept even when the run fails, so an unterminated
    // result still gives ok=1. With two results the last one decides, so the first one's failed=1
    // does no harm.
    struct Case {
        const char *name;
        std::string output;
        int exit_code;
        bool fails;
        int parse_fail;
        uint32_t ok;
    } cases[] = {
        {"plain", result + "\n", 0, false, 0, 1},
        {"crlf", "PSX_SHARD_RESULT ok=4 failed=0 skipped=0\r\n", 0, false, 0, 4},
        {"second_result_stands", "PSX_SHARD_RESULT ok=2 failed=1 skipped=0\nPSX_SHARD_RESULT ok=5 failed=0 skipped=0\n",
         0, false, 0, 5},
        {"line_of_1023", std::string(1023, 'x') + "\n" + result + "\n", 0, false, 0, 1},
        {"line_of_1024", std::string(1024, 'x') + "\n" + result + "\n", 0, true, 1, 1},
        {"unterminated_result", result, 0, true, 1, 1},
        {"empty_publication", "PSX_SHARD_PUBLISHED \n" + result + "\n", 0, false, 0, 1},
        {"publication_of_768", "PSX_SHARD_PUBLISHED /" + std::string(767, 'p') + "\n" + result + "\n", 0, true, 1, 1},
        {"no_result", "compiled nothing\n", 0, true, 0, 0},
        {"exit_1", result + "\n", 1, true, 0, 1},
        {"failed_compiles", "PSX_SHARD_RESULT ok=1 failed=2 skipped=0\n", 0, true, 0, 1},
        {"result_after_text", "note: PSX_SHARD_RESULT ok=3 failed=0 skipped=0\n", 0, false, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failing case leaves a back-off behind that would refuse the next request. The reset
        // clears it and sets the counters to zero, which is why runs and rescans are 1 in every
        // case.
        autocompile_reset();
        configure_output(c.output, c.exit_code);
        run_to_idle();
        EXPECT_EQ(last_run_failed(), c.fails);
        EXPECT_EQ(g_ac.run.parse_fail, c.parse_fail);
        EXPECT_EQ(g_ac.shard.ok, c.ok);
        EXPECT_EQ(g_ac.exit_code.load(), c.exit_code);
        EXPECT_EQ(g_ac.runs.load(), 1u);
        // The end of a run triggers one rescan, whether it succeeded or failed and even when
        // nothing was published.
        EXPECT_EQ(g_ac.rescans.load(), 1u);
    }
    EXPECT_EQ(g_ac.shard_fail_total.load(), 0u);
}

TEST_F(Autocompile, FailuresBackOffAndReportOnce) {
    // With the clock in the test's hands, 40 failures with waits of up to five minutes take no
    // real time.
    autocompile_set_clock(fake_now);
    AutocompileCommand missing;
    // The path does not exist, so starting the command is what fails: each request returns 0 and
    // no run is ever counted.
    missing.argv = {(dir() / "no-such-compiler").string()};
    configure(missing);
    EXPECT_NE(configure_out_.find("does not resolve on PATH"), std::string::npos) << configure_out_;
    // Seconds: doubled after each failure up to 256, then held at 300, since 512 would pass the
    // limit. The clock counts milliseconds, hence the factor 1000 below.
    const uint64_t waits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(autocompile_request(), 0);
        const uint64_t expected = (i < 11 ? waits[i] : 300) * 1000;
        EXPECT_EQ(g_ac.retry_not_before_ms.load() - s_now, expected) << "failure " << i + 1;
        // The consecutive count stops at 31 while the total goes on: after failure 40 they are 31
        // and 40.
        EXPECT_EQ(g_ac.consecutive_fails.load(), uint32_t(std::min(i + 1, 31)));
        EXPECT_EQ(autocompile_request(), 0);  // still waiting: not a failure
        EXPECT_EQ(g_ac.fails.load(), uint32_t(i + 1));
        // Moves the clock exactly to the retry time. The next request must be let through at that
        // very millisecond, or it would not count as a new failure.
        s_now += expected;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t reports = 0;
    // Counts how often the message occurs in the output of all 40 failures, since repeating it at
    // every retry would flood the log.
    for (size_t at = 0; (at = out.find("has failed", at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(reports, 1u);
    EXPECT_NE(out.find("failed 3 consecutive runs"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot start the overlay compile command"), std::string::npos) << out;
    // The first reason stays.
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("does not resolve on PATH"), std::string::npos);
    EXPECT_EQ(g_ac.runs.load(), 0u);
}

TEST_F(Autocompile, ASuccessfulRunClearsTheBackOff) {
    autocompile_set_clock(fake_now);
    configure_output("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n", 3);
    run_to_idle();
    EXPECT_EQ(g_ac.consecutive_fails.load(), 1u);
    EXPECT_EQ(autocompile_request(), 0);  // backing off
    // The first failure waits one second, so 1000 ms ends the back-off exactly.
    s_now += 1000;
    // Configured again without a reset, so the failure count is still 1 and only the successful
    // run can bring it to 0.
    configure_output("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n", 0);
    run_to_idle();
    EXPECT_EQ(g_ac.consecutive_fails.load(), 0u);
    EXPECT_EQ(g_ac.retry_not_before_ms.load(), 0u);
}

TEST_F(Autocompile, ADoneRunBlocksTheNextUntilCollected) {
    configure_output("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n");
    ASSERT_EQ(autocompile_request(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits without polling, because a poll would collect the run. The run reaches AC_DONE without
    // the main thread's help and stays there, still busy, until autocompile_poll_main takes it
    // back to idle.
    while (g_ac.state.load() != AC_DONE && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(g_ac.state.load(), AC_DONE);
    EXPECT_EQ(autocompile_busy(), 1);
    EXPECT_EQ(autocompile_request(), 0);
    autocompile_poll_main();
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(autocompile_request(), 1);
    // The last request started another run, which must not outlive the test.
    autocompile_shutdown();
}

TEST_F(Autocompile, PublishedShardsCommitOnePerFrame) {
    init_loader();
    // 0x12380 is the first shard's address 0x80012380 without its top bit.
    put_words(0x12380, {0x00851021, 0x03E00008, 0x00000000, 0x00000000});
    const Fn fns[] = {
        {0x80012380, {{0x80012380, 0x10}}}, {0x80012400, {{0x80012400, 0x10}}}, {0x80012440, {{0x80012440, 0x10}}}};
    const char *names[] = {"00012000_0a0b0c01.so", "00012000_0a0b0c02.so", "00012000_0a0b0c03.so"};
    std::string lines;
    for (int i = 0; i < 3; ++i)
        lines += std::string(kShardPublishedPrefix) + publish("gcc", names[i], "extra", manifest_for({fns[i]})) + "\n";
    // The three publications come directly one after another, so several shards can be waiting at
    // once. The checks below show that they are still prepared and committed singly.
    configure_output(lines + "PSX_SHARD_RESULT ok=3 failed=0 skipped=0\n");
    EXPECT_EQ(run_to_idle(), 1);
    EXPECT_EQ(g_ovl.cand_count, 3);
    // At no time did more than one prepared shard wait for the main thread, although all three
    // were prepared.
    EXPECT_EQ(g_ac.run.ready_highwater, 1u);
    EXPECT_EQ(g_ac.run.prepare_count, 3u);
    EXPECT_EQ(g_ac.rescans.load(), 4u);  // three commits and the end of the run
    EXPECT_FALSE(last_run_failed());
}

TEST_F(Autocompile, AnUnpreparableShardIsTriedThreeTimes) {
    init_loader();
    // A working fixture shard, but copied by hand into the test's folder and not placed by
    // publish() as in the test above, so preparing it fails each time.
    const std::string outside = (dir() / "00012000_0a0b0c01.so").string();
    fs::copy_file(fixture_shard("gcc", "extra"), outside);
    configure_output(std::string(kShardPublishedPrefix) + outside + "\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\n");
    run_to_idle();
    // One first attempt and two retries make the three tries. Together they count as one failure
    // and one give-up, and that fails the run although the command exited with 0 and reported
    // ok=1.
    EXPECT_EQ(g_ac.run.prepare_count, 1u);
    EXPECT_EQ(g_ac.run.prepare_retry, 2u);
    EXPECT_EQ(g_ac.run.prepare_fail, 1u);
    EXPECT_EQ(g_ac.run.prepare_giveup, 1u);
    EXPECT_EQ(g_ac.run.load_fail, 1);
    EXPECT_TRUE(last_run_failed());
    EXPECT_EQ(g_ovl.cand_count, 0);
}

TEST_F(Autocompile, ShutdownEndsTheWholeGroupInBoundedTime) {
    const fs::path pids = dir() / "pids";
    // The fake writes three process ids to the file: its own, a child in its group and a child
    // that left the group. The 60 s sleep keeps them alive well past the limits checked here.
    configure(fake({"--pids", pids.string(), "--sleep", "60"}));
    ASSERT_EQ(autocompile_request(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(pids) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::istringstream in(read_text(pids));
    pid_t command = 0, in_group = 0, left_group = 0;
    in >> command >> in_group >> left_group;
    // The last number read, so a positive value shows that all three were there. It must hold
    // before the kill below: kill with pid 0 would signal the test's own process group.
    ASSERT_GT(left_group, 0);
    // The child outside the group is still alive while this is timed, so the limit also shows that
    // shutdown does not wait for it.
    const auto start = std::chrono::steady_clock::now();
    autocompile_shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    kill(left_group, SIGKILL);  // it left the group on purpose: ours to end
    EXPECT_LT(took, std::chrono::seconds(5));
    // Checked without waiting: when shutdown returns, the direct child must already have ended.
    EXPECT_TRUE(process_gone(command));
    // The group's kill is sent; on a busy machine its member may take a
    // moment to be scheduled and die.
    const auto dead_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!process_gone(in_group) && std::chrono::steady_clock::now() < dead_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(process_gone(in_group));
    EXPECT_EQ(autocompile_busy(), 0);
}

// A process that ends by exit (its normal end, the debugger's quit, a handled
// signal's wind-down) or by a fatal stop takes the compile command's whole
// group with it, not only the direct child, and removes the temporary the
// group was writing in the cache; shutting the compiler down does the same
// before the process ends. Other files of the cache stay, and so does a
// temporary of a group that still runs.
enum class CompileEnd { kExit, kFatalStop, kShutdown };

// Adds only the parameter, so each way of ending runs the same body on the same fixture.
class AutocompileExit : public Autocompile, public ::testing::WithParamInterface<CompileEnd> {};

TEST_P(AutocompileExit, EndsTheWholeGroup) {
    const CompileEnd how = GetParam();
    const fs::path pids = dir() / "pids";
    const fs::path cache = dir() / "cache";
    const fs::path shards = cache / "game" / "gcc" / "x86_64" / "tag";
    // The name carries the test's own process group, which is alive throughout, so the clean-up
    // must keep the file. It lies in the cache's root, where temporaries() does not count it.
    const fs::path running = cache / (".publish-" + std::to_string(getpgrp()) + "-kept");
    const fs::path shard = shards / "00100000_01020304.so";
    fs::create_directories(shards);
    write_text(running, "another group's, still running");
    write_text(shard, "a published shard");
    const AutocompileCommand cmd = fake({"--temporary", shards.string(), "--pids", pids.string(), "--sleep", "60"});
    const std::string folder = dir().string(), cache_dir = cache.string();
    // The run's temporaries: those in the shard folder.
    auto temporaries = [&] {
        int n = 0;
        // rfind with position 0 can match only at the start of the name, so it tests for a prefix.
        // The comparison adds 1 or 0.
        for (const auto &e : fs::directory_iterator(shards))
            n += e.path().filename().string().rfind(".publish-", 0) == 0;
        return n;
    };
    // The endings under test end the process, so they happen in a child, and the parent judges
    // what is left afterwards.
    ChildEnd end = run_child([&] {
        autocompile_set_cache_paths(cache_dir.c_str(), "");
        autocompile_configure(cmd, folder.c_str());
        // The early ways out use _exit, which skips the exit handlers, so a failed set-up is
        // reported by its code without going through the clean-up under test.
        if (autocompile_request() != 1) _exit(3);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(pids) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The temporary must exist before the process ends, or finding none afterwards would prove
        // nothing.
        if (temporaries() != 1) _exit(5);
        // Does not return. If it did, exit(0) below would give code 0 where the parent expects 1.
        if (how == CompileEnd::kFatalStop) psx_fatal_halt("test: fatal stop");
        if (how == CompileEnd::kShutdown) {
            autocompile_shutdown();
            // Looked at before exit, so that the clean-up at exit cannot hide a temporary that
            // shutdown left.
            if (temporaries() != 0) _exit(4);
        }
        // exit and not _exit: for kExit, the handlers it runs are what has to end the group and
        // remove the temporary.
        exit(0);
    });
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.code, how == CompileEnd::kFatalStop ? 1 : 0)
        << "3: no run, 4: the temporary outlived the shutdown, 5: the run wrote none";
    std::istringstream in(read_text(pids));
    pid_t command = 0, in_group = 0, left_group = 0;
    in >> command >> in_group >> left_group;
    ASSERT_GT(left_group, 0);
    kill(left_group, SIGKILL);  // it left the group on purpose: ours to end
    const auto dead_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The process that started the command is gone, so here both may need a moment to die. They
    // may also remain as zombies, which process_gone accepts.
    while (!(process_gone(in_group) && process_gone(command)) && std::chrono::steady_clock::now() < dead_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(process_gone(command));
    EXPECT_TRUE(process_gone(in_group)) << "the grandchild in the group";
    EXPECT_EQ(temporaries(), 0) << "the temporary of the group that ended";
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(shard));
}

// The names become the ends of the test names, as in
// Ends/AutocompileExit.EndsTheWholeGroup/fatal_stop, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Ends, AutocompileExit,
                         ::testing::Values(CompileEnd::kExit, CompileEnd::kFatalStop, CompileEnd::kShutdown),
                         [](const auto &info) {
                             return info.param == CompileEnd::kExit        ? "exit"
                                    : info.param == CompileEnd::kFatalStop ? "fatal_stop"
                                                                           : "shutdown";
                         });

TEST_F(Autocompile, TheChildSeesTheFourVariablesAndTheParentKeepsItsOwn) {
    // Unset for the test, so that the 1 the child sees cannot be inherited, and finding it still
    // unset at the end shows that the parent's environment was not changed to pass it on.
    ScopedEnv cleared("PSX_OVERLAY_LIVE_AUTOCOMPILE", nullptr);
    autocompile_set_cache_paths("/cache dir", "/caps/x.json");
    configure(fake({"--env-dump", (dir() / "env").string()}));
    run_to_idle();
    EXPECT_EQ(read_text(dir() / "env"),
              "PSX_OVERLAY_CACHE_DIR=/cache dir\nPSX_OVERLAY_CAPTURES=/caps/x.json\n"
              "PSX_OVERLAY_LIVE_AUTOCOMPILE=1\nPSX_OVERLAY_FLAVOR=0\n");
    EXPECT_EQ(getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
}

TEST_F(Autocompile, OnlyAConfiguredCommandMeetsAShell) {
    AutocompileCommand shell;
    // Only a shell turns $((1+1)) into 2, so ok=2 shows that this form goes through one.
    shell.shell = "n=$((1+1)); echo \"PSX_SHARD_RESULT ok=$n failed=0 skipped=0\"";
    configure(shell);
    run_to_idle();
    EXPECT_EQ(g_ac.shard.ok, 2u);
    EXPECT_FALSE(last_run_failed());

    // Both substitutions would create a file "pwned" if a shell ever read this path, and the
    // quotes would break a command line pasted together from strings.
    const std::string weird = (dir() / "it's a \"$(touch pwned)\" `touch pwned` path.json").string();
    autocompile_reset();
    configure(fake({"--args-dump", (dir() / "args").string(), "--captures", weird}));
    run_to_idle();
    const std::string args = read_text(dir() / "args");
    // The dump ends each argument with a zero byte, so the match shows that the path arrived as
    // one argument. The zero is added as a char because a "\0" literal would append nothing.
    EXPECT_NE(args.find(std::string("--captures") + '\0' + weird + '\0'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "pwned"));
    // `touch pwned` is relative, so the test's own working directory is checked as well as its
    // folder.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Autocompile, ConfigurationReportsMissingPaths) {
    AutocompileCommand c;
    // Uses both spellings, --name=value and --name value, with and without quotes, and both a
    // relative and an absolute path. Each missing path is reported with the place it resolved to.
    c.shell = "\"/usr/bin/python3\" x.py --recompiler=tools/rc --runtime-include \"/no/include\"";
    configure(c);
    EXPECT_NE(configure_out_.find("psxtovrel: overlay autocompile interpreter: /usr/bin/python3\n"), std::string::npos);
    EXPECT_NE(configure_out_.find("--recompiler \"tools/rc\" does not exist (resolved to \"" + dir().string() +
                                  "/tools/rc\")"),
              std::string::npos)
        << configure_out_;
    EXPECT_NE(configure_out_.find("--runtime-include \"/no/include\" does not exist (resolved to \"/no/include\")"),
              std::string::npos);
    // Two paths are missing, and the reason kept names the first.
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("--recompiler"), std::string::npos);

    autocompile_reset();
    fs::create_directories(dir() / "include");
    // The relative "include" exists only under the test's folder, so having no reason here shows
    // that it is resolved there.
    configure(fake({"--recompiler", "/usr/bin/python3", "--runtime-include=include"}));
    EXPECT_EQ(autocompile_degraded_reason(), nullptr) << configure_out_;
    EXPECT_EQ(autocompile_configured(), 1);
}

TEST_F(Autocompile, StatusTextParsesAndKeepsTheLastOutput) {
    std::string output;
    // Well over the 900 bytes the status keeps, so the tail has to be cut, and full of characters
    // that JSON must escape.
    for (int i = 0; output.size() < 10000; ++i) output += "line " + std::to_string(i) + " \"q\" \\ \t\r\n";
    output += "caf\xE9\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\n";
    configure_output(output);
    run_to_idle();
    write_text(dir() / "status.json", status());
    const std::string check = dir().string() + "/check.py";
    // Parses the status with an independent JSON reader and compares its tail with the last 900
    // raw bytes of the output. The carriage returns are removed after the cut, so they count
    // towards the 900. Latin-1 maps each byte to the code point of the same value, as the escapes
    // do.
    write_text(check,
               "import json, sys\n"
               "d = json.load(open(sys.argv[1]))\n"
               "raw = open(sys.argv[2], 'rb').read()[-900:].replace(b'\\r', b'').decode('latin-1')\n"
               "print(','.join(d.keys()))\n"
               "print(d['output_tail'] == raw, d['state'], d['runs'], d['shard_ok'], d['retry_ms'])\n");
    const std::string cmd = "/usr/bin/python3 '" + check + "' '" + (dir() / "status.json").string() + "' '" +
                            (dir() / "out.bin").string() + "' > '" + dir().string() + "/py.txt'";
    // ASSERT, because without a successful check there is no result to read in py.txt.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Python keeps the keys in the order of the text, so the order of the fields is checked too.
    EXPECT_EQ(read_text(dir() / "py.txt"),
              "degraded,degraded_reason,configured,state,runs,fails,rescans,last_exit,consecutive_fails,retry_ms,"
              "shard_ok,shard_fail,shard_skipped,shard_fail_total,shard_result_seen,publish_ready,"
              "publish_ready_highwater,publish_preparing,publish_prepare_count,publish_prepare_fail,"
              "publish_prepare_retry,publish_prepare_giveup,publish_prepare_total_us,publish_prepare_max_us,"
              "publish_prepare_last_us,output_tail\n"
              "True idle 1 1 0\n");
    EXPECT_NE(status().find("caf\\u00e9"), std::string::npos);
}

TEST_F(Autocompile, ShutdownBeforeConfigurationDoesNothing) {
    autocompile_shutdown();
    autocompile_poll_main();
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(autocompile_configured(), 0);
}

TEST(OverlayBackend, Resolution) {
    // A non-empty environment value takes precedence over `want`. "gcc" gives 1 even without a
    // toolchain and "auto-no-gcc" gives 3 even with one. Matching is case-sensitive: "GCC" is
    // handled like null, "" and "auto", which give 1 with a toolchain and 3 without.
    struct Case {
        const char *want, *env;
        int toolchain, expected;
    } cases[] = {
        {"GCC", nullptr, 1, 1},   {"GCC", nullptr, 0, 3}, {"tcc", "clang", 1, 3},
        {"tcc", "gcc", 0, 1},     {"gcc", "", 0, 1},      {"auto-no-gcc", nullptr, 1, 3},
        {nullptr, nullptr, 1, 1}, {"", nullptr, 0, 3},    {"gcc", "auto-no-gcc", 1, 3},
        {"tcc", "auto", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.want ? c.want : "(null)") + " / " + (c.env ? c.env : "(unset)"));
        ScopedEnv env("PSX_OVERLAY_BACKEND", c.env);
        EXPECT_EQ(overlay_backend_resolve(c.want, c.toolchain), c.expected);
        // Resolving also stores the result, which later callers read from here.
        EXPECT_EQ(overlay_backend_active(), c.expected);
    }
    // 2 and 4 have names but are never a result in the table: both are requests that resolve to 1
    // or 3.
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(3), "tcc");
}

TEST_F(Autocompile, ProviderAndToolchainProbe) {
    const CodeProvider *p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured(), 0);
    // Asking for "tcc" does not change the provider: the same gcc object stays active.
    code_provider_init("tcc", 0);
    EXPECT_EQ(code_provider_active(), p);
    EXPECT_STREQ(code_provider_active()->name, "gcc");

    fs::create_directories(dir() / "empty");
    fs::create_directories(dir() / "bin");
    // Written without execute permission, so a file of the right name alone must not count as a
    // toolchain.
    write_text(dir() / "bin" / "cc", "#!/bin/sh\n");
    {
        // The leading and trailing colons add empty entries to the search path, which must not
        // yield a compiler either.
        ScopedEnv path("PATH", (":" + (dir() / "empty").string() + ":").c_str());
        EXPECT_EQ(autocompile_toolchain_available(), 0);
        ScopedEnv later("PATH", (dir() / "bin").string().c_str());
        EXPECT_EQ(autocompile_toolchain_available(), 0);  // cached, and cc is not executable anyway
    }
    // Drops the cached answer; without it the probe would still say 0 after the chmod.
    autocompile_reset();
    chmod((dir() / "bin" / "cc").c_str(), 0755);
    // The compiler is in the second folder, so the search has to go on past the empty one.
    ScopedEnv path("PATH", ((dir() / "empty").string() + ":" + (dir() / "bin").string()).c_str());
    EXPECT_EQ(autocompile_toolchain_available(), 1);
}

}  // namespace
