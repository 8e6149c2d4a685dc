// The program end to end: start-up, the boot in its order, the guest, and the
// failures that end a boot before the guest runs.
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"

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

TEST_F(PsxtovrelBootTest, AnUnmountableDiscEndsTheBootWithOne) {
    // An empty image, or one shorter than a sector, opens (it is only warned
    // about) but holds no sector to mount.
    for (const size_t bytes : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(bytes);
        write_file(dir() / "short.bin", std::vector<uint8_t>(bytes, 0));
        const ProgramRun r = run("--disc " + (dir() / "short.bin").string());
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM "
                                "drive could not mount it, so the game would boot with an empty drive.\n\nSelected:\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("If this is a .cue, check that every FILE line it names exists next to it"),
                  std::string::npos);
        EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
    }
}

TEST_F(PsxtovrelBootTest, ANetplayLaunchWithoutAVerifiedDiscIsRefused) {
    const ProgramRun r = run("--netplay");
    EXPECT_EQ(r.code, 1) << r.output;
    expect_in_order(r.output, {"psxtovrel: headless frontend enabled\n",
                               "psxtovrel: netplay refused \u2014 no verified disc TOC fingerprint"});
    EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
}

}  // namespace
}  // namespace psx_test
