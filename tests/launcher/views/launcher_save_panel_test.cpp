// The save panel: card labels, the blocks a tile shows, the side-by-side
// rule, New making a blank card the runtime reads as formatted (and a New
// that cannot make its file), and the hotkeys and input panels' rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devices/sio/memcard.h"
#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_save_panel.h"
#include "launcher/views/launcher_settings_view.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The label is whatever follows the last slash or backslash, on any platform. When nothing
// follows, as in "/cards/", it falls back to the slot number plus one.
TEST(LauncherSavePanelTest, CardLabels) {
    struct Case {
        int slot;
        const char *path, *want;
    } cases[] = {
        {0, "", "Memory Card 1"},        {1, "", "Memory Card 2"},
        {0, "/cards/", "Memory Card 1"}, {1, "C:\\cards\\", "Memory Card 2"},
        {0, "/cards/a.mcd", "a.mcd"},    {1, "saves\\b.mcr", "b.mcr"},
        {0, "plain.mc", "plain.mc"},
    };
    for (const Case &c : cases) {
        LauncherModel m{};
        launcher_copy_text(m.settings.card_path[c.slot], c.path);
        char out[64];
        memcard_label(&m, c.slot, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.path;
    }
}

// Bit n - 1 stands for block n: 37 is 1 + 4 + 32, so blocks 1, 3 and 6, and 9 is 1 + 8, so blocks
// 1 and 4. A null model or a slot past the second gives an empty mask.
TEST(LauncherSavePanelTest, BlocksShown) {
    auto m = std::make_unique<LauncherModel>();
    EXPECT_EQ(memcard_shown_mask(m.get(), 0), 37u) << "placeholder: blocks 1, 3 and 6";
    EXPECT_EQ(memcard_shown_mask(m.get(), 1), 9u) << "placeholder: blocks 1 and 4";
    m->card_new[1] = true;
    EXPECT_EQ(memcard_shown_mask(m.get(), 1), 0u) << "a card just made";
    // Once a card has been inspected, its own mask replaces the placeholder. Bit 15 has no block,
    // so 0xFFFF is cut to 0x7FFF.
    m->card_inspected[0] = true;
    m->card_used_mask[0] = 0xFFFF;
    EXPECT_EQ(memcard_shown_mask(m.get(), 0), 0x7FFFu) << "15 blocks at most";
    EXPECT_EQ(memcard_shown_mask(nullptr, 0), 0u);
    EXPECT_EQ(memcard_shown_mask(m.get(), 2), 0u);
}

// The limit itself counts as wide enough: 607 stacks the cards and 608 puts them side by side. It
// is checked only for a second argument of 8.
TEST(LauncherSavePanelTest, TwoCardsSideBySideFrom608Pixels) {
    for (float w : {560.0f, 607.0f}) EXPECT_FALSE(memcard_side_by_side(w, 8)) << w;
    for (float w : {608.0f, 900.0f}) EXPECT_TRUE(memcard_side_by_side(w, 8)) << w;
}

class LauncherNewCardTest : public TempDirTest {};

// Follows one New from the model to the disk: the path is stored, no error is left and the tile
// shows no blocks. The file is then read back with the runtime's own summary code. Its 131072
// bytes are 16 blocks of 8192, of which 15 can hold saves.
TEST_F(LauncherNewCardTest, NewMakesABlankCardTheRuntimeReads) {
    LauncherModel m{};
    m.profile = &kSystemProfilePsx;
    const std::string path = (dir() / "fresh.mcd").string();
    memcard_create(&m, 0, path.c_str());
    EXPECT_STREQ(memcard_error(0), "");
    EXPECT_STREQ(m.settings.card_path[0], path.c_str());
    EXPECT_EQ(std::filesystem::file_size(path), 131072u);
    EXPECT_EQ(memcard_shown_mask(&m, 0), 0u) << "0 / 15";
    MemcardSummary s{};
    // Zero means the file could be read; the summary's fields are worth checking only after that.
    ASSERT_EQ(memcard_summary_path(path.c_str(), &s), 0);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.used, 0);
}

// The parent folder does not exist, so creating the file fails. The slot must keep its old card,
// because a path to a file that was never made would lose the player's setting.
TEST_F(LauncherNewCardTest, ACardThatCannotBeMadeKeepsThePathAndSaysSo) {
    LauncherModel m{};
    m.profile = &kSystemProfilePsx;
    launcher_copy_text(m.settings.card_path[1], "/cards/old.mcd");
    const std::string path = (dir() / "missing" / "new.mcd").string();
    memcard_create(&m, 1, path.c_str());
    EXPECT_STREQ(m.settings.card_path[1], "/cards/old.mcd");
    EXPECT_EQ(std::string(memcard_error(1)), "Could not create " + path);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The next New that works clears the message.
    memcard_create(&m, 1, (dir() / "ok.mcd").string().c_str());
    // The message is kept per slot outside the model, so it lasts until a later call for that slot
    // replaces it.
    EXPECT_STREQ(memcard_error(1), "");
}

