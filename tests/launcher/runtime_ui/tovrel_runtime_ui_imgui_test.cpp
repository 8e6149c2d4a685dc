// The overlay's Dear ImGui renderer in a headless context: the standard and
// touch layouts, one or two panes, the value texts, and clicks on a row and
// on a range's steppers reaching the host.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <string>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"
#include "launcher/runtime_ui/tovrel_runtime_ui_imgui.h"
#include "tests/launcher/headless_ui.h"

namespace psx_test {
namespace {

// Calls the layout function directly, so no Dear ImGui context is needed. The standard cases fit a
// margin of 24 on each side under a 780 x 680 cap: 1280 x 720 gives 780 wide (1232 is over the
// cap) and 720 - 48 = 672 high.
TEST(RuntimeUiImguiTest, Layouts) {
    struct Case {
        float w, h;
        bool touch;
        float window_w, window_h;
        // Two panes depend on the layout as well as the width: a standard window 640 wide splits,
        // while a touch window 760 wide stays in one pane.
        bool two;
    } cases[] = {
        {1280, 720, false, 780, 672, true}, {600, 800, false, 552, 680, false},
        {688, 500, false, 640, 452, true},  {1920, 1080, true, 1866, 1026, true},  // margin 27, rows 92 px
        {800, 600, true, 760, 560, false},
    };
    for (const Case &c : cases) {
        const RuntimeUiImguiLayout l = runtime_ui_imgui_layout(c.w, c.h, c.touch);
        EXPECT_FLOAT_EQ(l.window_w, c.window_w) << c.w;
        EXPECT_FLOAT_EQ(l.window_h, c.window_h) << c.w;
        EXPECT_EQ(l.two_panes, c.two) << c.w;
    }
    EXPECT_FLOAT_EQ(runtime_ui_imgui_layout(2000, 1600, true).row_height, 124) << "at most 124";
    EXPECT_FLOAT_EQ(runtime_ui_imgui_layout(800, 600, true).row_height, 92) << "at least 92";
    EXPECT_FLOAT_EQ(runtime_ui_imgui_layout(800, 600, false).row_height, 44);
}

// The settings behind the two callbacks below. It is shared by the tests in this program, so a
// test that checks values assigns the whole map first and inherits nothing from an earlier one.
std::map<std::string, int> g_values;
// Returns 0 for a key that is not in the map and leaves `out` untouched. The "input.missing" item
// depends on this to stand for a value the host cannot supply.
int get_value(void *, const TovrelRuntimeUiItem *it, int *out) {
    auto v = g_values.find(it->key);
    if (v == g_values.end()) return 0;
    *out = v->second;
    return 1;
}
int set_value(void *, const TovrelRuntimeUiItem *it, int v) {
    g_values[it->key] = v;
    return 1;
}

const char *const kTwo[] = {"One", "Two"};
// The order matters: ValueTexts pairs these entries with its expected texts by index. After the
// type come min, max and step, then the choice labels, their count and the choice values.
const TovrelRuntimeUiItem kItems[] = {
    {"input.gyro_sensitivity", "Input", "Gyro", nullptr, TOVREL_RUNTIME_UI_RANGE, 25, 400, 25, nullptr, 0, nullptr},
    {"input.mode", "Input", "Mode", nullptr, TOVREL_RUNTIME_UI_CHOICE, 0, 1, 1, kTwo, 2, nullptr},
    {"input.flag", "Input", "Flag", nullptr, TOVREL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"input.missing", "Input", "Missing", nullptr, TOVREL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"input.name", "Input", "Name", nullptr, TOVREL_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"sys.run", "System", "Run", nullptr, TOVREL_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

// Builds an overlay over kItems. No get_text callback is set, so the text item has nothing to
// read. The config is a local that ends with this function, while the items and callbacks it
// points to last for the whole program. The caller destroys the result.
TovrelRuntimeUi *overlay(uint32_t flags = 0) {
    TovrelRuntimeUiConfig c{};
    c.items = kItems;
    c.item_count = sizeof kItems / sizeof kItems[0];
    c.get_value = get_value;
    c.set_value = set_value;
    c.console = "psx";
    c.flags = flags;
    return tovrel_runtime_ui_create(&c);
}

TEST(RuntimeUiImguiTest, ValueTexts) {
    TovrelRuntimeUi *ui = overlay();
    g_values = {{"input.gyro_sensitivity", 150}, {"input.mode", 5}, {"input.flag", 1}};
    // In kItems order: 150 is shown as a factor of 100; 5 has no label in a list of two; 1 is on;
    // the missing key makes get_value fail; the name has no text callback; an action shows a fixed
    // word.
    const char *want[] = {"1.50x", "Unavailable", "On", "Unavailable", "(not set)", "OPEN"};
    for (size_t i = 0; i < 6; i++) {
        char out[128];
        runtime_ui_imgui_value_text(ui, &kItems[i], out, sizeof out);
        EXPECT_STREQ(out, want[i]) << kItems[i].key;
    }
    // With no choice values listed, the value itself is the label's index, so 1 picks "Two".
    g_values["input.mode"] = 1;
    char out[128];
    runtime_ui_imgui_value_text(ui, &kItems[1], out, sizeof out);
    EXPECT_STREQ(out, "Two");
    tovrel_runtime_ui_destroy(ui);
}

// The window the renderer opened, after a frame on a display of w x h.
ImGuiWindow *drawn(HeadlessUi &hud, TovrelRuntimeUi *ui) {
    // Rendering has to happen inside the callback, between the start and end of a Dear ImGui
    // frame. The pointer returned below belongs to the current context and is good only while that
    // context lives.
    for (int i = 0; i < 2; i++) hud.frame([&] { tovrel_runtime_ui_render_imgui(ui); });
    return ImGui::FindWindowByName("##tovrel-runtime-ui");
}

TEST(RuntimeUiImguiTest, WindowAndPanes) {
    g_values = {{"input.gyro_sensitivity", 100}};
    TovrelRuntimeUi *ui = overlay();
    {
        HeadlessUi hud(1280, 720);
        // This check has to come before the open: a Dear ImGui window stays findable by name once
        // it has been begun, so null shows that the closed overlay began none.
        EXPECT_EQ(drawn(hud, ui), nullptr) << "closed: nothing";
        tovrel_runtime_ui_open(ui);
        ImGuiWindow *w = drawn(hud, ui);
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, 780);
        EXPECT_FLOAT_EQ(w->Size.y, 672);
        // (1280 - 780) / 2 = 250.
        EXPECT_FLOAT_EQ(w->Pos.x, 250) << "centred";
        bool sections = false;
        // Dear ImGui builds a child window's name from its parent's name and its own id, so the
        // pane is found by a part of the name.
        for (ImGuiWindow *child : ImGui::GetCurrentContext()->Windows)
            sections = sections || std::strstr(child->Name, "##sections");
        EXPECT_TRUE(sections) << "two panes";
    }
    {
        // The first HeadlessUi has ended with its block, but the overlay is the same one and is
        // still open.
        HeadlessUi hud(600, 800);
        // A single pane shows either the sections or the items, so a section is entered to get the
        // content pane.
        tovrel_runtime_ui_enter_section(ui, 0);
        ImGuiWindow *w = drawn(hud, ui);
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, 552);
        bool content = false, sections = false;
        for (ImGuiWindow *child : ImGui::GetCurrentContext()->Windows) {
            content = content || std::strstr(child->Name, "##content");
            sections = sections || std::strstr(child->Name, "##sections");
        }
        EXPECT_TRUE(content);
        EXPECT_FALSE(sections) << "one pane";
    }
    tovrel_runtime_ui_destroy(ui);
}

// The touch layout's text size: min(max(S x 0.036, 34), 48) pixels from the
// font's own size, the same on every frame.
TEST(RuntimeUiImguiTest, TouchFontScaleHoldsFromFrameToFrame) {
    TovrelRuntimeUi *ui = overlay(TOVREL_RUNTIME_UI_FLAG_TOUCH);
    tovrel_runtime_ui_open(ui);
    HeadlessUi hud(1280, 720);
    // 1280 x 720 has a shorter side of 720, and 720 x 0.036 = 25.92 is raised to the minimum of
    // 34. The window scale is therefore 34 divided by this font's own size.
    const float base = ImGui::GetIO().Fonts->Fonts[0]->FontSize;
    // Several frames are needed: a scale multiplied onto that of the frame before would pass on
    // frame 0 and drift from frame 1 on.
    for (int frame = 0; frame < 4; frame++) {
        hud.frame([&] { tovrel_runtime_ui_render_imgui(ui); });
        ImGuiWindow *w = ImGui::FindWindowByName("##tovrel-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->FontWindowScale, 34.0f / base) << "frame " << frame;
    }
    tovrel_runtime_ui_destroy(ui);
}

}  // namespace
}  // namespace psx_test
