// Layouts that hold: at the requested 1,100 x 880, at the size the fit rule
// gives a 1280 x 800 screen (920 x 736) and at the smallest it gives
// (820 x 600), with the body scrolled to its top, middle and bottom, every
// panel of each view has a rectangle, keeps the size it has at the top, and
// can be scrolled into sight. A view opens at the top of the body.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/platform/launcher_debug.h"
#include "tests/launcher/launcher_window_fixture.h"

namespace psx_test {
namespace {

// The launcher's body window this frame, or null.
ImGuiWindow *body_window() {
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->Active && std::strncmp(w->Name, "##launcher/body_", 16) == 0 && !std::strchr(w->Name + 16, '/'))
            return w;
    return nullptr;
}

// A child window's name without its parents and its id ("player0").
std::string short_name(const char *name) {
    std::string n = name;
    n = n.substr(n.rfind('/') + 1);
    return n.substr(0, n.rfind('_'));
}

struct Rect {
    float y, w, h;
};
using Layout = std::map<std::string, Rect>;  // by the child's full name

// Every child window drawn inside the body this frame.
Layout body_children(const ImGuiWindow *body) {
    Layout out;
    const size_t n = std::strlen(body->Name);
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->Active && std::strncmp(w->Name, body->Name, n) == 0 && w->Name[n] == '/')
            out[w->Name] = {w->Pos.y - body->Pos.y + body->Scroll.y, w->Size.x, w->Size.y};
    return out;
}

// One session's walk: settle at the top, then the middle, then the bottom,
// the layout taken at each.
struct Walk {
    static inline std::vector<Layout> layouts;  // top, middle, bottom
    static inline std::vector<float> scrolls;
    static inline float body_bottom = 0;  // the body's lower edge in content space, scrolled to the bottom
    static inline int view = 0;
    static void step(LauncherModel *m, int frame) {
        if (frame == 0) launcher_model_set_view(m, view);
        ImGuiWindow *body = body_window();
        if (!body) return;
        const int phase = (frame - 8) / 6, in_phase = (frame - 8) % 6;
        if (frame < 8 || phase > 2) {
            if (phase > 2) m->exit_code = 2;
            return;
        }
        if (in_phase == 5) {  // settled: take the layout, then scroll on
            layouts.push_back(body_children(body));
            scrolls.push_back(body->Scroll.y);
            if (phase == 2) body_bottom = body->Scroll.y + body->Size.y;
            ImGui::SetScrollY(body, std::floor(phase == 0 ? body->ScrollMax.y * 0.5f : body->ScrollMax.y));
        }
    }
};

struct ViewPanels {
    int view;
    std::vector<const char *> panels;  // the panels' child windows
};

TEST_F(LauncherWindowTest, EveryPanelHoldsAtEverySizeAndScroll) {
    struct Size {
        const char *bounds;  // the usable display area the fit rule sees
        int w, h;
    } sizes[] = {{"1920x1040", 1100, 880}, {"1280x800", 920, 736}, {"884x664", 820, 600}};
    const ViewPanels views[] = {
        {0, {"dash_l", "dash_r", "game", "pc0", "player0", "pc1", "player1", "mcc0", "mcp0", "mcc1", "mcp1"}},
        {1, {"disp", "audio", "system", "hotkeys"}},
        {2, {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
        {5, {"assist_tools_page"}},
    };
    static const char *const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    offer_demo_capabilities(game);
    game.bios_selectable = 1;
    game.assist_labels = kShortcuts;
    game.assist_count = 4;
    game.disc_verify_cb = verified_disc;
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    launcher_debug_set_frame_hook(Walk::step);
    for (const Size &size : sizes) {
        envs.set("LNG_FORCE_USABLE_BOUNDS", size.bounds);
        for (const ViewPanels &v : views) {
            const std::string where =
                std::to_string(size.w) + "x" + std::to_string(size.h) + " view " + std::to_string(v.view);
            Walk::layouts.clear();
            Walk::scrolls.clear();
            Walk::view = v.view;
            block = front_end_defaults();
            int result = -1;
            if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
            ASSERT_EQ(Walk::layouts.size(), 3u) << where;
            const Layout &top = Walk::layouts[0];
            for (const char *panel : v.panels) {
                const bool drawn = std::any_of(top.begin(), top.end(),
                                               [&](const auto &c) { return short_name(c.first.c_str()) == panel; });
                EXPECT_TRUE(drawn) << where << ": " << panel << " is drawn";
            }
            const char *const kAt[3] = {"top", "middle", "bottom"};
            float lowest = 0;
            for (int at = 0; at < 3; at++) {
                const Layout &now = Walk::layouts[size_t(at)];
                std::string names;
                for (const auto &c : now) names += " " + short_name(c.first.c_str());
                EXPECT_EQ(now.size(), top.size()) << where << " at the " << kAt[at] << ":" << names;
                for (const auto &[name, r] : top) {
                    const auto it = now.find(name);
                    if (it == now.end()) continue;
                    EXPECT_GE(it->second.w, 1.0f) << where << " at the " << kAt[at] << ": " << short_name(name.c_str());
                    EXPECT_GE(it->second.h, 1.0f) << where << " at the " << kAt[at] << ": " << short_name(name.c_str());
                    // Rounding to whole pixels may differ by one at another scroll position.
                    EXPECT_NEAR(it->second.h, r.h, 1.0f)
                        << where << " at the " << kAt[at] << ": " << short_name(name.c_str()) << " keeps its height";
                    EXPECT_NEAR(it->second.w, r.w, 1.0f)
                        << where << " at the " << kAt[at] << ": " << short_name(name.c_str()) << " keeps its width";
                }
                if (at == 2)
                    for (const auto &c : now) lowest = std::max(lowest, c.second.y + c.second.h);
            }
            // Everything can be scrolled into sight.
            EXPECT_LE(lowest, Walk::body_bottom + 1.0f) << where << ": the lowest panel ends inside the body";
            EXPECT_LE(Walk::scrolls[0], 0.0f) << where << ": the view opens at the top";
        }
    }
}

// After the Settings view was scrolled down, Back opens the Dashboard at the
// top of the body, in the first frame that draws it.
struct BackToTop {
    static inline float settings_scroll = -1, dashboard_scroll = -1;
    static void step(LauncherModel *m, int frame) {
        ImGuiWindow *body = body_window();
        if (frame == 0) launcher_model_set_view(m, 1);
        if (!body) return;
        if (frame == 4) ImGui::SetScrollY(body, body->ScrollMax.y);
        if (frame == 8) {
            settings_scroll = body->Scroll.y;
            launcher_model_set_view(m, 0);
        }
        if (frame == 9) dashboard_scroll = body->Scroll.y;
        if (frame == 10) m->exit_code = 2;
    }
};

TEST_F(LauncherWindowTest, AViewOpensAtTheTopOfTheBody) {
    envs.set("LNG_FORCE_USABLE_BOUNDS", "884x664");  // the smallest window: Settings scrolls there
    offer_demo_capabilities(game);
    block = front_end_defaults();
    launcher_debug_set_frame_hook(BackToTop::step);
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_GT(BackToTop::settings_scroll, 0.0f) << "Settings was scrolled";
    EXPECT_EQ(BackToTop::dashboard_scroll, 0.0f) << "the Dashboard opens at the top";
}

}  // namespace
}  // namespace psx_test
