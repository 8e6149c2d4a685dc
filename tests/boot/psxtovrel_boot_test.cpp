// The program end to end: start-up, the boot in its order, the guest, and the
// failures that end a boot before the guest runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/xvfb_server.h"

namespace psx_test {
namespace {

using PsxtovrelBootTest = ProgramTest;

TEST_F(PsxtovrelBootTest, WithoutAGameOrDiscTheBiosBootsWithAnEmptyDrive) {
    const ProgramRun r = run("");
    EXPECT_EQ(r.code, 0) << r.output;
    expect_in_order(r.output, {"psxtovrel runtime: loading BIOS from ", "openbios.bin\n",
                               "psxtovrel: renderer backend requested: ", "psxtovrel: headless frontend enabled\n",
                               "psxtovrel: bios_backend=", "psxtovrel runtime: executing from PC=0xBFC00000\n",
                               "psxtovrel: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n"});
    EXPECT_EQ(r.output.find("disc region"), std::string::npos);
    EXPECT_EQ(r.output.find("text image guard"), std::string::npos);  // no game described
    // The memory cards went to the writable-state folder.
    EXPECT_TRUE(std::filesystem::exists(dir() / "state" / "card1.mcd"));
}

TEST_F(PsxtovrelBootTest, AnImageWithNoSectorToMountIsRefusedAndSaysWhatItIs) {
    // An empty image, or one shorter than a sector, holds nothing the drive
    // could mount: it is refused with a notice that says what the file is,
    // and never called found and verified. Without a game the BIOS then runs
    // with an empty drive, as after any refused --disc.
    const struct {
        size_t bytes;
        const char *found;
    } cases[] = {{0, "The file is empty (0 bytes)."},
                 {1000, "The file holds only 1000 bytes, less than one 2048-byte sector."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(dir() / "short.bin", std::vector<uint8_t>(c.bytes, 0));
        const ProgramRun r = run("--disc " + (dir() / "short.bin").string());
        EXPECT_EQ(r.code, 0) << r.output;
        expect_in_order(r.output, {"Disc Image Not Found: ", c.found, "\n\nSelected path:\n", "bios_backend="});
        EXPECT_EQ(r.output.find("verified"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Disc Could Not Be Mounted"), std::string::npos) << r.output;
    }
}

TEST_F(PsxtovrelBootTest, ANetplayLaunchWithoutAVerifiedDiscIsRefused) {
    const ProgramRun r = run("--netplay");
    EXPECT_EQ(r.code, 1) << r.output;
    expect_in_order(r.output, {"psxtovrel: headless frontend enabled\n",
                               "psxtovrel: netplay refused \u2014 no verified disc TOC fingerprint"});
    EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
}

// Runs a program with stdout and stderr in `log`; returns its process id.
pid_t start_logged(const std::vector<std::string> &args, const std::string &log) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for one of the texts in the log; returns its index,
// -1 when none came.
int wait_for_line(const std::string &log, const std::vector<std::string> &texts, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = std::filesystem::exists(log) ? read_text(log) : std::string();
        for (size_t i = 0; i < texts.size(); i++)
            if (out.find(texts[i]) != std::string::npos) return int(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The exit status of a process sent SIGTERM, or -1 when it was still running
// `seconds` later (it is then killed).
int status_after(pid_t pid, int seconds) {
    for (int waited = 0; waited < seconds * 50; waited++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// SIGTERM to `program` ends its run in order: the stop's exit code and the
// run report in `folder`.
void expect_sigterm_ends_in_order(pid_t program, const std::string &log, const std::filesystem::path &folder) {
    kill(program, SIGTERM);
    const int status = status_after(program, 60);
    const std::string out = read_text(log);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "SIGTERM did not end the run: " << out;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << out;
    ASSERT_TRUE(std::filesystem::exists(folder / "psx_last_run_report.json")) << out;
    EXPECT_NE(read_text(folder / "psx_last_run_report.json").find("\"reason\": \"atexit\""), std::string::npos);
}

std::vector<std::filesystem::path> freeze_dumps_in(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> dumps;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(e.path());
    return dumps;
}

using PsxtovrelStopTest = DemoProgramTest;

// SIGTERM while the game runs ends it in order: the stop line's exit code,
// the memory cards written, and the run report in the working folder.
TEST_F(PsxtovrelStopTest, SigtermEndsTheGameWithTheRunReport) {
    const std::string log = (dir() / "out.txt").string();
    const pid_t pid = start_logged({own_program(), "--headless", "--memcard-dir", (dir() / "state").string(), "--game",
                                    demo_game_file("game.toml")},
                                   log);
    ASSERT_GT(pid, 0);
    // A headless run never ends by itself: wait until the guest runs.
    EXPECT_EQ(wait_for_line(log, {"executing from PC"}, 120), 0) << read_text(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_sigterm_ends_in_order(pid, log, dir());
    EXPECT_TRUE(std::filesystem::exists(dir() / "state" / "card1.mcd"));
}

// A windowed run whose player opened the save-state menu (F7, pressed on an X
// server and held, so the menu stays open) is paused on purpose: seconds of
// frames standing still write no freeze dump, and SIGTERM still ends the run
// in order from inside the menu, with its run report.
TEST_F(PsxtovrelStopTest, TheSaveStateMenuIsNoFreezeAndASigtermEndsIt) {
#ifndef PSX_PROBE_XTEST
    GTEST_SKIP() << "the probe is built without the X test extension (libxtst-dev)";
#endif
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    program_ = PSX_PROBE_PROGRAM;  // presses the key
    const XvfbServer x("1280x1024x24");
    ASSERT_TRUE(x.up()) << x.error();
    const std::string log = (dir() / "out.txt").string();
    // env execs the program: its pid is the program's, which the signal reaches.
    const std::vector<std::string> args = {"env",
                                           "DISPLAY=" + x.display(),
                                           "SDL_VIDEODRIVER=x11",
                                           "SDL_AUDIODRIVER=dummy",
                                           "PSX_TEST_KEY_PRESS=60:F7",
                                           own_program(),
                                           "--no-launcher",
                                           "--renderer",
                                           "software",
                                           "--memcard-dir",
                                           (dir() / "state").string(),
                                           "--game",
                                           demo_game_file("game.toml")};
    const pid_t pid = start_logged(args, log);
    ASSERT_GT(pid, 0);
    if (wait_for_line(log, {"test key F7 pressed at VBlank 60"}, 120) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "F7 not pressed: " << read_text(log);
    }
    // Longer than the heartbeat's window (about 2 s) and its 20 first ticks.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    expect_sigterm_ends_in_order(pid, log, dir());
    EXPECT_TRUE(freeze_dumps_in(dir()).empty()) << "a freeze dump while paused on purpose";
    ASSERT_TRUE(std::filesystem::exists(dir() / "psx_freeze_heartbeat.json"));
    EXPECT_NE(read_text(dir() / "psx_freeze_heartbeat.json").find("\"automatic_freeze_dumps\":0"), std::string::npos);
}

}  // namespace
}  // namespace psx_test
