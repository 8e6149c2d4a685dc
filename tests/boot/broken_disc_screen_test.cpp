// Discs that cannot start: our BIOS shows why on the screen (golden pictures
// in tests/boot/golden) and psxtovrel says it in one line on stderr, with the
// TTY copy off; psxtovrel-run copies every TTY line, psxtovrel on request.
#include <map>
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_test {
namespace {

// Each case describes a disc by its files and the one TTY line its failed boot has to give. The
// parameterized test picks a case by index, builds the disc in the test's directory, runs the
// probe program on it for 60 VBlanks and compares the TTY lines and the saved picture with what is
// expected. The last test boots the demo's working disc instead and checks which program copies
// the TTY. Both filter the output through tty_lines, so other log text does not matter.
struct BrokenDisc {
    const char *name;
    std::map<std::string, std::string> files;
    std::string line;  // the one "tty: " line
};

// The test parameter is an index into this list, so a new case also needs a higher end in the
// Range below and a golden picture under its name.
std::vector<BrokenDisc> broken_discs() {
    return {
        {"missing_boot_file",
         {{"SYSTEM.CNF", "BOOT = cdrom:\\MISSING.EXE;1\r\nTCB = 4\r\n"}},
         "tty: OPENBIOS boot: cdrom:\\MISSING.EXE;1: no such file on the disc"},
        {"malformed_system_cnf",
         {{"SYSTEM.CNF", "BOOT cdrom:\\GAME.EXE;1\r\nTCB = 4\r\n"}, {"GAME.EXE", "not run"}},
         "tty: OPENBIOS boot: SYSTEM.CNF has no usable BOOT line"},
        {"no_system_cnf",
         {{"README.TXT", "no program here\n"}},
         "tty: OPENBIOS boot: no SYSTEM.CNF and no PSX.EXE on the disc"},
    };
}

class BrokenDiscScreen : public ProgramTest, public ::testing::WithParamInterface<size_t> {
protected:
    std::string make_disc(const BrokenDisc &c) {
        const std::filesystem::path files = dir() / "files";
        std::filesystem::create_directories(files);
        for (const auto &[name, text] : c.files) write_text(files / name, text);
        DiscSpec spec;
        spec.source_dir = files;
        spec.out_dir = dir() / "disc";
        DiscResult disc;
        std::string error;
        EXPECT_TRUE(build_disc(spec, disc, error)) << error;
        return disc.cue.string();
    }
    // Keeps the lines that begin with the mark, without their newline: "tty: a\nx tty: b\ntty: c"
    // gives "tty: a" and "tty: c". A last line without a newline is taken to the end of the text.
    static std::vector<std::string> tty_lines(const std::string &output) {
        std::vector<std::string> lines;
        for (size_t at = output.find("tty: "); at != std::string::npos; at = output.find("tty: ", at + 1))
            if (at == 0 || output[at - 1] == '\n') lines.push_back(output.substr(at, output.find('\n', at) - at));
        return lines;
    }
};

TEST_P(BrokenDiscScreen, ShowsWhyAndSaysItInOneLine) {
    const BrokenDisc c = broken_discs()[GetParam()];
    const std::string cue = make_disc(c);
    const std::string picture = (dir() / "screen.png").string();
    // Has to be set before run(), which starts the program named here.
    program_ = PSX_PROBE_PROGRAM;  // writes the displayed picture
    const ProgramRun r = run("--renderer software --disc " + cue, "PSX_STOP_VBLANK=60 PSX_TEST_DISPLAY_PNG=" + picture);
    EXPECT_EQ(r.code, 0) << r.output;
    // The whole list is compared, so a second TTY line fails the test as much as a wrong one.
    EXPECT_EQ(tty_lines(r.output), std::vector<std::string>{c.line}) << r.output;
    const std::string golden = std::string(PSX_BOOT_GOLDEN_DIR) + "/" + c.name + ".png";
    // The files are compared byte for byte, so a PNG that encodes the same pixels differently also
    // fails.
    EXPECT_TRUE(read_file(picture) == read_file(golden)) << c.name << ": the screen is not " << golden;
}

// The end is exclusive: indexes 0, 1 and 2. The case names become test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Discs, BrokenDiscScreen, ::testing::Range<size_t>(0, 3),
                         [](const ::testing::TestParamInfo<size_t> &p) { return broken_discs()[p.param].name; });

// The guest's TTY on stderr: psxtovrel-run copies it by default, psxtovrel
// with PSX_TTY=1 (its shell call is skipped, so the BIOS greets no one).
TEST_F(BrokenDiscScreen, TheTtyIsCopiedByTheRunnerAndOnRequest) {
    if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    // The order of the redirections matters: stderr goes to the pipe first, then stdout is
    // dropped. The other way round both would be lost and no TTY line would arrive.
    const std::string runner = std::string(PSX_RUN_TOOL) + " --disc " + demo_disc() + " --vblanks 30 --out " +
                               (dir() / "out").string() + " 2>&1 >/dev/null";
    EXPECT_EQ(
        tty_lines(finish(popen(runner.c_str(), "r")).output),
        (std::vector<std::string>{"tty: PSXTOVREL OPEN KERNEL ready", "tty: OPENBIOS: booting cdrom:\\PSXT_001.01;1",
                                  "tty: PSXTOVREL DEMO starting"}));
    const std::string game = "--game " + demo_game_file("game.toml");
    // Without PSX_TTY not even the lines of a good boot are copied, so an empty list is expected.
    EXPECT_EQ(tty_lines(run(game, "PSX_STOP_VBLANK=30").output), std::vector<std::string>{});
    EXPECT_EQ(
        tty_lines(run(game, "PSX_STOP_VBLANK=30 PSX_TTY=1").output),
        (std::vector<std::string>{"tty: OPENBIOS: booting cdrom:\\PSXT_001.01;1", "tty: PSXTOVREL DEMO starting"}));
}

}  // namespace
}  // namespace psx_test
