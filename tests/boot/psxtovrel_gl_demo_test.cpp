// The program with the OpenGL renderer on the offscreen video driver: its
// screenshot of the demo matches the software renderer's.
#include <stb/stb_image.h>

#include <algorithm>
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

class PsxtovrelGlDemoTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        // The demo's own folder, with nearest scaling on both present paths so
        // that the comparison sees the renderers, not two scalers.
        for (const char *name : {"demo.cue", "demo.bin", "PSXT_001.01"})
            write_file(dir() / name, read_file(demo_game_file(name)));
        write_text(dir() / "game.toml", read_text(demo_game_file("game.toml")) + "antialiasing = false\n");
    }

    // Starts a windowed run that takes a screenshot; each run has its own
    // memory card folder so that runs can overlap.
    FILE *start_shot(const std::string &renderer) {
        return start("--renderer " + renderer + " --game " + (dir() / "game.toml").string() + " --memcard-dir " +
                         (dir() / ("cards_" + renderer)).string(),
                     "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=" +
                         std::to_string(kShotVblank) + " PSX_PRESENT_SHOT=" + shot_path(renderer),
                     false);
    }
    std::string shot_path(const std::string &renderer) { return (dir() / (renderer + ".png")).string(); }

    Shot finish_shot(FILE *run, const std::string &renderer, std::string *log) {
        const ProgramRun r = finish(run);
        *log = r.output;
        Shot s;
        EXPECT_EQ(r.code, 0) << r.output;
        int n = 0;
        unsigned char *px = stbi_load(shot_path(renderer).c_str(), &s.w, &s.h, &n, 3);
        EXPECT_NE(px, nullptr) << renderer << ": " << r.output;
        if (px) s.rgb.assign(px, px + size_t(s.w) * s.h * 3);
        stbi_image_free(px);
        return s;
    }
};

// Budget: the software rasterizer is the oracle, as for single primitives.
// Each displayed pixel is sampled at the centre of its block in both
// windows; at most a fifth may be more than two 5-bit steps apart in a
// channel (edges, the texel choice on skewed mappings, gradients without
// dithering: about 15% on llvmpipe).
TEST_F(PsxtovrelGlDemoTest, ScreenshotMatchesTheSoftwareRenderer) {
    std::string sw_log, gl_log;
    FILE *sw_run = start_shot("software"), *gl_run = start_shot("opengl");
    const Shot sw = finish_shot(sw_run, "software", &sw_log);
    const Shot gl = finish_shot(gl_run, "opengl", &gl_log);
    ASSERT_NE(gl_log.find("psxtovrel: GL GPU pipeline ready"), std::string::npos)
        << "the OpenGL presenter drew the picture:\n" << gl_log;
    ASSERT_FALSE(sw.rgb.empty());
    ASSERT_FALSE(gl.rgb.empty());
    ASSERT_EQ(gl.w, sw.w);
    ASSERT_EQ(gl.h, sw.h);
    ASSERT_EQ(gl.w * 3, gl.h * 4) << "a 4:3 window is filled by the picture";
    int far = 0, distinct = 0;
    uint32_t last = ~0u;
    for (int sy = 0; sy < kDisplayH; sy++)
        for (int sx = 0; sx < kDisplayW; sx++) {
            const size_t x = size_t((sx + 0.5) * gl.w / kDisplayW), y = size_t((sy + 0.5) * gl.h / kDisplayH);
            const uint8_t *a = &sw.rgb[(y * gl.w + x) * 3], *b = &gl.rgb[(y * gl.w + x) * 3];
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs(a[k] - b[k]));
            far += d > 16;
            const uint32_t colour = uint32_t(b[0]) << 16 | b[1] << 8 | b[2];
            distinct += colour != last;
            last = colour;
        }
    EXPECT_GT(distinct, 5000) << "the OpenGL window shows the demo's scene";
    EXPECT_LE(far, kDisplayW * kDisplayH / 5);
}

}  // namespace
}  // namespace psx_test