// One column for each full 280 pixels, held between 1 and 3: 559 gives 1, 560 gives 2, 840 gives
// 3, and 2000 would give 7 but stops at 3. A width of 0 still gives one column.
TEST(LauncherHotkeysPanelTest, ColumnsAndMask) {
    struct Case {
        float width;
        int columns;
    } cases[] = {{279, 1}, {280, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {2000, 3}, {0, 1}};
    for (const Case &c : cases) EXPECT_EQ(hotkeys_columns(c.width), c.columns) << c.width;
    LauncherModel m{};
    EXPECT_EQ(hotkeys_shown_mask(&m), 0x7FFu) << "no profile: hotkeys 0..10";
    m.profile = &kSystemProfilePsx;
    EXPECT_EQ(hotkeys_shown_mask(&m), 0xC391u);
    m.solar_offered = true;
    // 0x3800 is bits 11 to 13, none of them set in 0xC391, so the sensor adds three hotkeys and
    // hides none.
    EXPECT_EQ(hotkeys_shown_mask(&m), 0xC391u | 0x3800u) << "the solar sensor's three";
}

// The Settings page lists the input panel only where it has a switch, and
// the Multitap box toggles the block's multitap through the model.
TEST(LauncherInputPanelTest, ShownByPlayersAndToggles) {
    const LauncherTheme th = launcher_theme_for("psx");
    // Four players show the panel whether analog is allowed or not. One or two players with analog
    // allowed leave it out.
    struct Case {
        int players;
        bool analog_allowed;
        int default_mode;
        bool shown;
    } cases[] = {{2, true, 1, false}, {4, true, 1, true}, {4, false, 2, true}, {1, true, 1, false}};
    for (const Case &c : cases) {
        auto m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->players = c.players;
        m->analog_allowed = c.analog_allowed;
        m->default_pad_mode = c.default_mode;
        HeadlessUi ui;
        // ImGui sizes some things from the frame before, so the second frame is the one with a
        // settled layout.
        for (int i = 0; i < 2; i++) ui.frame([&] { draw_settings(m.get(), th); });
        bool input = false;
        for (const SettingsPlacement &p : settings_placements_drawn()) input = input || p.id == "input";
        EXPECT_EQ(input, c.shown) << c.players;
    }
    // The panel alone: the Multitap box sits under the header.
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->players = 4;
    HeadlessUi ui;
    const auto body = [&] { panel_input_draw(m.get(), th); };
    for (int i = 0; i < 2; i++) ui.frame(body);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The point is worked out from the style: window padding, one header line, the item spacing,
    // then 8 pixels to land inside the box. A taller header would make the click miss.
    const ImVec2 box(ui.start().x + ImGui::GetStyle().WindowPadding.x + 8,
                     ui.start().y + ImGui::GetStyle().WindowPadding.y + line + ImGui::GetStyle().ItemSpacing.y + 8);
    ui.click(body, box);
    EXPECT_EQ(m->settings.multitap, 1);
    // The second click must return the value to 0, which shows that the box toggles and does not
    // merely set.
    ui.click(body, box);
    EXPECT_EQ(m->settings.multitap, 0);
}

TEST(LauncherPakPanelsTest, FullSunAndTheTransferPakModal) {
    LauncherModel m{};
    EXPECT_EQ(solar_full_sun_shown(&m), 900) << "a stored 0 shows 900";
    m.settings.solar_full_sun = -5;
    EXPECT_EQ(solar_full_sun_shown(&m), 900);
    m.settings.solar_full_sun = 450;
    EXPECT_EQ(solar_full_sun_shown(&m), 450);
    // A request for a port beyond the count closes the modal; one within opens it.
    const LauncherTheme th = launcher_theme_for("gb");
    // Two ports make 0 and 1 valid, so port 4 is out of range.
    m.tpak_count = 2;
    HeadlessUi ui;
    struct Case {
        int port;
        bool open;
    } cases[] = {{1, true}, {4, false}, {0, true}, {-1, false}};
    // The cases share one UI and run in order, so each starts from the state the last one left:
    // port 4 has to close the modal that port 1 opened.
    for (const Case &c : cases) {
        g_tpak_open_req = c.port < 0 ? -1 : c.port;
        // A request of -1 asks for nothing and would leave port 0's modal open, so this case
        // closes it through the slot.
        if (c.port < 0) g_tpak_modal_slot = -1;
        bool open = false;
        for (int i = 0; i < 3; i++)
            ui.frame([&] {
                // The popup is queried inside the frame, where ImGui can resolve its name against
                // the current window. Each frame overwrites the result, so the third one counts,
                // after the request has taken effect.
                draw_tpak_modal(&m, th);
                open = ImGui::IsPopupOpen("Transfer Pak");
            });
        EXPECT_EQ(open, c.open) << c.port;
    }
}

}  // namespace
}  // namespace psx_test
