// The program end to end: start-up, the boot in its order, the guest, and the
// failures that end a boot before the guest runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

struct RunResult {
    int code = -1;
    std::string output;  // stdout and stderr together
};

class PsxtovrelBootTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
#ifndef PSX_BOOT_HAS_BIOS
        GTEST_SKIP() << "built without the guest toolchain: no bundled BIOS";
#endif
    }
    // Headless, with the memory cards in the test's folder.
    RunResult run(const std::string &args, const std::string &env = "") {
        const std::string cmd = env + " " + PSX_PROGRAM + " --headless --memcard-dir " + (dir() / "state").string() +
                                " " + args + " 2>&1";
        RunResult r;
        FILE *p = popen(cmd.c_str(), "r");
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
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing (or out of order): " << line << "\n" << out;
        at = found + line.size();
    }
}

TEST_F(PsxtovrelBootTest, WithoutAGameOrDiscTheBiosBootsWithAnEmptyDrive) {
    const RunResult r = run("");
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

TEST_F(PsxtovrelBootTest, AnUnmountableDiscEndsTheBootWithOne) {
    // An empty image opens (it is only warned about) but holds no sector to mount.
    write_text(dir() / "empty.bin", "");
    const RunResult r = run("--disc " + (dir() / "empty.bin").string());
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive "
                            "could not mount it, so the game would boot with an empty drive.\n\nSelected:\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("If this is a .cue, check that every FILE line it names exists next to it"),
              std::string::npos);
    EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
}

}  // namespace
}  // namespace psx_test
