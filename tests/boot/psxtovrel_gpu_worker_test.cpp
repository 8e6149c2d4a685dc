// The drawing worker changes nothing a run computes: the demo with the worker
// on and off, through its movie and scene with a save and a load, has the same
// RAM, VRAM and sound RAM at every VBlank and the same VRAM and display
// pictures at the stop, with the software renderer and with the OpenGL one
// (headless it has no pipeline: its software twin draws everything, on the
// worker when the switch is on).
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

constexpr uint64_t kStop = kDemoSceneVblank + 45;

class PsxtovrelGpuWorkerTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        program_ = PSX_PROBE_PROGRAM;
    }
    // Starts the demo with a renderer and the worker switched as asked; its
    // pictures go to files named after both, its savestates to a folder of
    // its own.
    FILE *start_demo(const std::string &renderer, const std::string &on) {
        const std::string name = renderer + "_worker" + on;
        return start("--renderer " + renderer + " --game " + demo_game_file("game.toml"),
                     "PSX_GPU_WORKER=" + on +
                         " PSX_TEST_VBLANK_DIGESTS=1 PSX_TEST_SAVE_VBLANK=" + std::to_string(kDemoSceneVblank + 10) +
                         " PSX_TEST_LOAD_VBLANK=" + std::to_string(kDemoSceneVblank + 25) + " PSX_STOP_VBLANK=" +
                         std::to_string(kStop) + " PSX_TEST_VRAM_PNG=" + (dir() / (name + "_vram.png")).string() +
                         " PSX_TEST_DISPLAY_PNG=" + (dir() / (name + "_display.png")).string(),
                     true, name);
    }
};

TEST_F(PsxtovrelGpuWorkerTest, TheDemoComputesAndDrawsTheSameWithTheWorkerOnAndOff) {
    for (const std::string renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        FILE *off_run = start_demo(renderer, "0");
        FILE *on_run = start_demo(renderer, "1");
        const ProgramRun off = finish(off_run), on = finish(on_run);
        ASSERT_EQ(off.code, 0) << off.output;
        ASSERT_EQ(on.code, 0) << on.output;
        EXPECT_EQ(off.output.find("drawing on a worker thread"), std::string::npos) << off.output;
        EXPECT_NE(on.output.find("psxtovrel: software drawing on a worker thread"), std::string::npos) << on.output;
        for (const ProgramRun *r : {&off, &on})
            EXPECT_NE(r->output.find("savestate: LOADED slot 0"), std::string::npos) << r->output;

        const std::vector<std::string> expected = vblank_digests(off.output);
        ASSERT_GE(expected.size(), size_t(kStop) - 1);
        EXPECT_EQ(vblank_digests(on.output), expected);
        for (const std::string picture : {"_vram.png", "_display.png"}) {
            const std::string a = read_text(dir() / (renderer + "_worker0" + picture));
            EXPECT_FALSE(a.empty()) << picture;
            EXPECT_TRUE(a == read_text(dir() / (renderer + "_worker1" + picture))) << picture << " differs";
        }
    }
}

}  // namespace
}  // namespace psx_test
