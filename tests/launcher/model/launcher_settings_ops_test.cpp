// The settings operations: cycles, toggles, deltas and labels over the
// model's working block, with the offers that gate them and the repairs of
// stored values outside their range.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"

namespace psx_test {
namespace {

using S = TovrelLauncherCSettings;
using M = LauncherModel;

class LauncherSettingsOpsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // Replaces the whole model, so nothing carries over from an earlier case, and attaches the psx
    // profile again. The old model is destroyed here, so a raw pointer taken from m before this
    // call must not be used afterwards; the tests call m.get() anew each time.
    void reset() {
        m = std::make_unique<M>();
        m->profile = &kSystemProfilePsx;
    }
    std::unique_ptr<M> m;
};

// One step of a cycle or toggle: the field before and after.
struct Step {
    // Appears only in failure messages, so several rows may share it.
    const char *what;
    void (*op)(M *);
    // A pointer to member lets one loop reach whichever field a row is about. Only int32_t fields
    // of the settings block fit in this table.
    int32_t S::*field;
    int32_t from, want;
    // Null means that the operation needs no offer. Such rows are skipped by the test that runs
    // with the offers off.
    bool M::*offer = nullptr;  // the offer the operation needs
};

// Besides normal steps and wraps, the rows start from stored values outside the list. Many act as
// if the value were first brought into range and then stepped: fullscreen -3 counts as 0 and goes
// to 1, supersampling 9 counts as 4 and wraps to 1, rewind depth 75 counts as 50 and goes to 100.
// Others land on a fixed value instead, such as interp fps 100, which becomes 90. A new row for a
// gated operation must name its offer, or the step will not happen.
const Step kSteps[] = {
    {"scale", launcher_model_cycle_scale, &S::window_scale, 1, 2},
    {"scale", launcher_model_cycle_scale, &S::window_scale, 5, 6},
    {"scale", launcher_model_cycle_scale, &S::window_scale, 6, 1},
    {"scale", launcher_model_cycle_scale, &S::window_scale, 0, 1},
    {"window size", launcher_model_cycle_window_size, &S::window_width, 960, 1280},
    {"window size", launcher_model_cycle_window_size, &S::window_width, 1920, 960},
    {"window size", launcher_model_cycle_window_size, &S::window_width, 1000, 1280},
    {"fullscreen", launcher_model_cycle_fullscreen, &S::fullscreen, 2, 0},
    {"fullscreen", launcher_model_cycle_fullscreen, &S::fullscreen, 9, 0},
    {"fullscreen", launcher_model_cycle_fullscreen, &S::fullscreen, -3, 1},
    {"widescreen", launcher_model_toggle_widescreen, &S::widescreen, 0, 1, &M::widescreen_offered},
    {"adaptive", launcher_model_toggle_adaptive_view, &S::adaptive_view, 1, 0, &M::adaptive_offered},
    {"integer scale", launcher_model_toggle_integer_scale, &S::integer_scale, 0, 1, &M::integer_scale_offered},
    {"hd pack", launcher_model_toggle_hdpack, &S::hdpack_enabled, 0, 1, &M::hdpack_offered},
    {"affine", launcher_model_toggle_affine_filter, &S::affine_filter, 0, 1, &M::affine_offered},
    {"renderer", launcher_model_toggle_renderer, &S::renderer, 0, 1},
    {"renderer", launcher_model_toggle_renderer, &S::renderer, 1, 0},
    {"renderer", launcher_model_toggle_renderer, &S::renderer, 5, 0},
    {"supersampling", launcher_model_cycle_supersampling, &S::supersampling, 1, 2},
    {"supersampling", launcher_model_cycle_supersampling, &S::supersampling, 4, 1},
    {"supersampling", launcher_model_cycle_supersampling, &S::supersampling, 0, 2},
    {"supersampling", launcher_model_cycle_supersampling, &S::supersampling, 9, 1},
    {"aa", launcher_model_cycle_aa, &S::antialiasing, 0, 2},
    {"aa", launcher_model_cycle_aa, &S::antialiasing, 8, 0},
    {"aa", launcher_model_cycle_aa, &S::antialiasing, 3, 0},
    {"texture filter", launcher_model_toggle_texture_filter, &S::texture_filter, 0, 1},
    {"fmv filter", launcher_model_cycle_fmv_filter, &S::fmv_filter, 4, 1, &M::fmv_filter_offered},
    {"fmv filter", launcher_model_cycle_fmv_filter, &S::fmv_filter, 2, 3, &M::fmv_filter_offered},
    {"fmv filter", launcher_model_cycle_fmv_filter, &S::fmv_filter, 0, 1, &M::fmv_filter_offered},
    {"perspective", launcher_model_toggle_perspective_texturing, &S::perspective_texturing, 1, 0},
    {"screen kind", launcher_model_cycle_screen_kind, &S::screen_kind, 3, 0},
    {"screen kind", launcher_model_cycle_screen_kind, &S::screen_kind, -2, 1},
    {"screen kind", launcher_model_cycle_screen_kind, &S::screen_kind, 40, 0},
    {"interp fps", launcher_model_cycle_interp_fps, &S::interp_fps, 0, 90},
    {"interp fps", launcher_model_cycle_interp_fps, &S::interp_fps, 240, 0},
    {"interp fps", launcher_model_cycle_interp_fps, &S::interp_fps, 100, 90},
    {"vsync", launcher_model_cycle_vsync, &S::vsync, 3, 1, &M::vsync_offered},
    {"vsync", launcher_model_cycle_vsync, &S::vsync, 0, 2, &M::vsync_offered},
    {"freq", launcher_model_cycle_freq, &S::sample_rate, 48000, 32040},
    {"freq", launcher_model_cycle_freq, &S::sample_rate, 32040, 32000},
    {"freq", launcher_model_cycle_freq, &S::sample_rate, 22050, 32000},
    {"spu hq", launcher_model_toggle_spu_hq, &S::spu_hq, 0, 1},
    {"rewind", launcher_model_toggle_rewind_enabled, &S::rewind_enabled, 0, 1, &M::rewind_offered},
    {"rewind depth", launcher_model_cycle_rewind_depth, &S::rewind_depth, 200, 50, &M::rewind_offered},
    {"rewind depth", launcher_model_cycle_rewind_depth, &S::rewind_depth, 75, 100, &M::rewind_offered},
    // Only the intervals the runtime keeps: 30 is never offered and any
    // other value becomes the 15 that init and the label use.
    {"rewind interval", launcher_model_cycle_rewind_interval, &S::rewind_interval, 12, 15, &M::rewind_offered},
    {"rewind interval", launcher_model_cycle_rewind_interval, &S::rewind_interval, 15, 1, &M::rewind_offered},
    {"rewind interval", launcher_model_cycle_rewind_interval, &S::rewind_interval, 30, 15, &M::rewind_offered},
    {"rewind interval", launcher_model_cycle_rewind_interval, &S::rewind_interval, 7, 15, &M::rewind_offered},
};

TEST_F(LauncherSettingsOpsTest, CyclesAndTogglesStepFromEveryValue) {
    for (const Step &c : kSteps) {
        // Each row gets a fresh model, since an offer or field left by the previous row could hide
        // a missing gate or a side effect.
        reset();
        if (c.offer) (*m).*c.offer = true;
        m->settings.*c.field = c.from;
        c.op(m.get());
        EXPECT_EQ(m->settings.*c.field, c.want) << c.what << " from " << c.from;
    }
}

TEST_F(LauncherSettingsOpsTest, AnOperationWhoseOfferIsOffChangesNothing) {
    for (const Step &c : kSteps) {
        // Rows without an offer would change their field here, so they say nothing about gating.
        if (!c.offer) continue;
        reset();
        m->settings.*c.field = c.from;
        // The whole settings block is compared, not just the row's field, so an operation that
        // leaves its own field alone but disturbs another one fails too.
        const S before = m->settings;
        c.op(m.get());
        EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0) << c.what;
    }
    // Offers that gate operations with arguments.
    m->settings.shader_path[0] = 'x';
    launcher_model_set_shader_path(m.get(), "crt.slangp");
    launcher_model_clear_shader_path(m.get());
    launcher_model_cycle_scaling_filter(m.get());
    EXPECT_STREQ(m->settings.shader_path, "x");
    EXPECT_EQ(m->settings.linear_filter, 0);
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 1), 0);  // the psx profile has no cells option
    EXPECT_EQ(m->settings.ws_cells, 0);
}

