// Frame blending: when it may be enabled, the history of captured frames,
// and the blended presents of linear and change-adaptive mode.
#include <cmath>

#include "frontend/frame/host_time.h"
#include "frontend/present/gl_presenter.h"
#include "tests/gl/gl_present_test_support.h"

namespace {

struct RateCase {
    double host, target, source;
    int enabled;
    double want_target;
};

// Sets blending and returns its log line.
std::string set_blending(int on, double host, double target, double source, int blend) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(on, host, target, source, blend);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(GlBlendRates, EnableRules) {
    const RateCase cases[] = {
        {144, 0, 59.94, 1, 144},  // target 0: the display refresh
        {60, 1200, 60, 0, 0},     // above 1000 presents a second
        {60, 0, 0.5, 0, 0},       // a source slower than one frame a second
        {144, 30, 60, 1, 60},     // never fewer presents than guest frames
        {60, 0, 1000.5, 0, 0},    // a source faster than 1000
        {60, NAN, 60, 1, 60},     // no target: the source rate
        {60, 0, NAN, 0, 0},
    };
    for (const RateCase &c : cases) {
        std::string log = set_blending(1, c.host, c.target, c.source, 0);
        int enabled = -1;
        double target = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled) << c.target << " from " << c.source;
        EXPECT_EQ(target, c.want_target) << c.target << " from " << c.source;
        EXPECT_NE(log.find(c.enabled ? "blending enabled" : "blending disabled"), std::string::npos) << log;
    }
    EXPECT_NE(set_blending(1, 144, 0, 59.94, 1)
                  .find("144.0 presents/s from 59.940 guest frames/s on the render thread (change-adaptive blend"),
              std::string::npos);
    EXPECT_NE(set_blending(0, 75, 0, 60, 0).find("disabled (host 75.0 Hz)"), std::string::npos);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "no context";
}

class GlBlendTest : public GlPresentTest {
protected:
    std::vector<uint32_t> shown;  // the centre pixel after each blended present

    void SetUp() override {
        GlPresentTest::SetUp();
        g_host.after_present = [this] { shown.push_back(pixel(32, 24)); };
    }
    // A VRAM frame of one colour at (0, 0), presented through the VRAM path.
    void frame(uint16_t word, int w = 320) {
        gb->fill_rect(0, 0, 320, 240, word);
        shown.clear();
        gl_renderer_present_vram(0, 0, w, 240, 0, 1);
    }
    uint64_t blended() {
        uint64_t n = 0;
        gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &n);
        return n;
    }
    int history() {
        int h = -1;
        gl_renderer_interpolation_diag(nullptr, nullptr, &h, nullptr, nullptr, nullptr);
        return h;
    }
};

// Red, then green: a change far above 0.20, so change-adaptive mode shows the
// previous frame below weight 0.5 and the current one from 0.5; linear mode
// mixes. A small change is mixed in both modes.
TEST_F(GlBlendTest, ChangeAdaptiveSwitchesAtTheMidpointLinearMixes) {
    ASSERT_TRUE(open_window(64, 48));
    g_host.weights = {0.45f, 0.55f};
    const uint16_t red = 0x001F, green = 0x03E0;
    for (int mode : {1, 0}) {
        set_blending(1, 144, 0, 60, mode);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
        frame(red);
        EXPECT_EQ(history(), 1);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], 0xFF0000u) << "the first frame alone";
        frame(green);
        EXPECT_EQ(history(), 2);
        ASSERT_EQ(shown.size(), 2u);
        if (mode == 1) {
            EXPECT_EQ(shown[0], 0xFF0000u) << "weight 0.45: still the previous frame";
            EXPECT_EQ(shown[1], 0x00FF00u) << "weight 0.55: the current frame";
        } else {
            EXPECT_NEAR((int)(shown[0] >> 16), 140, 2);  // 0.55 of 255
            EXPECT_NEAR((int)(shown[0] >> 8 & 0xFF), 115, 2);
            EXPECT_NEAR((int)(shown[1] >> 16), 115, 2);
        }
        // Grey 8 -> grey 10 of 31 changes by 0.065: mixed in both modes.
        frame(0x2108);
        frame(0x294A);
        ASSERT_EQ(shown.size(), 2u);
        double a = 8 * 255 / 31.0, b = 10 * 255 / 31.0;
        EXPECT_NEAR(shown[0] & 0xFF, a + 0.45 * (b - a), 1.5) << "mode " << mode;
        EXPECT_NEAR(shown[1] & 0xFF, a + 0.55 * (b - a), 1.5) << "mode " << mode;
        gl_renderer_invalidate_present();
    }
}

