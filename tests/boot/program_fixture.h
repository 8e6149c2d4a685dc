#pragma once
// Runs the psxtovrel program in the test's folder and keeps what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace psx_test {

struct ProgramRun {
    int code = -1;
    std::string output;  // stdout and stderr together
};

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
        // the tests of the launcher itself keep it.
        const char *mode = headless ? " --headless" : launcher_ ? "" : " --no-launcher";
        const std::string cmd = env + " " + program_ + mode + " --memcard-dir " +
                                (dir() / state).string() + " " + args + " 2>&1";
        return popen(cmd.c_str(), "r");
    }
    std::string program_ = PSX_PROGRAM;  // a test may run a variant of it
    bool launcher_ = false;              // windowed runs open the launcher
    static ProgramRun finish(FILE *p) {
        ProgramRun r;
        if (!p)
            return r;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            r.output += buf;
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
};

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
