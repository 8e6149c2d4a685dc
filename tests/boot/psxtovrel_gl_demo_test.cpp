// The program with the OpenGL renderer on the offscreen video driver: its
// screenshot of the demo matches the software renderer's.
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

constexpr int kShotVblank = kDemoSceneVblank + 20;  // the demo draws its scene; a window's run is paced
constexpr int kDisplayW = 320, kDisplayH = 240;

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

class PsxtovrelGlDemoTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        if (IsSkipped()) return;
        // The demo's own folder.
        for (const char *name : {"demo.cue", "demo.bin", "PSXT_001.01"})
            write_file(dir() / name, read_file(demo_game_file(name)));
    }

    // Starts a windowed run that takes a screenshot. Nearest scaling on both
    // present paths, so that a comparison sees the renderers, not two
    // scalers; `video` adds [video] lines. Each run has its own game file,
    // memory card folder and picture, so that runs can overlap.
    FILE *start_shot(const std::string &name, const std::string &renderer, const std::string &video = "") {
        const std::filesystem::path game = dir() / ("game_" + name + ".toml");
        write_text(game, read_text(demo_game_file("game.toml")) + "\n[video]\nantialiasing = false\n" + video);
        return start("--renderer " + renderer + " --game " + game.string() + " --memcard-dir " +
                         (dir() / ("cards_" + name)).string(),
                     "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=" + std::to_string(kShotVblank) +
                         " PSX_PRESENT_SHOT=" + shot_path(name),
                     false);
    }
    std::string shot_path(const std::string &name) { return (dir() / (name + ".png")).string(); }

    Shot finish_shot(FILE *run, const std::string &name, std::string *log) {
        const ProgramRun r = finish(run);
        *log = r.output;
        Shot s;
        EXPECT_EQ(r.code, 0) << r.output;
        int n = 0;
        unsigned char *px = stbi_load(shot_path(name).c_str(), &s.w, &s.h, &n, 3);
        EXPECT_NE(px, nullptr) << name << ": " << r.output;
        if (px) s.rgb.assign(px, px + size_t(s.w) * s.h * 3);
        stbi_image_free(px);
        return s;
    }
};

struct Difference {
    int far = 0;       // displayed pixels more than two 5-bit steps apart in a channel
    int distinct = 0;  // colour changes along the rows of the second picture
};

// Each displayed pixel sampled at the centre of its block in both windows.
Difference compare(const Shot &a, const Shot &b) {
    Difference out;
    uint32_t last = ~0u;
    for (int sy = 0; sy < kDisplayH; sy++)
        for (int sx = 0; sx < kDisplayW; sx++) {
            const size_t x = size_t((sx + 0.5) * b.w / kDisplayW), y = size_t((sy + 0.5) * b.h / kDisplayH);
            const uint8_t *p = &a.rgb[(y * b.w + x) * 3], *q = &b.rgb[(y * b.w + x) * 3];
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs(p[k] - q[k]));
            out.far += d > 16;
            const uint32_t colour = uint32_t(q[0]) << 16 | q[1] << 8 | q[2];
            out.distinct += colour != last;
            last = colour;
        }
    return out;
}

// Budget: the software rasterizer is the oracle, as for single primitives.
// Far pixels come from edges, the texel choice on skewed mappings and
// gradients without dithering: 9.2-10.5% measured on llvmpipe at five
// VBlanks of the scene (3 to 66 after its start), so 15% leaves headroom.
TEST_F(PsxtovrelGlDemoTest, ScreenshotMatchesTheSoftwareRenderer) {
    std::string sw_log, gl_log;
    FILE *sw_run = start_shot("software", "software"), *gl_run = start_shot("opengl", "opengl");
    const Shot sw = finish_shot(sw_run, "software", &sw_log);
    const Shot gl = finish_shot(gl_run, "opengl", &gl_log);
    ASSERT_NE(gl_log.find("psxtovrel: GL GPU pipeline ready"), std::string::npos)
        << "the OpenGL presenter drew the picture:\n"
        << gl_log;
    ASSERT_FALSE(sw.rgb.empty());
    ASSERT_FALSE(gl.rgb.empty());
    ASSERT_EQ(gl.w, sw.w);
    ASSERT_EQ(gl.h, sw.h);
    ASSERT_EQ(gl.w * 3, gl.h * 4) << "a 4:3 window is filled by the picture";
    const Difference d = compare(sw, gl);
    std::printf("far pixels, software against OpenGL: %.1f%%\n", 100.0 * d.far / (kDisplayW * kDisplayH));
    EXPECT_GT(d.distinct, 5000) << "the OpenGL window shows the demo's scene";
    EXPECT_LE(d.far, kDisplayW * kDisplayH * 15 / 100);
}

// Supersampling draws the scene at four times the resolution; shown through
// nearest scaling in the same window it must be the scale-1 picture but for
// edges and texel choices: 5.1-12.1% measured at the same five VBlanks, so
// the budget is a fifth.
TEST_F(PsxtovrelGlDemoTest, ScaleFourMatchesScaleOneDownscaled) {
    std::string one_log, four_log;
    FILE *one_run = start_shot("scale1", "opengl"), *four_run = start_shot("scale4", "opengl", "supersampling = 4\n");
    const Shot one = finish_shot(one_run, "scale1", &one_log);
    const Shot four = finish_shot(four_run, "scale4", &four_log);
    ASSERT_NE(four_log.find("(internal scale 4x"), std::string::npos) << four_log;
    ASSERT_FALSE(one.rgb.empty());
    ASSERT_FALSE(four.rgb.empty());
    ASSERT_EQ(four.w, one.w);
    ASSERT_EQ(four.h, one.h);
    const Difference d = compare(one, four);
    std::printf("far pixels, OpenGL scale 1 against scale 4: %.1f%%\n", 100.0 * d.far / (kDisplayW * kDisplayH));
    EXPECT_GT(d.distinct, 5000) << "the scale-4 window shows the demo's scene";
    EXPECT_LE(d.far, kDisplayW * kDisplayH / 5);
}

}  // namespace
}  // namespace psx_test
