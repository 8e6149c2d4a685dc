// The main job: psxtovrel, built as the demo game's program, boots the game's
// disc from its game.toml; headless, its picture in the scene is the golden
// frame and its sound holds the tune, below full scale; in an offscreen window
// it presents and plays the tune.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tests/support/demo_tune.h"
#include "tools/psx_mkdisc/wav_file.h"

namespace psx_test {
namespace {

class PsxtovrelGameTest : public DemoProgramTest {
protected:
    // Ends at the golden picture's VBlank with the displayed picture and the sound written.
    ProgramRun run_to_golden(bool headless, const std::string &more_env = "") {
        program_ = PSX_PROBE_PROGRAM;  // writes the displayed picture
        return run("--game " + demo_game_file("game.toml"),
                   "PSX_STOP_VBLANK=" + std::to_string(kDemoGoldenVblank) + " PSX_TEST_DISPLAY_PNG=" + picture() +
                       " PSX_AUDIO_WAV=" + sound() + " " + more_env,
                   headless);
    }
    std::string picture() const { return (dir() / "frame.png").string(); }
    static std::string golden(const std::string &suffix = "") {
        return std::string(PSX_RUN_GOLDEN_DIR) + "/demo_frame_" + std::to_string(kDemoGoldenVblank) + suffix + ".png";
    }
    std::string sound() const { return (dir() / "sound.wav").string(); }
    void expect_golden_and_tune() {
        EXPECT_TRUE(read_file(picture()) == read_file(golden()))
            << "the program's picture at VBlank " << kDemoGoldenVblank << " is not the golden frame";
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
        // The recording the program writes (demo-out/audio.wav of scripts/run.sh)
        // never reaches the mix's clamp, the intro's XA music over the tune included.
        EXPECT_EQ(clamped_samples(wav.samples), 0) << "samples at the clamp in " << sound();
    }
};

TEST_F(PsxtovrelGameTest, HeadlessRunShowsTheGoldenFrameAndPlaysTheTune) {
    const ProgramRun r = run_to_golden(true);
    ASSERT_EQ(r.code, 0) << r.output;
    expect_golden_and_tune();
}

// English chosen (PSX_LANG): the game's shipped translation table turns its
// Japanese greeting and the line under it. Both reach the screen through one
// call that takes the two strings, and each shows its own translation, as
// the golden English frame shows.
TEST_F(PsxtovrelGameTest, WithEnglishTheGreetingIsDrawnTranslated) {
    const ProgramRun r = run_to_golden(true, "PSX_LANG=en");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("(lang=en apply=on)"), std::string::npos) << r.output;
    const std::string english = golden("_en");
    if (std::getenv("PSX_UPDATE_GOLDEN"))
        std::filesystem::copy_file(picture(), english, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(read_file(picture()) == read_file(english))
        << "the program's English picture at VBlank " << kDemoGoldenVblank
        << " is not the golden frame; PSX_UPDATE_GOLDEN=1 rewrites " << english;
    EXPECT_FALSE(read_file(english) == read_file(golden())) << "the English frame differs from the Japanese one";
}

// A window (paced, pads from the keyboard) takes a present shot and plays the tune.
TEST_F(PsxtovrelGameTest, OffscreenWindowRunPresentsAndPlaysTheTune) {
    const std::string shot = (dir() / "shot.png").string();
    const ProgramRun r =
        run("--game " + demo_game_file("game.toml"),
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=" + std::to_string(kDemoSceneVblank + 30) +
                " PSX_PRESENT_SHOT=" + shot + " PSX_AUDIO_WAV=" + sound(),
            false);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_GT(read_file(shot).size(), 1000u);
    expect_tune();
}

// The guest's progress does not depend on the window: at the golden VBlank a windowed
// run has run the same guest cycles and displays the golden frame, exactly
// with the software renderer and within the OpenGL rasterizer's differences
// (at most a fifth of the pixels more than two 5-bit steps apart) with its
// VRAM read back from the GPU.
TEST_F(PsxtovrelGameTest, AWindowedRunDisplaysWhatAHeadlessRunDisplaysAtTheSameVblank) {
    auto stop_line = [](const std::string &out) {
        std::smatch m;
        const std::regex line("stop after VBlank " + std::to_string(kDemoGoldenVblank) + " at guest cycle [0-9]+\n");
        return std::regex_search(out, m, line) ? m.str() : "";
    };
    const ProgramRun headless = run_to_golden(true);
    ASSERT_EQ(headless.code, 0) << headless.output;
    const std::string golden = PsxtovrelGameTest::golden();
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        const ProgramRun r =
            run(std::string("--renderer ") + renderer + " --game " + demo_game_file("game.toml"),
                "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=" + std::to_string(kDemoGoldenVblank) +
                    " PSX_TEST_DISPLAY_PNG=" + picture(),
                false);
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output.find("headless frontend"), std::string::npos);
        EXPECT_EQ(stop_line(r.output), stop_line(headless.output));
        if (std::string(renderer) == "software") {
            EXPECT_TRUE(read_file(picture()) == read_file(golden)) << "the window's picture is not the golden frame";
            continue;
        }
        ASSERT_NE(r.output.find("psxtovrel: GL GPU pipeline ready"), std::string::npos) << r.output;
        int w = 0, h = 0, gw = 0, gh = 0, n = 0;
        unsigned char *ours = stbi_load(picture().c_str(), &w, &h, &n, 3);
        unsigned char *want = stbi_load(golden.c_str(), &gw, &gh, &n, 3);
        ASSERT_TRUE(ours && want);
        ASSERT_EQ(w, gw);
        ASSERT_EQ(h, gh);
        int far = 0;
        for (int i = 0; i < w * h; i++) {
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs(ours[i * 3 + k] - want[i * 3 + k]));
            far += d > 16;
        }
        stbi_image_free(ours);
        stbi_image_free(want);
        EXPECT_LE(far, w * h / 5) << "the OpenGL window's picture is not the golden frame";
    }
}

TEST_F(PsxtovrelGameTest, AnUnwritableSoundFileFailsTheRun) {
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "PSX_STOP_VBLANK=5 PSX_AUDIO_WAV=" + (dir() / "no/such/folder/s.wav").string());
    EXPECT_EQ(r.code, 1) << r.output;
    // One line that names the file once.
    const std::string file = (dir() / "no/such/folder/s.wav").string();
    EXPECT_NE(r.output.find("psxtovrel: PSX_AUDIO_WAV: cannot create a temporary file beside " + file +
                            ": No such file or directory\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(file), r.output.rfind(file)) << r.output;
}

}  // namespace
}  // namespace psx_test
