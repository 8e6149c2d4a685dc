// The main job: psxtovrel, built as the demo game's program, boots the game's
// disc from its game.toml; headless, its picture at VBlank 90 is the golden
// frame and its sound holds the tune; in an offscreen window it presents and
// plays the tune.
#include <gtest/gtest.h>

#include <string>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tests/support/demo_tune.h"
#include "tools/psx_mkdisc/wav_file.h"

namespace psx_test {
namespace {

class PsxtovrelGameTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    // Ends at VBlank 90 with the displayed picture and the sound written.
    ProgramRun run_to_golden(bool headless, const std::string &more_env = "") {
        return run("--game " + demo_game_file("game.toml"),
                   "PSX_TEST_STOP_VBLANK=90 PSX_TEST_DISPLAY_PNG=" + picture() + " PSX_TEST_AUDIO_WAV=" + sound() + " " +
                       more_env,
                   headless);
    }
    std::string picture() const { return (dir() / "frame.png").string(); }
    std::string sound() const { return (dir() / "sound.wav").string(); }
    void expect_golden_and_tune() {
        EXPECT_TRUE(read_file(picture()) == read_file(std::string(PSX_RUN_GOLDEN_DIR) + "/demo_frame_90.png"))
            << "the program's picture at VBlank 90 is not the golden frame";
        expect_tune();
    }
    void expect_tune() {
        PcmAudio wav;
        std::string error;
        ASSERT_TRUE(wav_read(sound(), wav, error)) << error;
        const DemoTuneStart tune = demo_tune_start(wav.samples);
        ASSERT_TRUE(tune.complete) << "no tune in " << wav.samples.size() / 2 << " frames";
        EXPECT_GT(tune.rms, 1000.0);
        EXPECT_NEAR(tune.loudest_hz, kDemoTuneFirstNoteHz, 8.0);
    }
};

TEST_F(PsxtovrelGameTest, HeadlessRunShowsTheGoldenFrameAndPlaysTheTune) {
    const ProgramRun r = run_to_golden(true);
    ASSERT_EQ(r.code, 0) << r.output;
    expect_golden_and_tune();
}

// A window (paced, pads from the keyboard) takes a present shot and plays the tune.
TEST_F(PsxtovrelGameTest, OffscreenWindowRunPresentsAndPlaysTheTune) {
    const std::string shot = (dir() / "shot.png").string();
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_TEST_STOP_VBLANK=120 "
                             "PSX_TEST_PRESENT_SHOT=" + shot + " PSX_TEST_AUDIO_WAV=" + sound(),
                             false);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_GT(read_file(shot).size(), 1000u);
    expect_tune();
}

TEST_F(PsxtovrelGameTest, AnUnwritableSoundFileFailsTheRun) {
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "PSX_TEST_STOP_VBLANK=5 PSX_TEST_AUDIO_WAV=" + (dir() / "no/such/folder/s.wav").string());
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("PSX_TEST_AUDIO_WAV: cannot write"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace psx_test