// A new displayed size empties the history: the next interval shows only the
// new frame. CPU presents, suspension and invalidation empty it too.
TEST_F(GlBlendTest, HistoryEmptiesOnSizeChangeSuspensionAndCpuPresents) {
    ASSERT_TRUE(open_window(64, 48));
    g_host.weights = {0.25f, 0.75f};
    set_blending(1, 120, 0, 60, 0);
    uint64_t blended_before = blended();
    frame(0x001F);
    frame(0x001F);
    EXPECT_EQ(history(), 2);
    frame(0x03E0, 256);
    EXPECT_EQ(history(), 1);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], 0x00FF00u) << "no red from the older size";
    EXPECT_EQ(blended() - blended_before, 6u);
    EXPECT_EQ(glr.pres.hold_kind, GL_HOLD_RECT);
    gl_renderer_present_blank();  // the hold picture follows every present...
    EXPECT_EQ(glr.pres.hold_kind, GL_HOLD_WINDOW);
    frame(0x03E0, 256);
    EXPECT_EQ(glr.pres.hold_kind, GL_HOLD_RECT) << "...and a blended one holds the captured rectangle";
    g_host.after_present = nullptr;
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(32, 24), 0x00FF00u) << "the held frame, letterboxed as it was presented";
    EXPECT_EQ(glr.pres.hold_kind, GL_HOLD_WINDOW) << "shown once, it is a window copy";
    g_host.after_present = [this] { shown.push_back(pixel(32, 24)); };

    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(history(), 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    blended_before = blended();
    frame(0x7C00, 256);
    EXPECT_EQ(shown.size(), 1u) << "suspended: one normal present";
    EXPECT_EQ(blended(), blended_before);
    EXPECT_EQ(history(), 0) << "and nothing captured";
    gl_renderer_set_interpolation_suspended(0);
    frame(0x7C00, 256);
    EXPECT_EQ(history(), 1);
    std::vector<uint32_t> px(4, 0xFF000000u);
    gl_renderer_present(px.data(), 2, 2, 0, 0, 0);
    EXPECT_EQ(history(), 0);
    frame(0x7C00, 256);
    gl_renderer_invalidate_present();
    EXPECT_EQ(history(), 0);
}

namespace {

// A clock that moves only when slept on, and a little at each look, so that
// the presenter's waits end without real time passing.
struct FakeClock {
    static constexpr uint64_t FREQ = 1000000;  // microseconds
    uint64_t now = 1;
    HostClock clock() {
        return HostClock{[](void *u) { return static_cast<FakeClock *>(u)->now += 1; }, [](void *) { return FREQ; },
                         [](void *u, uint32_t ms) { static_cast<FakeClock *>(u)->now += uint64_t(ms) * 1000; }, this};
    }
};

}  // namespace

// With the front end's schedule: 60 guest frames on a 144 Hz display give two
// blended presents in the first interval, at one and two present periods
// with weights 5/12 and 10/12, and the call returns at the interval's end.
// The cadence line comes once 5 s have passed with PSX_GL_INTERP_DIAG set.
TEST_F(GlBlendTest, ScheduleTimesThePresentsAndTheCadenceIsLogged) {
    FakeClock fake;
    HostClock clock = fake.clock();
    host_clock_set(&clock);
    GlPresentHost host = gl_presenter_host();
    static std::vector<uint64_t> s_marks;
    s_marks.clear();
    host.latency_mark = [](int mark) {
        if (mark == 3) s_marks.push_back(psx_host_ticks());
    };
    gl_renderer_set_present_host(&host);
    ASSERT_TRUE(open_window(64, 48));
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    set_blending(1, 144, 0, 60, 0);
    gb->fill_rect(0, 0, 320, 240, 0x001F);
    uint64_t start = fake.now;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const double interval = FakeClock::FREQ / 60.0, period = FakeClock::FREQ / 144.0;
    ASSERT_EQ(s_marks.size(), 2u);
    EXPECT_NEAR((double)(s_marks[0] - start), period, 50);
    EXPECT_NEAR((double)(s_marks[1] - start), 2 * period, 50);
    EXPECT_NEAR((double)(fake.now - start), interval, 50) << "the present owns the whole interval";

    fake.now += 6 * FakeClock::FREQ;
    gb->fill_rect(0, 0, 320, 240, 0x03E0);
    testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("psxtovrel: GL temporal-blend cadence: "), std::string::npos) << log;
    EXPECT_NE(log.find(" presents/s (single context)\n"), std::string::npos) << log;
    unsetenv("PSX_GL_INTERP_DIAG");
    host_clock_set(nullptr);
}
