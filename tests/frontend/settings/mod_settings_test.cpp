// The mods' and tools' setters: what each accepts, what it stores and its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/present/adaptive_view.h"
#include "frontend/present/bezel_artwork.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "mods/runtime/mod_runtime.h"

namespace {

// Calls the setters offered to mods and checks the result (1 accepted, 0 refused), the globals
// they change and the line they print, on stdout for success and stderr for refusal. Calls go
// through run, which captures both streams around one setter. The settings are process-wide
// globals, so the fixture resets them before and after each test; within a test they carry over
// from call to call, and several checks rely on that. The last test covers frame hooks, scanlines
// and the FMV configuration query.
class ModSettings : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_config_reset();
        mod_settings_reset();
    }
    void TearDown() override {
        frontend_config_reset();
        mod_settings_reset();
        // The bezel path is cleared separately, so the artwork chosen by one test does not reach
        // the next.
        g_bezel_path.clear();
    }
    // Runs a setter; returns its result and its stdout and stderr lines.
    template <typename F>
    int run(F f, std::string *out, std::string *err) {
        // Both strings are replaced on each run, so a comparison sees only the lines of that one
        // call, and a silent setter leaves them empty.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = f();
        *out = testing::internal::GetCapturedStdout();
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(ModSettings, FixedAndAdaptiveAspects) {
    std::string out, err;
    // The accepted shapes run from 4:3 to 32:9, ends included. 33:9 is just too wide, 4:4 is
    // narrower than 4:3, and a zero on either side is refused.
    struct Case {
        unsigned num, den;
        int ok;
    } cases[] = {{16, 9, 1}, {32, 9, 1},  {4, 3, 1}, {21, 9, 1}, {33, 9, 0},
                 {4, 4, 0},  {100, 9, 0}, {0, 3, 0}, {16, 0, 0}};
    for (const Case &c : cases) {
        // Switched on before each case so that both outcomes show: an accepted fixed aspect turns
        // the adaptive view off, a refused one leaves it on.
        g_ws_adaptive_view = true;
        EXPECT_EQ(run([&] { return psx_mod_set_fixed_display_aspect(c.num, c.den); }, &out, &err), c.ok)
            << c.num << ":" << c.den;
        if (c.ok) {
            EXPECT_EQ(out, "psxtovrel: mod selected fixed display aspect " + std::to_string(c.num) + ":" +
                               std::to_string(c.den) + "\n");
            EXPECT_EQ(g_video_aspect_num, int(c.num));
            EXPECT_FALSE(g_ws_adaptive_view);
        } else {
            EXPECT_EQ(err, "psxtovrel: mod rejected invalid display aspect " + std::to_string(c.num) + ":" +
                               std::to_string(c.den) + "\n");
            EXPECT_TRUE(g_ws_adaptive_view);
        }
    }
    // The adaptive setter reports the current aspect as its initial one. The last aspect accepted
    // in the loop was 21:9, so 4:3 is put back first.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    EXPECT_EQ(run([] { return psx_mod_set_adaptive_display_aspect(21, 9); }, &out, &err), 1);
    EXPECT_EQ(out, "psxtovrel: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
    EXPECT_TRUE(g_ws_adaptive_view);
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    EXPECT_EQ(run([] { return psx_mod_set_adaptive_display_aspect(33, 9); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected invalid adaptive display aspect 33:9\n");
}

TEST_F(ModSettings, RatesAndInterpolation) {
    std::string out, err;
    EXPECT_EQ(run([] { return psx_mod_set_native_vblank_rate(60); }, &out, &err), 1);
    EXPECT_EQ(g_video_vsync, 1);  // 60 keeps vsync
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60);
    EXPECT_EQ(out, "psxtovrel: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n");
    EXPECT_EQ(run([] { return psx_mod_set_native_vblank_rate(120); }, &out, &err), 1);
    // Unlike 60, a rate of 120 turns vsync off; the guest period becomes 1000 / 120, about 8.33
    // ms.
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 120);
    // 59 is refused as too low, yet 0 is accepted below, because it means uncapped and not a very
    // slow rate.
    for (unsigned bad : {59u, 1001u}) {
        EXPECT_EQ(run([&] { return psx_mod_set_native_vblank_rate(bad); }, &out, &err), 0);
        EXPECT_EQ(err, "psxtovrel: mod rejected invalid native VBlank rate " + std::to_string(bad) + " FPS\n");
    }
    EXPECT_EQ(run([] { return psx_mod_set_native_vblank_rate(0); }, &out, &err), 1);
    // Uncapped is stored as a period of 0, so code that reads the period must not divide by it.
    EXPECT_EQ(g_frame_period_ms, 0);
    EXPECT_EQ(out, "psxtovrel: mod selected uncapped native guest VBlank pacing\n");

    // Both start at the opposite of what interpolation sets, so the checks below cannot pass on
    // leftover values.
    g_video_vsync = 1;
    g_video_renderer = 0;
    // 0 does not switch interpolation off: it selects the display's refresh rate as the target,
    // and the feature ends up enabled.
    EXPECT_EQ(run([] { return psx_mod_set_frame_interpolation(0); }, &out, &err), 1);
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_NE(out.find("display-refresh presentation-only temporal blending"), std::string::npos);
    EXPECT_EQ(run([] { return psx_mod_set_frame_interpolation(144); }, &out, &err), 1);
    EXPECT_EQ(g_frame_interpolation_fps, 144);
    EXPECT_EQ(run([] { return psx_mod_set_frame_interpolation(30); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected invalid interpolated frame rate 30 FPS\n");
    EXPECT_EQ(run([] { return psx_mod_set_frame_interpolation_blend(1); }, &out, &err), 1);
    EXPECT_EQ(out, "psxtovrel: frame-interpolation blend = motion-adaptive clarity\n");
    EXPECT_EQ(run([] { return psx_mod_set_frame_interpolation_blend(2); }, &out, &err), 0);
}

TEST_F(ModSettings, LoadingDiscAndControllers) {
    std::string out, err;
    // A divisor of 0 hands control to the instant budget, so 0 for both asks for nothing and is
    // refused.
    EXPECT_EQ(run([] { return psx_mod_set_disc_speed(0, 0); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected disc speed (divisor 0, instant budget 0)\n");
    EXPECT_EQ(run([] { return psx_mod_set_disc_speed(0, 256); }, &out, &err), 1);
    EXPECT_EQ(g_mod_disc_instant_rate, 256);
    // With a nonzero divisor the budget is not range-checked: 999 passes although 257 fails below,
    // and the instant rate is stored as -1.
    EXPECT_EQ(run([] { return psx_mod_set_disc_speed(2, 999); }, &out, &err), 1);
    EXPECT_EQ(g_mod_disc_speed_divisor, 2);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    EXPECT_EQ(run([] { return psx_mod_set_disc_speed(1025, 0); }, &out, &err), 0);
    EXPECT_EQ(run([] { return psx_mod_set_disc_speed(0, 257); }, &out, &err), 0);

    EXPECT_EQ(run([] { return psx_mod_set_load_acceleration(1024, 60); }, &out, &err), 1);
    // An accepted load acceleration is silent, unlike the setters that announce a selection.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
    EXPECT_EQ(run([] { return psx_mod_set_load_acceleration(1025, 6); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected load acceleration (multiplier 1025, release frames 6)\n");
    // The refused call asked for 6 release frames. The 60 from the accepted call must remain,
    // since a refusal stores nothing here.
    EXPECT_EQ(g_mod_load_release_frames, 60);

    // Players are indexed from 0, so 3 is the last accepted and 4 is refused; modes go up to 2.
    EXPECT_EQ(run([] { return psx_mod_set_controller_mode_override(3, 2); }, &out, &err), 1);
    EXPECT_EQ(g_mod_controller_mode_override[3], 2);
    EXPECT_EQ(run([] { return psx_mod_set_controller_mode_override(4, 1); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected controller-mode override (player 4, mode 1)\n");
    EXPECT_EQ(run([] { return psx_mod_set_controller_mode_override(0, 3); }, &out, &err), 0);

    // A lambda without captures converts to a plain function pointer, which can be compared with
    // the stored callback.
    PsxPadPolicyCallback policy = [](PsxPadPolicyRequest *) -> uint32_t { return 1; };
    EXPECT_EQ(run([&] { return psx_mod_set_controller_presentation_policy(1, policy, 2, 7); }, &out, &err), 1);
    // The 7 passed as the last argument is stored as 1: nonzero is reduced to a flag.
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2);
    EXPECT_EQ(g_mod_controller_policy[1].callback, policy);
    EXPECT_EQ(run([] { return psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected controller-presentation policy (player 1, initial mode 1)\n");

    EXPECT_EQ(run([] { return psx_mod_set_auto_skip_fmv(1); }, &out, &err), 1);
    EXPECT_EQ(out, "psxtovrel: mod enabled automatic FMV skipping\n");
    // This flag is strict: 2 is refused, where the capability flag above takes 7 as true.
    EXPECT_EQ(run([] { return psx_mod_set_auto_skip_fmv(2); }, &out, &err), 0);
    EXPECT_EQ(err, "psxtovrel: mod rejected invalid auto-skip-FMV value 2\n");
    EXPECT_EQ(run([] { return psx_mod_set_bezel_artwork(""); }, &out, &err), 0);
    // Starting from renderer 0 shows that accepting a bezel also moves the renderer to 1.
    g_video_renderer = 0;
    EXPECT_EQ(run([] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, &out, &err), 1);
    EXPECT_EQ(g_bezel_path, "art/bezel.png");
    EXPECT_EQ(g_video_renderer, 1);
}

// Kept at namespace scope so that the hooks below can append to it without capturing anything.
std::vector<int> g_hook_calls;

TEST_F(ModSettings, HooksScanlinesAndFmvConfig) {
    g_hook_calls.clear();
    mod_register_frame_hook([] { g_hook_calls.push_back(1); });
    // A null hook must be dropped at registration or skipped when run, or mod_run_frame_hooks
    // would call through a null pointer. The others keep their order of registration.
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook([] { g_hook_calls.push_back(2); });
    mod_run_frame_hooks();
    EXPECT_EQ(g_hook_calls, (std::vector<int>{1, 2}));

    // Nonzero is normalised: 5 is returned and stored as 1.
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    psx_video_set_scanlines(1, 0.25f);
    psx_video_set_scanlines(1, 2.0f);  // on, with the previous strength
    float strength = 0;
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 1);

    int enabled = -1, movie = -1;
    std::string path;
    // Each output is optional, and null ones are skipped. With no configuration path set, the text
    // is "(null)" and not an empty string.
    debug_get_fmv_config(&enabled, nullptr, &movie, nullptr, &path);
    EXPECT_EQ(path, "(null)");
    g_active_config_path = "/games/x/game.toml";
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_EQ(path, "/games/x/game.toml");
}

}  // namespace
