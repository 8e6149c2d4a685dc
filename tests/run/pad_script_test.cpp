// Pad scripts for headless runs, and the demo steered through them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devices/sio/sio.h"
#include "runtime/bus/memory_storage.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"
#include "tools/psxtovrel_run/pad_script.h"

namespace {

using PadScriptTest = psx_test::TempDirTest;

TEST_F(PadScriptTest, ButtonsHoldFromTheirVblankUntilTheNextLine) {
    psx_test::write_text(dir() / "pads.txt", "# warm-up\n\n10 right+cross\n20 none   # let go\n30 start\n");
    PadScript s;
    std::string error;
    ASSERT_TRUE(pad_script_load((dir() / "pads.txt").string(), s, error)) << error;
    const struct {
        uint64_t vblank;
        uint16_t word;
    } cases[] = {{0, 0xFFFF},
                 {9, 0xFFFF},
                 {10, uint16_t(~0x4020)},
                 {19, uint16_t(~0x4020)},
                 {20, 0xFFFF},
                 {30, uint16_t(~0x0008)},
                 {1000, uint16_t(~0x0008)}};
    for (const auto &c : cases) EXPECT_EQ(pad_script_word_after(s, c.vblank), c.word) << c.vblank;
}

TEST_F(PadScriptTest, RefusesWrongLinesWithTheirNumber) {
    const char *bad[] = {"5 jump\n", "x right\n", "5\n",   "5 right left\n",
                         "-1 up\n",  "5 up+\n",   "0 up\n"};  // a VBlank named twice: which line holds would be a guess
    for (const char *text : bad) {
        psx_test::write_text(dir() / "pads.txt", std::string("0 none\n") + text);
        PadScript s;
        std::string error;
        EXPECT_FALSE(pad_script_load((dir() / "pads.txt").string(), s, error)) << text;
        EXPECT_NE(error.find("pads.txt:2:"), std::string::npos) << error;
    }
    PadScript s;
    std::string error;
    EXPECT_FALSE(pad_script_load((dir() / "missing.txt").string(), s, error));
    // A folder opens like a file and used to read as an empty script.
    EXPECT_FALSE(pad_script_load(dir().string(), s, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

int32_t guest_result(int index) {
    int32_t v;
    std::memcpy(&v, ram + 0x1F0004 + 4 * index, 4);
    return v;
}

// Two players: pad 2 moves a cube of its own (it starts at -350, 180), pad 1
// still moves the big one, and neither moves the other's.
TEST_F(PadScriptTest, EachPadMovesItsOwnCube) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    sio_connect_pad(1);
    const GuestRunFigures f = guest_runner_run(600, [](uint64_t) {
        const int32_t frame = guest_result(0);
        if (frame >= 30) guest_harness_stop();
        sio_set_pad_state_slot(0, frame >= 5 ? uint16_t(~0x0040) : 0xFFFF);  // pad 1: down
        sio_set_pad_state_slot(1, frame >= 5 ? uint16_t(~0x0080) : 0xFFFF);  // pad 2: left
    });
    sio_set_pad_connected(1, 0);
    EXPECT_LT(f.vblanks, 600u) << "the demo did not get to frame 30";
    EXPECT_EQ(guest_result(1), 0);
    EXPECT_NEAR(guest_result(2), 250, 20);
    EXPECT_EQ(guest_result(13), -500) << "pad 2's cube, stopped at the left edge";
    EXPECT_EQ(guest_result(14), 180);
}

TEST_F(PadScriptTest, DemoMovesTheCubeWithTheDpad) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    // Counted in the demo's frames, as its disc boot takes a while: right from
    // frame 5, then up from frame 15, 10 units a frame, until frame 30.
    const GuestRunFigures f = guest_runner_run(600, [](uint64_t) {
        const int32_t frame = guest_result(0);
        if (frame >= 30) guest_harness_stop();
        sio_set_pad_state(frame >= 15 ? uint16_t(~0x0010) : frame >= 5 ? uint16_t(~0x0020) : 0xFFFF);
    });
    EXPECT_LT(f.vblanks, 600u) << "the demo did not get to frame 30";
    EXPECT_NEAR(guest_result(1), 100, 20);
    EXPECT_NEAR(guest_result(2), -150, 20);
}

}  // namespace