TEST_F(LauncherSettingsOpsTest, ANullModelIsAcceptedEverywhere) {
    // These operations return nothing, so for them the test passes simply by getting through the
    // calls. The functions with a result must return 0.
    for (const Step &c : kSteps) c.op(nullptr);
    launcher_model_volume_delta(nullptr, 5);
    launcher_model_set_view(nullptr, 1);
    launcher_model_open_config(nullptr, 3);
    launcher_model_set_audio_device(nullptr, "x");
    launcher_model_restore_defaults(nullptr);
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(nullptr), 0);
    EXPECT_EQ(launcher_model_toggle_fullscreen(nullptr), 0);
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
    // Only the model is null here; the second argument is a real settings block.
    launcher_model_commit(nullptr, &m->settings);
    // Labels of the zero block.
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
    // With no model the labels must still return printable text, and it has to match what zeroed
    // settings would show.
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    // A vsync of 0 reads as On. This agrees with the step table, where 0 moves on to 2, the value
    // labelled Off.
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_scale_label(nullptr), "1x");
    EXPECT_STREQ(launcher_model_language_label(nullptr), "");
}

// A label must show a stored value as its repaired equivalent rather than print it raw. Scale -2
// reads 1x, supersampling 12 reads 4x, rewind depth 75 reads 50 and a deadzone of 80 reads 50%.
TEST_F(LauncherSettingsOpsTest, Labels) {
    // The window heights follow from width and aspect with the fraction dropped: 1280 * 9 / 16 is
    // 720, 1280 * 9 / 21 is 548.57 and shows 548, and 1920 * 9 / 21 is 822.86 and shows 822. A
    // width of 0 counts as 960. An aspect of -1 counts as 4:3 and 9 as 21:9, the two ends of the
    // range.
    struct Case {
        const char *(*label)(const M *);
        // The lambdas capture nothing, which is what lets them convert to this plain function
        // pointer. One of them swaps the profile: screen kind 11 is Trinitron on psx, which has no
        // kinds of its own and uses the shared names, but Classic on gba, which has five.
        void (*set)(M &);
        const char *want;
    } cases[] = {
        {launcher_model_scale_label, [](M &x) { x.settings.window_scale = -2; }, "1x"},
        {launcher_model_scale_label, [](M &x) { x.settings.window_scale = 6; }, "6x"},
        {launcher_model_window_size_label, [](M &x) { x.settings.window_width = 1280, x.settings.aspect = 1; },
         "1280 \u00d7 720"},
        {launcher_model_window_size_label, [](M &x) { x.settings.window_width = 1280, x.settings.aspect = 2; },
         "1280 \u00d7 548"},
        {launcher_model_window_size_label, [](M &x) { x.settings.window_width = 0, x.settings.aspect = -1; },
         "960 \u00d7 720"},
        {launcher_model_window_size_label, [](M &x) { x.settings.window_width = 1920, x.settings.aspect = 9; },
         "1920 \u00d7 822"},
        {launcher_model_fullscreen_label, [](M &x) { x.settings.fullscreen = 7; }, "Exclusive"},
        {launcher_model_fullscreen_label, [](M &x) { x.settings.fullscreen = -1; }, "Off"},
        {launcher_model_aspect_label, [](M &x) { x.settings.aspect = 5; }, "21:9 (Ultrawide)"},
        {launcher_model_aspect_label, [](M &x) { x.settings.aspect = 0; }, "4:3 (Native)"},
        {launcher_model_display_layout_label, [](M &) {}, "Default"},
        {launcher_model_ws_cells_label, [](M &x) { x.settings.ws_cells = 0; }, "8 cells"},
        {launcher_model_ws_cells_label, [](M &x) { x.settings.ws_cells = 40; }, "16 cells"},
        {launcher_model_scaling_filter_label, [](M &x) { x.settings.linear_filter = 1; }, "Linear"},
        {launcher_model_scaling_filter_label, [](M &x) { x.settings.sharp_fractional = 1; }, "Sharp fractional"},
        {launcher_model_renderer_label, [](M &x) { x.settings.renderer = 0; }, "Software"},
        {launcher_model_renderer_label, [](M &x) { x.settings.renderer = 3; }, "OpenGL"},
        {launcher_model_supersampling_label, [](M &x) { x.settings.supersampling = 0; }, "1x"},
        {launcher_model_supersampling_label, [](M &x) { x.settings.supersampling = 3; }, "3x"},
        {launcher_model_supersampling_label, [](M &x) { x.settings.supersampling = 12; }, "4x"},
        {launcher_model_aa_label, [](M &x) { x.settings.antialiasing = 4; }, "4x"},
        {launcher_model_aa_label, [](M &x) { x.settings.antialiasing = 16; }, "On"},
        {launcher_model_texture_filter_label, [](M &x) { x.settings.texture_filter = 1; }, "Bilinear"},
        {launcher_model_fmv_filter_label, [](M &x) { x.settings.fmv_filter = 3; }, "Sharp"},
        {launcher_model_fmv_filter_label, [](M &x) { x.settings.fmv_filter = 9; }, "Bicubic"},
        {launcher_model_screen_kind_label, [](M &x) { x.settings.screen_kind = 1; }, "CRT"},
        {launcher_model_screen_kind_label, [](M &x) { x.settings.screen_kind = -4; }, "Raw"},
        {launcher_model_screen_kind_label, [](M &x) { x.settings.screen_kind = 11; }, "Trinitron"},
        {launcher_model_screen_kind_label, [](M &x) { x.profile = &kSystemProfileGba, x.settings.screen_kind = 11; },
         "Classic"},
        {launcher_model_interp_fps_label, [](M &x) { x.settings.interp_fps = 0; }, "Display refresh"},
        {launcher_model_interp_fps_label, [](M &x) { x.settings.interp_fps = 144; }, "144 fps"},
        {launcher_model_vsync_label, [](M &x) { x.settings.vsync = 3; }, "Adaptive"},
        {launcher_model_vsync_label, [](M &x) { x.settings.vsync = 2; }, "Off"},
        {launcher_model_freq_label, [](M &x) { x.settings.sample_rate = 44100; }, "44100 Hz"},
        {launcher_model_audio_device_label, [](M &) {}, "(system default)"},
        {launcher_model_rewind_depth_label, [](M &x) { x.settings.rewind_depth = 150; }, "150"},
        {launcher_model_rewind_depth_label, [](M &x) { x.settings.rewind_depth = 75; }, "50"},
        {launcher_model_rewind_interval_label, [](M &x) { x.settings.rewind_interval = 4; }, "4"},
        {launcher_model_rewind_interval_label, [](M &x) { x.settings.rewind_interval = 30; }, "15"},
        {launcher_model_deadzone_pct_label, [](M &x) { x.settings.deadzone[0] = 80; }, "50%"},
        {launcher_model_deadzone_pct_label, [](M &x) { x.settings.deadzone[0] = 15; }, "15%"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // Must come before set, which changes only the fields its case needs and relies on zeros
        // everywhere else.
        reset();
        cases[i].set(*m);
        EXPECT_STREQ(cases[i].label(m.get()), cases[i].want) << "case " << i;
    }
}

TEST_F(LauncherSettingsOpsTest, GameListsAndProfileLists) {
    // The model stores only the pointer to such a list, so the arrays are static and stay valid
    // for as long as it points at them.
    static const char *const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
    static const char *const kLanguages[] = {"English", "Deutsch"};
    static const char *const kLayouts[] = {"Side by side", "Stacked", "Single"};
    m->renderer_labels = kRenderers;
    m->renderer_count = 3;
    // With three names in the game's list, index 2 is the last and wraps to 0.
    m->settings.renderer = 2;
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0);
    m->settings.renderer = -7;
    launcher_model_toggle_renderer(m.get());
    // Only the lower bound is fixed: after a step from a negative value the result must be usable
    // as an index, whichever entry it is.
    EXPECT_GE(m->settings.renderer, 0);
    m->settings.renderer = 9;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");  // index clamped

    m->languages = kLanguages;
    m->language_count = 2;
    m->settings.language = 1;
    launcher_model_cycle_language(m.get());
    EXPECT_EQ(m->settings.language, 0);
    // Index 5 is past a list of two, so the label falls back to the last entry.
    m->settings.language = 5;
    EXPECT_STREQ(launcher_model_language_label(m.get()), "Deutsch");

    m->layout_labels = kLayouts;
    m->layout_count = 3;
    // A negative layout counts as 0 and then steps to 1. Further down, 2 wraps to 0 and a stored 8
    // is labelled as the last entry.
    m->settings.screen_layout = -4;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.screen_layout, 1);
    m->settings.screen_layout = 2;
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.screen_layout, 0);
    m->settings.screen_layout = 8;
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Single");

    // A profile renderer list of one name shows it for every value.
    m->renderer_labels = nullptr;
    // Pointer and count are cleared together, so that the count never promises entries that the
    // pointer does not have. The names can then come only from the profile.
    m->renderer_count = 0;
    m->profile = &kSystemProfileNes;
    m->settings.renderer = 1;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Accelerated");

    // Widescreen cells on the profile that has them: 0 counts as 8.
    m->profile = &kSystemProfileGenesis;
    m->settings.ws_cells = 0;
    // The result is held to 1..16: 8 + 2 gives 10, adding 100 stops at 16, and taking away 40
    // stops at 1.
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 2), 10);
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 100), 16);
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), -40), 1);
}

