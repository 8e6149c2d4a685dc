// The Settings page drawn in a headless Dear ImGui context (font atlas built,
// display size set, no renderer): the page's column rules, the Display
// panel's rows over capabilities and settings, the shared helpers (left
// elision, the stepper, binding texts) and the shader preset scan.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/views/launcher_settings_view.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_shader_presets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// Measures in the current Dear ImGui font, so a HeadlessUi must be alive and a frame must have
// begun before the call.
float text_width(const char *s) { return ImGui::CalcTextSize(s).x; }

TEST(LauncherSettingsWidgetsTest, ElideLeft) {
    HeadlessUi ui;
    // The empty frame makes a font current; the case table below already measures text in its
    // initialisers.
    ui.frame([] {});
    const std::string ellipsis = "\xE2\x80\xA6";
    const char *path = "/home/player/games/hires";
    struct Case {
        const char *what;
        float width;
        std::string want;
    } cases[] = {
        {"fits", text_width(path), path},
        {"one pixel too narrow", text_width(path) - 1, ellipsis + "ome/player/games/hires"},
        {"narrower than the ellipsis", text_width(ellipsis.c_str()) - 1, ellipsis},
        {"zero", 0, ellipsis},
    };
    for (const Case &c : cases) {
        char out[64];
        elide_left(path, c.width, out, sizeof out);
        EXPECT_EQ(out, c.want) << c.what;
        // The ellipsis is the shortest result for a text that does not fit. At width 0 it is still
        // drawn, so the bound is the larger of the asked width and the ellipsis's own.
        EXPECT_LE(text_width(out), std::max(c.width, text_width(ellipsis.c_str()))) << c.what;
    }
    // The result is cut to the output's size; the empty text stays empty.
    char small[6];
    // The width fits the whole path here, so the cut comes from the buffer alone: six bytes hold
    // "/home" and its terminator.
    elide_left(path, text_width(path), small, sizeof small);
    EXPECT_STREQ(small, "/home");
    char out[8];
    elide_left(nullptr, 10, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(LauncherSettingsWidgetsTest, PadLabels) {
    // The codes fall into ranges. Buttons count from 1, so 1 is "a" and a number past the known
    // names reads "button". Axes start at 100 with two codes per axis, the odd one for the
    // positive direction: 109 is 100 + 2 * 4 + 1, axis 4 going up. From 1000 on, the rest is a bit
    // mask in which bit n stands for button code n + 1: 1003 has bits 0 and 1, "a + b", and bits 4
    // and 9 give codes 5 and 10, "select + l1". An empty mask is unbound, like 0 and negative
    // codes.
    struct Case {
        int code;
        const char *want;
    } cases[] = {
        {0, "(unbound)"}, {-7, "(unbound)"},   {1, "a"},        {2, "b"},
        {5, "select"},    {8, "l3"},           {9, "r3"},       {10, "l1"},
        {11, "r1"},       {7, "start"},        {12, "dpup"},    {22, "button"},
        {100, "leftx-"},  {101, "leftx+"},     {103, "lefty+"}, {109, "lefttrigger+"},
        {999, "axis+"},   {1000, "(unbound)"}, {1003, "a + b"}, {1000 + (1 << 4) + (1 << 9), "select + l1"},
    };
    for (const Case &c : cases) {
        char out[48];
        settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    // Many buttons overflow a small output: cut, never overrun.
    char out[8];
    // 0x7FFF sets fifteen button bits. Eight bytes leave seven characters before the terminator,
    // which ends the text right after the second plus sign.
    settings_pad_label(1000 + 0x7FFF, out, sizeof out);
    EXPECT_STREQ(out, "a + b +");
}

TEST(LauncherSettingsWidgetsTest, StepperReportsOnlyItsClicks) {
    HeadlessUi ui;
    // The offsets follow the stepper's layout: a 32 pixel button, a gap of 6, a 58 pixel value, a
    // gap of 6, then the second button. 16 is the middle of the minus button, 118 the middle of
    // the plus button, and 60 lies inside the value, which spans 38 to 96. A change to these sizes
    // in the widget must be followed here.
    struct Case {
        const char *what;
        float dx;  // from the stepper's start; < 0: no click
        int want;
    } cases[] = {{"minus", 16, -5}, {"plus", 32 + 6 + 58 + 6 + 16, 5}, {"the value", 60, 0}, {"no click", -1, 0}};
    for (const Case &c : cases) {
        int step = 0;
        const auto body = [&] { stepper("vol", 40, "%", &step); };
        // Dear ImGui finds the window under the mouse from windows already drawn, so the stepper
        // is shown once before the click.
        ui.frame(body);
        if (c.dx >= 0) ui.click(body, ImVec2(ui.start().x + c.dx, ui.start().y + 15));
        EXPECT_EQ(step, c.want) << c.what;
    }
}

// --- The Display panel's rows, checked on what a drawn frame showed ---

struct Flags {
    // The tables below fill these by position and leave out trailing ones, which are then false:
    // seven times false and one true offers interpolation alone. Adding a flag anywhere but at the
    // end shifts the existing cases.
    bool window_size, renderer, supersampling, aa, texture, fmv, screen, interp, rewind, vsync, skip, persp;
};
// Interpolation and skipping FMVs are the two flags left off, so the rows "fi", "target" and
// "skip" are absent from the lists that use this constant.
constexpr Flags kThisGame = {true, true, true, true, true, true, true, false, true, true, false, true};

// Builds a model that offers what the flags say, with settings under which the dependent rows are
// enabled: OpenGL, antialiasing on, rewind on. A case then changes the one setting it is about,
// and what differs in its row list comes from that change.
std::unique_ptr<LauncherModel> model_with(const Flags &f) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->window_size_offered = f.window_size;
    m->renderer_offered = f.renderer;
    m->supersampling_offered = f.supersampling;
    m->aa_offered = f.aa;
    m->texture_filter_offered = f.texture;
    m->fmv_filter_offered = f.fmv;
    m->screen_kind_offered = f.screen;
    m->frame_interp_offered = f.interp;
    m->rewind_offered = f.rewind;
    m->vsync_offered = f.vsync;
    m->skip_fmv_offered = f.skip;
    m->perspective_offered = f.persp;
    m->settings.renderer = 1;
    m->settings.antialiasing = 2;
    m->settings.rewind_enabled = 1;
    m->settings.fmv_filter = 3;
    return m;
}

// Draws the panel once in a context of its own and turns the row states into one line of text.
// Hidden rows are left out and disabled ones get "(off)". The names come in row number order, so
// the text tells which rows were shown but not where they stood on the page.
std::string drawn_rows(LauncherModel *m) {
    HeadlessUi ui;
    const LauncherTheme th = launcher_theme_for("psx");
    ui.frame([&] { draw_display_controls(m, th); });
    // Looked up by row number: a row added or moved in the panel needs its name at the same index,
    // since the loop below reads kDispRowCount entries.
    static const char *const kNames[kDispRowCount] = {"size",   "scale",   "int",     "renderer", "ss",       "full",
                                                      "layout", "scaling", "texture", "linear",   "aa",       "fmv",
                                                      "affine", "shader",  "persp",   "screen",   "fi",       "target",
                                                      "vsync",  "skip",    "rewind",  "buffer",   "interval", "hd"};
    std::string out;
    // This is what the frame above recorded, so it has to be read after drawing.
    const DisplayRowState *rows = display_rows_drawn();
    for (int i = 0; i < kDispRowCount; i++) {
        // The rule function and the drawing must agree on the row; otherwise code that asks the
        // rule would act on a row the page shows differently.
        EXPECT_EQ(rows[i], display_row_state(m, i)) << kNames[i];
        if (rows[i] != kRowHidden)
            out += std::string(out.empty() ? "" : " ") + kNames[i] + (rows[i] == kRowDisabled ? "(off)" : "");
    }
    return out;
}

TEST(LauncherDisplayPanelTest, RowsByCapabilityAndSetting) {
    struct Case {
        const char *what;
        Flags flags;
        // Runs on the finished model, after the flags and base settings; null keeps both as they
        // are.
        std::function<void(LauncherModel &)> setup;
        const char *want;
    } cases[] = {
        {"this game", kThisGame, nullptr,
         "size renderer ss full texture aa fmv persp screen vsync rewind buffer interval"},
        {"antialiasing off: FMV filtering disabled", kThisGame, [](LauncherModel &m) { m.settings.antialiasing = 0; },
         "size renderer ss full texture aa fmv(off) persp screen vsync rewind buffer interval"},
        {"rewind off: its two rows disabled", kThisGame, [](LauncherModel &m) { m.settings.rewind_enabled = 0; },
         "size renderer ss full texture aa fmv persp screen vsync rewind buffer(off) interval(off)"},
        {"interpolation offered, software renderer",
         {false, false, false, false, false, false, false, true},
         [](LauncherModel &m) { m.settings.renderer = 0, m.settings.frame_interpolation = 1; },
         "scale full linear"},
        {"interpolation offered, on, OpenGL",
         {false, false, false, false, false, false, false, true},
         [](LauncherModel &m) { m.settings.frame_interpolation = 1; },
         "scale full linear fi target"},
        {"interpolation offered, off",
         {false, false, false, false, false, false, false, true},
         nullptr,
         "scale full linear fi"},
        {"nothing offered: the short layout", {}, nullptr, "scale full linear"},
        {"short layout with its extras",
         {},
         [](LauncherModel &m) {
             // Flags has no member for these, so they are set on the model itself. The layout row
             // appears here with two layouts to choose from.
             m.scaling_filter_offered = m.integer_scale_offered = m.affine_offered = m.hdpack_offered = true;
             m.layout_count = 2;
         },
         "scale int full layout scaling affine hd"},
        {"skip FMVs and frame interpolation rows",
         {false, true, false, false, false, false, false, true, false, false, true, false},
         nullptr,
         "scale renderer full linear fi skip"},
    };
    for (const Case &c : cases) {
        auto m = model_with(c.flags);
        // Calling an empty std::function throws, so cases without a setup are passed over.
        if (c.setup) c.setup(*m);
        EXPECT_EQ(drawn_rows(m.get()), c.want) << c.what;
    }
}

TEST(LauncherDisplayPanelTest, FmvFilteringShowsNearestWhileAntialiasingIsOff) {
    auto m = model_with(kThisGame);
    m->settings.antialiasing = 0;
    // The stored filter is 3 at this point, yet the text says "Nearest": the label follows what is
    // in effect while antialiasing is off.
    EXPECT_STREQ(display_fmv_text(m.get()), "Nearest");
    launcher_model_cycle_fmv_filter(m.get());  // a click on the disabled button never reaches the model
    // Set again because the direct call above works on this same setting; the checks below need it
    // to start from 3.
    m->settings.fmv_filter = 3;
    m->settings.antialiasing = 4;
    EXPECT_STREQ(display_fmv_text(m.get()), "Sharp") << "the setting's own label again, unchanged";
    EXPECT_EQ(m->settings.fmv_filter, 3);
}

// --- The page's columns ---

const char *const kPsxList[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
// The lists end at the null pointer, not at a count.
const char *const kNoAudio[] = {"video", "system", "hotkeys", nullptr};
const char *const kNoVideo[] = {"audio", "system", "hotkeys", nullptr};
// The unknown and the empty id stand before "hotkeys" on purpose: the panel after them must still
// be drawn, so neither may end the list.
const char *const kUnknownId[] = {"video", "audio", "nonsense", "", "hotkeys", nullptr};

struct Placed {
    std::string id;
    char column;  // 'L' left, 'R' right, 'F' full width (all relative to the page)
};

// Draws the page for a copy of the PSX profile in which the id and the panel list are replaced,
// then writes the panels' places as text such as "video:L audio:R / system:R". Differences between
// two results therefore come from the id, the list or the BIOS choice.
std::string placements(const char *profile_id, const char *const *list, bool bios) {
    // The model keeps a pointer to this local copy, so it has to live until the last frame is
    // drawn.
    SystemProfile profile = kSystemProfilePsx;
    profile.id = profile_id;
    profile.settings_panels = list;
    LauncherModel m{};
    m.profile = &profile;
    m.bios_selectable = bios;
    m.window_size_offered = m.renderer_offered = true;
    const LauncherTheme th = launcher_theme_for("psx");
    HeadlessUi ui(1016, 900);
    // Children sized to their content settle after a frame.
    for (int i = 0; i < 3; i++) ui.frame([&] { draw_settings(&m, th); });
    // 1016 pixels less 8 of padding on both sides leaves a page of 1000.
    const float page_w = ImGui::GetIO().DisplaySize.x - 2 * 8;  // the window's padding
    // Two columns share the page with one gap between them, so the right column starts at the
    // page's left edge plus one column and the gap.
    const float col_w = (page_w - th.space_md) / 2;
    std::string out;
    float last_y = -1;
    for (const SettingsPlacement &p : settings_placements_drawn()) {
        // Stays '?' when width and position match none of the three places, so a misplaced panel
        // shows up in the failure text. The comparisons allow 1.5 pixels for rounding.
        char col = '?';
        if (std::abs(p.width - page_w) < 1.5f && std::abs(p.x - ui.start().x) < 1.5f)
            col = 'F';
        else if (std::abs(p.width - col_w) < 1.5f && std::abs(p.x - ui.start().x) < 1.5f)
            col = 'L';
        else if (std::abs(p.width - col_w) < 1.5f && std::abs(p.x - (ui.start().x + col_w + th.space_md)) < 1.5f)
            col = 'R';
        // Compared with the lowest start so far. Audio beside video starts at the same height and
        // gets a space; system under audio starts lower and gets " / ".
        const bool below = p.y > last_y + 1;
        out += std::string(out.empty() ? "" : below ? " / " : " ") + p.id + ":" + col;
        last_y = std::max(last_y, p.y);
    }
    return out;
}

// Two rules show in the pairs of cases: the profile id decides whether the hotkeys stay in the
// right column or span both, and without a BIOS choice the system panel drops out. "input" is in
// the PSX list but has no panel on this page.
TEST(LauncherSettingsPageTest, ColumnRules) {
    struct Case {
        const char *what, *profile;
        const char *const *list;
        bool bios;
        const char *want;  // panels in drawing order; " / " where one starts lower than all before it
    } cases[] = {
        {"psx: hotkeys close the right column", "psx", kPsxList, true, "video:L audio:R / system:R / hotkeys:R"},
        {"psx without a BIOS choice", "psx", kPsxList, false, "video:L audio:R / hotkeys:R"},
        {"other profiles: hotkeys under both columns", "snes", kPsxList, true,
         "video:L audio:R / system:R / hotkeys:F"},
        {"no audio: the rest stacked at full width", "psx", kNoAudio, true, "video:L / system:F / hotkeys:F"},
        {"no audio, other profile", "snes", kNoAudio, true, "video:L / system:F / hotkeys:F"},
        {"no video: one column of half the width", "psx", kNoVideo, true, "audio:L / system:L / hotkeys:L"},
        {"unknown and empty ids compose nothing", "psx", kUnknownId, false, "video:L audio:R / hotkeys:R"},
    };
    for (const Case &c : cases) EXPECT_EQ(placements(c.profile, c.list, c.bios), c.want) << c.what;
}

// --- Shader presets ---

class LauncherShaderPresetsTest : public TempDirTest {};

TEST_F(LauncherShaderPresetsTest, ScanSkipsNamesAndSorts) {
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty()) << "no assets/shaders folder";
    // Four names are refused for a leading dot or underscore, on the file or on a folder at any
    // depth shown here, and one for its extension. The extension is matched in either letter case.
    for (const char *f : {"_wip/test.glsl", ".hidden.glslp", "notes.txt", "CRT.GLSLP", "b.glsl", "a/z.glsl",
                          "crt/royale-fast.glslp", ".git/x.glsl", "deep/_private/y.glsl", "snake_case-name.Glsl"}) {
        const std::filesystem::path path = dir() / "assets" / "shaders" / f;
        std::filesystem::create_directories(path.parent_path());
        write_text(path, "void main() {}\n");
    }
    // A folder whose name ends like a preset must not be listed.
    std::filesystem::create_directories(dir() / "assets" / "shaders" / "folder.glsl");
    refresh_shader_presets();
    std::string got;
    // Joined in list order, so the comparison checks the sorting too. A name is the path below
    // assets/shaders without its extension, with slashes, dashes and underscores turned into
    // spaces and words capitalised: "crt/royale-fast.glslp" gives "Crt Royale Fast".
    for (const ShaderPresetEntry &e : g_shader_presets) got += e.name + "=" + e.path + "\n";
    EXPECT_EQ(got,
              "A Z=assets/shaders/a/z.glsl\n"
              "B=assets/shaders/b.glsl\n"
              "CRT=assets/shaders/CRT.GLSLP\n"
              "Crt Royale Fast=assets/shaders/crt/royale-fast.glslp\n"
              "Snake Case Name=assets/shaders/snake_case-name.Glsl\n");
}

TEST_F(LauncherShaderPresetsTest, PreviewAndChoice) {
    std::filesystem::create_directories(dir() / "assets" / "shaders" / "crt");
    write_text(dir() / "assets" / "shaders" / "crt" / "royale.glslp", "x");
    refresh_shader_presets();
    LauncherModel m{};
    m.shader_offered = true;
    EXPECT_STREQ(shader_preview_text(&m), "None");
    launcher_model_set_shader_path(&m, "assets/shaders/crt/royale.glslp");
    EXPECT_STREQ(shader_preview_text(&m), "Crt Royale");
    EXPECT_EQ(m.settings.renderer, 1) << "a shader moves the game to OpenGL";
    // A path that is not among the scanned presets has no name to show and reads "Custom".
    launcher_model_set_shader_path(&m, "/elsewhere/mine.glsl");
    EXPECT_STREQ(shader_preview_text(&m), "Custom");
    // The row itself draws (and scans) only when the game offers presets.
    HeadlessUi ui;
    const LauncherTheme th = launcher_theme_for("psx");
    // Emptied so that the list's size tells whether drawing the row ran a scan.
    g_shader_presets.clear();
    m.shader_offered = false;
    ui.frame([&] { draw_shader_row(&m, th, 0); });
    EXPECT_TRUE(g_shader_presets.empty());
    m.shader_offered = true;
    ui.frame([&] { draw_shader_row(&m, th, 0); });
    // The one entry is the royale preset written at the start, found again by the scan.
    EXPECT_EQ(g_shader_presets.size(), 1u);
}

}  // namespace
}  // namespace psx_test
