// The overlay's Dear ImGui renderer in a real window: a small host opens an
// SDL2 window with OpenGL, runs Dear ImGui over it with the launcher's font,
// creates the standard overlay over fake callbacks and draws it over a clear
// colour. The standard and touch layouts at 1280 and 600 pixels wide are
// captured and compared with their references (made under Xvfb, as the
// launcher's screenshots are).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/platform/launcher_backend.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/runtime_ui/tovrel_runtime_ui.h"
#include "launcher/runtime_ui/tovrel_runtime_ui_imgui.h"
#include "launcher/views/launcher_theme.h"
#include "tests/launcher/launcher_window_fixture.h"

namespace psx_test {
namespace {

// The host's settings: the FMV filter holds a value its labels do not name,
// the gyro sensitivity reads as a factor.
int host_value(void *, const TovrelRuntimeUiItem *it, int *out) {
    const struct {
        const char *key;
        int value;
    } kValues[] = {{"display.fullscreen", 1},  {"display.window_scale", 3},      {"display.view_mode", 2},
                   {"graphics.fmv_filter", 9}, {"graphics.resolution_scale", 4}, {"audio.enabled", 1},
                   {"audio.volume", 75},       {"input.gyro_sensitivity", 150}};
    for (const auto &v : kValues)
        if (std::strcmp(it->key, v.key) == 0) {
            *out = v.value;
            return 1;
        }
    *out = 0;
    return 1;
}
int host_enabled(void *, const TovrelRuntimeUiItem *it) { return std::strcmp(it->key, "system.load_state") != 0; }

const TovrelRuntimeUiItem kGyro[] = {{"input.gyro_sensitivity", "Input", "Gyro sensitivity", "Scale the motion sensor.",
                                      TOVREL_RUNTIME_UI_RANGE, 25, 400, 25, nullptr, 0, nullptr}};

TovrelRuntimeUi *host_overlay(bool touch) {
    TovrelRuntimeUiStandardConfig c{};
    c.base.title = "Settings";
    c.base.subtitle = "Test Game";
    c.base.console = "psx";
    c.base.get_value = host_value;
    c.base.is_enabled = host_enabled;
    c.base.flags = touch ? TOVREL_RUNTIME_UI_FLAG_TOUCH : 0;
    // A PlayStation host: no handheld colour or LCD rows.
    c.features = 0x1FFFFu & ~0x300u;
    c.view_modes = 0x7;
    c.window_scale_max = 6;
    c.resolution_scale_max = 8;
    c.extra_items = kGyro;
    c.extra_item_count = 1;
    return tovrel_runtime_ui_create_standard(&c);
}

struct OverlayShot {
    const char *name;
    int w, h;
    bool touch;
    int section;  // -1: the section list
    size_t item;
};
// Sections in order: Display, Graphics, Audio, System, Input.
constexpr OverlayShot kShots[] = {
    {"overlay_imgui_standard_1280", 1280, 720, false, 1, 3},  // two panes, FMV filtering "Unavailable"
    {"overlay_imgui_standard_600", 600, 800, false, 1, 3},    // one pane with "< Back"
    {"overlay_imgui_touch_1280", 1280, 720, true, 4, 0},      // two panes, "1.50x"
    {"overlay_imgui_touch_600", 600, 800, true, -1, 2},       // the section list in one pane
};

// One host session: the window, Dear ImGui over it, a few frames of the
// overlay over the clear colour, the last one captured to `png`.
void draw_shot(const OverlayShot &s, const std::string &png) {
    LauncherPlatform p{};
    ASSERT_TRUE(launcher_platform_open(&p, "Overlay host", s.w, s.h)) << SDL_GetError();
    EXPECT_EQ(p.width, s.w);
    EXPECT_EQ(p.height, s.h);
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(p.window, p.gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    const LauncherTheme th = launcher_theme_for("psx");
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    if (!io.Fonts->AddFontFromFileTTF(asset("assets/fonts/LatoLatin-Regular.ttf").c_str(), th.font_px, &cfg))
        ADD_FAILURE() << "the launcher's font is missing";

    TovrelRuntimeUi *ui = host_overlay(s.touch);
    ASSERT_NE(ui, nullptr);
    tovrel_runtime_ui_open(ui);
    if (s.section >= 0) {
        tovrel_runtime_ui_enter_section(ui, size_t(s.section));
        ui->item = s.item;
    } else {
        ui->section = s.item;
    }
    for (int frame = 0; frame < 4; frame++) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // wherever the pointer is, it hovers nothing
        ImGui::NewFrame();
        tovrel_runtime_ui_render_imgui(ui);
        ImGui::Render();
        glViewport(0, 0, p.pixel_width, p.pixel_height);
        glClearColor(0.23f, 0.37f, 0.17f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (frame == 3) {
            EXPECT_EQ(launcher_capture_png(png.c_str(), p.pixel_width, p.pixel_height), 1) << png;
        }
        launcher_platform_present(&p);
    }
    EXPECT_TRUE(tovrel_runtime_ui_is_open(ui));
    tovrel_runtime_ui_destroy(ui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    launcher_platform_close(&p);
}

TEST(RuntimeUiImguiWindowTest, LayoutsMatchTheirReferences) {
    check_screenshots("RuntimeUiImguiWindowTest.*", kShots, [](const char *inner) {
        ScopedEnvs envs;
        envs.set("SDL_VIDEODRIVER", "x11");
        // SDL stays up between the sessions: the X server resets when its
        // last client leaves, and a session starting during the reset finds
        // no display.
        launcher_platform_set_quit_sdl(0);
        for (const OverlayShot &s : kShots) draw_shot(s, std::string(inner) + "/" + s.name + ".png");
        launcher_platform_set_quit_sdl(1);
        SDL_Quit();
    });
}

}  // namespace
}  // namespace psx_test
