#pragma once
// Runs the psxtovrel program in the test's folder and keeps what it wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/demo_game.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"

namespace psx_test {

// stdout and stderr together, and the exit code.
using ProgramRun = CommandOutput;

class ProgramTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
#ifndef PSX_BOOT_HAS_BIOS
        GTEST_SKIP() << "built without the guest toolchain: no bundled BIOS";
#endif
    }
    // `env` is put before the command ("NAME=value ..."); the memory cards
    // (and the savestates) go to the folder `state` in the test's folder.
    ProgramRun run(const std::string &args, const std::string &env = "", bool headless = true) {
        return finish(start(args, env, headless));
    }
    // Starts the program without waiting (null when it cannot be started);
    // `finish` waits for it and collects what it wrote. Several runs can be
    // under way at once.
    FILE *start(const std::string &args, const std::string &env = "", bool headless = true,
                const std::string &state = "state") {
        // A windowed run would open the launcher and wait for a player: only
        // the tests of the launcher itself ask for it (by name: there is no
        // display to show it on).
        const char *mode = headless ? " --headless" : launcher_ ? " --launcher" : " --no-launcher";
        const std::string cmd =
            env + " " + own_program() + mode + " --memcard-dir " + (dir() / state).string() + " " + args + " 2>&1";
        return popen(cmd.c_str(), "r");
    }
    // The program as this test runs it: a link in a folder of the test's own
    // (one per program), unless the test already put it in its folder.
    std::string own_program() const {
        const std::filesystem::path program(program_);
        if (program.string().rfind(dir().string() + "/", 0) == 0) return program_;
        return program_copy(program, dir() / ("bin-" + program.filename().string()));
    }
    std::string program_ = PSX_PROGRAM;  // a test may run a variant of it
    bool launcher_ = false;              // windowed runs open the launcher
    static ProgramRun finish(FILE *p) { return finish_command(p); }
};

// Runs of the demo game: skipped where the build made no disc of it.
class DemoProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
};

// The digest lines the probe program prints at every VBlank
// (PSX_TEST_VBLANK_DIGESTS=1), in order.
inline std::vector<std::string> vblank_digests(const std::string &out) {
    static const std::regex line(
        "psxtovrel: test VBlank [0-9]+ at guest cycle [0-9]+ ram=[0-9a-f]+ vram=[0-9a-f]+ spu_ram=[0-9a-f]+");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

// Each line appears, in this order.
inline void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing (or out of order): " << line << "\n" << out;
        at = found + line.size();
    }
}

}  // namespace psx_test
