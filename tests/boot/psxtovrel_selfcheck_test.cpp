// psxtovrel with the determinism self-check on: an injected fault in the
// first replay's reference shows as the one cold mismatch in the middle of the
// span, and the window still passes because the warm replays agree; unscored
// priming replays come first, each announced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

// Adds nothing to DemoProgramTest: the subclass only gives these tests a suite name of their own,
// and setup and skipping stay with the base.
class PsxtovrelSelfcheckTest : public DemoProgramTest {};

// The environment sets no interval, priming count, rate or seed, so the "enabled" line expected
// below also pins their defaults. With prime=1, the four replays are one priming pass and the
// three counted ones.
TEST_F(PsxtovrelSelfcheckTest, InjectedFaultIsTheOneColdMismatchAndTheWindowPasses) {
    // One window from frame 900: the snapshot, 16 recorded frames, four replays.
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_FAULT=1 PSX_RB_SELFCHECK_MASH=1 "
                             "PSX_RB_SELFCHECK_SPAN=16 PSX_STOP_VBLANK=1000");
    ASSERT_EQ(r.code, 0) << r.output;
    // Entries that stop in mid-line leave the rest of that line open, as after "mash_edges=". The
    // fault at idx=8 of a span of 16 must give exactly cold 1/16, while warm stays 16/16. In the
    // escaped UTF-8 dash, the space after \x94 also ends the hex escape.
    expect_in_order(r.output,
                    {
                        "psxtovrel: selfcheck enabled interval=600 span=16 fault=1 prime=1 mash=1 rate=75 "
                        "seed=12648430\n",
                        "psxtovrel: selfcheck win#1 snap boundary=900 ",
                        "psxtovrel: selfcheck win#1 ambient-prime begin ",
                        "psxtovrel: selfcheck win#1 ambient-prime done \xE2\x80\x94 starting counted resims\n",
                        "psxtovrel: selfcheck win#1 replay#1 begin ",
                        "psxtovrel: selfcheck win#1 fault injected idx=8\n",
                        "psxtovrel: selfcheck win#1 replay#2 begin ",
                        " post_load MATCH parts=none ",
                        "psxtovrel: selfcheck win#1 COLD idx=8 parts=ram ",
                        "psxtovrel: selfcheck win#1 cold idx=8 gpr_diff n=0 (none)\n",
                        "psxtovrel: selfcheck win#1 replay#3 begin ",
                        "psxtovrel: selfcheck win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) "
                        "mismatched=1/16; restore-drift 0/16 (pass=0 fail=0) mash_edges=",
                    });
    // The inner find gives the start of the idx=8 line and the +1 steps past it, so the outer find
    // sees only later cold mismatches. An earlier one would show in the 1/16 count above. The
    // search is case-sensitive, so the "cold idx=8 gpr_diff" line does not count.
    EXPECT_EQ(r.output.find(" COLD idx=", r.output.find(" COLD idx=8 ") + 1), std::string::npos)
        << "only the injected fault differs";
    EXPECT_EQ(r.output.find(" DIVERGE "), std::string::npos) << r.output;
    // The capitals and spaces matter: the PASS line itself contains "fail=0".
    EXPECT_EQ(r.output.find(" FAIL "), std::string::npos) << r.output;
}

// Four passes give three "left" lines, 3 down to 1, and the last pass prints "done" instead. No
// fault is set, so cold mismatches must be 0/4.
TEST_F(PsxtovrelSelfcheckTest, PrimingReplaysAreAnnouncedBeforeTheCountedOnes) {
    struct Case {
        const char *prime;
        std::vector<std::string> lines;
    } cases[] = {
        {"0",
         {"psxtovrel: selfcheck win#1 snap boundary=900 ", "psxtovrel: selfcheck win#1 replay#1 begin ",
          "psxtovrel: selfcheck win#1 replay#2 begin ", "psxtovrel: selfcheck win#1 replay#3 begin ",
          "psxtovrel: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; "
          "restore-drift 0/4 "}},
        {"4",
         {"psxtovrel: selfcheck win#1 snap boundary=900 ", "psxtovrel: selfcheck win#1 ambient-prime begin ",
          "psxtovrel: selfcheck win#1 ambient-prime pass done (3 left)\n",
          "psxtovrel: selfcheck win#1 ambient-prime pass done (2 left)\n",
          "psxtovrel: selfcheck win#1 ambient-prime pass done (1 left)\n",
          "psxtovrel: selfcheck win#1 ambient-prime done \xE2\x80\x94 starting counted resims\n",
          "psxtovrel: selfcheck win#1 replay#1 begin ", "psxtovrel: selfcheck win#1 replay#3 begin ",
          "psxtovrel: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; "
          "restore-drift 0/4 "}},
    };
    // Seven replays are the 4 priming passes of the second case plus 3 counted ones.
    for (const Case &c : cases) {
        // A span of 4: the snapshot, 4 recorded frames, up to 7 replays of 4.
        const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                                 std::string("PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_SPAN=4 ") +
                                     "PSX_RB_SELFCHECK_PRIME=" + c.prime + " PSX_STOP_VBLANK=950");
        ASSERT_EQ(r.code, 0) << r.output;
        expect_in_order(r.output, c.lines);
        // An ordered list cannot show that a line is absent, so this checks that priming is
        // mentioned exactly when the count is not "0". The std::string makes the comparison one of
        // text, not of pointers.
        EXPECT_EQ(r.output.find("ambient-prime") == std::string::npos, std::string(c.prime) == "0") << c.prime;
    }
}

}  // namespace
}  // namespace psx_test