TEST_F(LauncherSettingsOpsTest, ScalingFilterShaderAndGeometry) {
    // Without this offer the cycle below would do nothing and all four labels would be the same.
    m->scaling_filter_offered = true;
    const char *seen[4];
    // The loop variable is a reference, so each pass fills a slot of seen. The label is read
    // before the press: seen[0] is the starting state and seen[3] the state after three presses.
    // The pointers are compared only after later label calls, so the label texts must not share a
    // buffer that gets overwritten.
    for (const char *&s : seen) {
        s = launcher_model_scaling_filter_label(m.get());
        launcher_model_cycle_scaling_filter(m.get());
    }
    EXPECT_STREQ(seen[0], "Nearest");
    EXPECT_STREQ(seen[1], "Linear");
    EXPECT_STREQ(seen[2], "Sharp fractional");
    EXPECT_STREQ(seen[3], "Nearest");
    // The fourth press has already moved past Nearest, so both fields are set by hand to start
    // from sharp alone.
    m->settings.linear_filter = 0;
    m->settings.sharp_fractional = 1;
    launcher_model_toggle_filter(m.get());  // linear on clears sharp
    EXPECT_EQ(m->settings.linear_filter, 1);
    EXPECT_EQ(m->settings.sharp_fractional, 0);

    m->shader_offered = true;
    // The renderer and mode word start at values other than those expected afterwards, so a call
    // that leaves them alone is noticed.
    m->settings.renderer = 0;
    m->settings.mode_word = 7;
    launcher_model_set_shader_path(m.get(), std::string(600, 'p').c_str());
    // A path of 600 characters is cut to 511, which leaves room for the terminator in a 512-byte
    // field.
    EXPECT_EQ(strlen(m->settings.shader_path), 511u);
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.mode_word, 2);
    // Set back to 0 so that a renderer switch caused by clearing the path would show. Only a
    // non-empty path is expected to move the renderer to 1.
    m->settings.renderer = 0;
    launcher_model_set_shader_path(m.get(), nullptr);  // empty: the renderer stays
    EXPECT_STREQ(m->settings.shader_path, "");
    EXPECT_EQ(m->settings.renderer, 0);

    // The toggles here return the new value, so 1 means that the option was switched on from its
    // zero start. With the correction on, it must be reported as inert at supersampling 1 but not
    // at 2.
    EXPECT_EQ(launcher_model_toggle_geometry_correction(m.get()), 1);
    m->settings.supersampling = 1;
    EXPECT_TRUE(launcher_model_geometry_correction_inert(m.get()));
    m->settings.supersampling = 2;
    EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));
    EXPECT_EQ(launcher_model_toggle_frame_interp(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_skip_fmv(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_turbo_loads(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_fullscreen(m.get()), 1);
    // The toggle has just two outcomes: 0 becomes 1, and any other mode tried here, such as 2,
    // goes back to 0.
    m->settings.fullscreen = 2;
    EXPECT_EQ(launcher_model_toggle_fullscreen(m.get()), 0);
}

// The view-mode button, pressed repeatedly from a starting state: the labels seen.
TEST_F(LauncherSettingsOpsTest, ViewModeCycles) {
    // Static storage lets the lambdas below use the array without capturing it, and keeps it alive
    // while the model points at it.
    static const char *const kAspects[] = {"4:3", "5:4", "16:9"};
    // In aspect_mask, bit n offers aspect n: 6 is bits 1 and 2, for 16:9 and 21:9, and 4 is 21:9
    // alone. Aspect 0 takes part even though its bit is clear. Adaptive comes last in the cycle,
    // after every aspect, and a stored adaptive flag without its offer is ignored.
    struct Case {
        const char *what;
        void (*set)(M &);
        std::vector<std::string> labels;
    } cases[] = {
        {"no offers", [](M &) {}, {"Native", "Native"}},
        {"widescreen only", [](M &x) { x.widescreen_offered = true; }, {"Native", "16:9 fixed", "Native"}},
        {"widescreen and adaptive",
         [](M &x) { x.widescreen_offered = x.adaptive_offered = true; },
         {"Native", "16:9 fixed", "Adaptive", "Native"}},
        {"adaptive only", [](M &x) { x.adaptive_offered = true; }, {"Native", "Adaptive", "Native"}},
        {"mask 16:9 and 21:9",
         [](M &x) { x.aspect_mask = 6; },
         {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "4:3 (Native)"}},
        {"mask 21:9 and adaptive",
         [](M &x) { x.aspect_mask = 4, x.adaptive_offered = true; },
         {"4:3 (Native)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
        {"game list", [](M &x) { x.aspect_labels = kAspects, x.aspect_count = 3; }, {"4:3", "5:4", "16:9", "4:3"}},
        {"game list and adaptive",
         [](M &x) { x.aspect_labels = kAspects, x.aspect_count = 3, x.adaptive_offered = true; },
         {"4:3", "5:4", "16:9", "Adaptive", "4:3"}},
        {"stored index out of the list",
         [](M &x) { x.aspect_labels = kAspects, x.aspect_count = 3, x.settings.aspect = 40; },
         {"16:9", "4:3"}},
        {"adaptive left set without its offer",
         [](M &x) { x.widescreen_offered = true, x.settings.adaptive_view = 1; },
         {"Native", "16:9 fixed", "Native"}},
    };
    for (const Case &c : cases) {
        reset();
        c.set(*m);
        std::vector<std::string> seen;
        // The label is read before each press, so the first entry is the starting state. A case
        // with four labels therefore checks the effect of three presses, and the result of the
        // final press goes unread.
        for (size_t i = 0; i < c.labels.size(); i++) {
            seen.emplace_back(launcher_model_view_mode_label(m.get()));
            launcher_model_cycle_view_mode(m.get());
        }
        EXPECT_EQ(seen, c.labels) << c.what;
    }
}

TEST_F(LauncherSettingsOpsTest, AspectCycles) {
    static const char *const kAspects[] = {"A", "B"};
    // These cases compare the stored numbers, not labels, so they show that an odd value stays put
    // until the first press. A stored 9 counts as 2, the last aspect, and wraps to 0; a stored -3
    // counts as 0 and steps to 1.
    struct Case {
        const char *what;
        void (*set)(M &);
        std::vector<int> values;  // the start, then after each press
    } cases[] = {
        {"no list, no mask: nothing", [](M &x) { x.settings.aspect = 1; }, {1, 1}},
        {"mask 16:9", [](M &x) { x.aspect_mask = 2; }, {0, 1, 0}},
        {"mask 21:9", [](M &x) { x.aspect_mask = 4; }, {0, 2, 0}},
        {"mask both from a stored 9", [](M &x) { x.aspect_mask = 6, x.settings.aspect = 9; }, {9, 0, 1, 2, 0}},
        {"list from -3",
         [](M &x) { x.aspect_labels = kAspects, x.aspect_count = 2, x.settings.aspect = -3; },
         {-3, 1, 0, 1}},
        {"adaptive in fullscreen holds",
         [](M &x) {
             // The mask would allow steps to 1 and 2, so an aspect that stays at 0 shows that
             // adaptive view in fullscreen blocks the cycle.
             x.aspect_mask = 6, x.adaptive_offered = true;
             x.settings.adaptive_view = 1, x.settings.fullscreen = 1;
         },
         {0, 0}},
    };
    for (const Case &c : cases) {
        reset();
        c.set(*m);
        // The starting value goes in first, which is why the loop begins at 1 and makes one press
        // fewer than there are values.
        std::vector<int> seen{m->settings.aspect};
        for (size_t i = 1; i < c.values.size(); i++) {
            launcher_model_cycle_aspect(m.get());
            seen.push_back(m->settings.aspect);
        }
        EXPECT_EQ(seen, c.values) << c.what;
    }
    // The model is still the one from the last case, with a mask of 6. Aspect 0 is offered without
    // a bit of its own, while 3 has no bit set and is refused.
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
}

TEST_F(LauncherSettingsOpsTest, VolumeDeadzoneTextsAndViews) {
    m->settings.volume = 95;
    launcher_model_volume_delta(m.get(), 10);
    EXPECT_EQ(m->settings.volume, 100);
    // An extreme delta must still end at the floor. From 100 the plain sum is -2147483547, which
    // fits in 32 bits, and the volume is then held at 0.
    launcher_model_volume_delta(m.get(), -2147483647);
    EXPECT_EQ(m->settings.volume, 0);

    // The deadzone moves up to the next multiple of 5 and returns to 0 after 50. So 13 gives 15
    // and 47 gives 50; -8 counts as 0 and gives 5, and 900 counts as 50 and gives 0.
    struct Dz {
        int from, want;
    } dz[] = {{47, 50}, {50, 0}, {0, 5}, {13, 15}, {-8, 5}, {900, 0}};
    for (const Dz &c : dz) {
        m->settings.deadzone[0] = c.from;
        // No row expects 33, so it shows which entries were written. Entries 0 and 1 must both
        // take the new value, and entry 2 must keep its 33.
        m->settings.deadzone[1] = 33;
        m->settings.deadzone[2] = 33;
        EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), c.want) << c.from;
        EXPECT_EQ(m->settings.deadzone[0], c.want);
        EXPECT_EQ(m->settings.deadzone[1], c.want);
        EXPECT_EQ(m->settings.deadzone[2], 33);
    }

    launcher_model_set_audio_device(m.get(), std::string(300, 'd').c_str());
    // The name is cut to 127 characters. Passing null afterwards clears it, and the label returns
    // to the system default text.
    EXPECT_EQ(strlen(launcher_model_audio_device_label(m.get())), 127u);
    launcher_model_set_audio_device(m.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    launcher_model_set_hdpack_dir(m.get(), std::string(700, 'h').c_str());
    EXPECT_EQ(strlen(m->settings.hdpack_dir), 511u);
    EXPECT_EQ(m->settings.ws_cells, 0);  // the next field is untouched

    // Views 0..6 exist; leaving the Netplay view forgets its lobby listing.
    for (int v : {5, 6, 1}) {
        launcher_model_set_view(m.get(), v);
        EXPECT_EQ(m->view, v);
    }
    launcher_model_set_view(m.get(), 7);
    launcher_model_set_view(m.get(), -1);
    EXPECT_EQ(m->view, 1);
    launcher_model_set_view(m.get(), 3);
    // Set by hand to stand for a listing already asked for. Choosing view 3 while in it must keep
    // the flag; only the move to view 0 clears it.
    m->lobby_list_requested = true;
    launcher_model_set_view(m.get(), 3);
    EXPECT_TRUE(m->lobby_list_requested);
    launcher_model_set_view(m.get(), 0);
    EXPECT_FALSE(m->lobby_list_requested);
    // Opens view 2 for a player index. 12 is too high and is held to 7.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->view, 2);
    EXPECT_EQ(m->player, 7);
}

TEST_F(LauncherSettingsOpsTest, SkipLauncherAndRestoreDefaults) {
    // Turning the option on takes two calls: the request only opens the dialog, and the setting
    // changes on confirm. Cancel closes the dialog and leaves the setting at 0.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_TRUE(m->skip_confirm_open);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_skip_cancel(m.get());
    EXPECT_FALSE(m->skip_confirm_open);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_FALSE(m->skip_confirm_open);
    launcher_model_request_skip_toggle(m.get());  // turning it off needs no confirmation
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_FALSE(m->skip_confirm_open);

    // Without a snapshot nothing opens and nothing is copied.
    m->settings.volume = 33;
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);
    launcher_model_request_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_confirm_open);
    // Called directly, without an open dialog, to show that the restore itself checks for a
    // snapshot and does not rely on the request having refused.
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 33);

    m->has_defaults = true;
    m->defaults.volume = 80;
    // 75 and 30 are deliberately values that the rewind cycles do not keep, so the restore has to
    // repair them as well as copy them.
    m->defaults.rewind_depth = 75;
    m->defaults.rewind_interval = 30;
    m->defaults.window_width = 1600;
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
    launcher_model_request_restore_defaults(m.get());
    EXPECT_TRUE(m->restore_confirm_open);
    launcher_model_cancel_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_confirm_open);
    // Cancelling must leave the working settings alone, so the volume still has the 33 set before
    // the snapshot existed.
    EXPECT_EQ(m->settings.volume, 33);
    launcher_model_request_restore_defaults(m.get());
    launcher_model_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_confirm_open);
    // Volume and width arrive exactly as stored in the snapshot. The two rewind values are
    // repaired on the way, 75 to 50 and 30 to 15, the same results that their labels give.
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(m->settings.window_width, 1600);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
}

}  // namespace
}  // namespace psx_test
