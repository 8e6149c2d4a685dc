// The console profiles and the name tables the views share.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"

namespace psx_test {
namespace {

// Copies a null-terminated array of C strings into a vector, so one EXPECT_EQ compares a whole
// panel list by text, order and length instead of by pointer. A null list gives an empty vector,
// the same result as a list with no entries. The array must end with a null pointer, because that
// is the only thing that stops the loop.
std::vector<std::string> panel_ids(const char *const *list) {
    std::vector<std::string> out;
    for (; list && *list; list++) out.emplace_back(*list);
    return out;
}

TEST(LauncherProfilesTest, ThePlayStationProfile) {
    const SystemProfile &p = kSystemProfilePsx;
    EXPECT_STREQ(p.id, "psx");
    EXPECT_STREQ(p.console_name, "PLAYSTATION");
    EXPECT_STREQ(p.binds_key, "psx");
    EXPECT_STREQ(p.media_noun, "Disc");
    // ASSERT rather than EXPECT: the loop below reads 24 entries, so a shorter table has to end
    // the test here. Each id must equal its position, which lets a button id serve directly as an
    // index into the table.
    ASSERT_EQ(p.button_count, 24);
    for (int i = 0; i < 24; i++) EXPECT_EQ(p.buttons[i].id, i) << p.buttons[i].name;
    EXPECT_STREQ(p.buttons[6].name, "Cross");
    EXPECT_STREQ(p.buttons[15].name, "Select");
    EXPECT_STREQ(p.buttons[23].name, "R-Stick Right");
    EXPECT_STREQ(p.pad_image_analog, "pad_analog.tga");
    EXPECT_EQ(p.max_players, 8);
    EXPECT_EQ(p.key_slots, 2);
    EXPECT_EQ(p.pad_modes, nullptr);
    EXPECT_EQ(p.save_kind, 2);
    EXPECT_EQ(p.disc_verify_mode, 1);
    EXPECT_EQ(p.disc_identity_fn, nullptr);
    // 0xC391 has bits 0, 4, 7, 8, 9, 14 and 15 set.
    EXPECT_EQ(p.hotkey_mask, 0xC391u);
    EXPECT_EQ(panel_ids(p.dashboard_panels), (std::vector<std::string>{"game", "controller", "save"}));
    EXPECT_EQ(panel_ids(p.settings_panels), (std::vector<std::string>{"video", "audio", "input", "system", "hotkeys"}));
    EXPECT_EQ(panel_ids(p.controller_panels), std::vector<std::string>{"controller_config"});
    // Stops the test before index 2 is read from a list that might be shorter.
    ASSERT_EQ(p.file_pattern_count, 3);
    EXPECT_STREQ(p.file_patterns[2], "*.car");
    EXPECT_STREQ(p.file_filter, "PlayStation disc (.cue/.bin/.car)");
    EXPECT_EQ(p.renderer_label_count, 0);
    EXPECT_STREQ(p.brand_image, "brand_psx.tga");
    EXPECT_EQ(p.wordmark_image, nullptr);
}

TEST(LauncherProfilesTest, EveryProfileInMatchOrder) {
    // One row for each entry of kSystemProfiles, in the same position. A null binds_key or
    // first_pattern means that the profile must have none.
    struct Want {
        const char *id, *name, *binds_key, *media;
        int buttons, players, key_slots, save_kind;
        uint32_t hotkeys;
        const char *first_pattern;
        int screen_kinds;
    } want[] = {
        {"psx", "PLAYSTATION", "psx", "Disc", 24, 8, 2, 2, 0xC391, "*.cue", 0},
        {"snes", "SUPER NINTENDO", nullptr, "ROM", 12, 2, 1, 1, 0x7FF, "*.sfc", 0},
        {"n64", "NINTENDO 64", "n64", "ROM", 18, 4, 2, 1, 0, "*.z64", 0},
        {"genesis", "SEGA GENESIS", "genesis", "ROM", 12, 2, 1, 1, 0, "*.bin", 0},
        {"gba", "GAME BOY ADVANCE", "gba", "ROM", 10, 1, 0, 1, 0x3F5, "*.gba", 5},
        {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", 8, 2, 0, 1, 0, "*.nes", 0},
        {"gbc", "GAME BOY COLOR", "gbc", "ROM", 8, 1, 0, 1, 0, "*.gb", 7},
        {"gb", "GAME BOY", "gb", "ROM", 8, 1, 0, 1, 0, "*.gb", 7},
        {"nds", "NINTENDO DS", "nds", "ROM", 12, 1, 0, 0, 0, "*.nds", 0},
        {"smsgg", "MASTER SYSTEM", nullptr, "ROM", 12, 2, 0, 0, 0x7FF, nullptr, 0},
        {"vb", "VIRTUAL BOY", nullptr, "ROM", 12, 2, 0, 0, 0x7FF, nullptr, 0},
    };
    // Both arrays are walked with one index, so their lengths must agree first. A profile added to
    // the table fails here until it gets a row above.
    ASSERT_EQ(std::size(want), std::size(kSystemProfiles));
    for (size_t i = 0; i < std::size(want); i++) {
        const SystemProfile &p = *kSystemProfiles[i];
        const Want &w = want[i];
        // The checks in this loop share their lines across all rows, so the trace puts the profile
        // id into each failure message.
        SCOPED_TRACE(w.id);
        EXPECT_STREQ(p.id, w.id);
        EXPECT_STREQ(p.console_name, w.name);
        // A null in the row demands a null pointer in the profile; an empty string would not pass.
        if (w.binds_key)
            EXPECT_STREQ(p.binds_key, w.binds_key);
        else
            EXPECT_EQ(p.binds_key, nullptr);
        EXPECT_STREQ(p.media_noun, w.media);
        EXPECT_EQ(p.button_count, w.buttons);
        for (int b = 0; b < p.button_count; b++) EXPECT_EQ(p.buttons[b].id, b);
        EXPECT_EQ(p.max_players, w.players);
        EXPECT_EQ(p.key_slots, w.key_slots);
        EXPECT_EQ(p.save_kind, w.save_kind);
        EXPECT_EQ(p.hotkey_mask, w.hotkeys);
        // Without an expected pattern only the count is checked, since there may be no element 0
        // to read.
        if (w.first_pattern)
            EXPECT_STREQ(p.file_patterns[0], w.first_pattern);
        else
            EXPECT_EQ(p.file_pattern_count, 0);
        EXPECT_EQ(p.screen_kind_count, w.screen_kinds);
        EXPECT_EQ(panel_ids(p.controller_panels), std::vector<std::string>{"controller_config"});
        // Only the profile at index 0, psx, has a verify mode of 1, so this check depends on the
        // table order as well.
        EXPECT_EQ(p.disc_verify_mode, i == 0 ? 1 : 0);
    }
    // The odd ones out.
    EXPECT_EQ(kSystemProfileGenesis.pad_mode_count, 2);
    EXPECT_STREQ(kSystemProfileGenesis.pad_modes[1].label, "6-Button");
    // The genesis row above lists 12 buttons for the whole profile, while its first pad mode
    // counts only 8.
    EXPECT_EQ(kSystemProfileGenesis.pad_modes[0].button_count, 8);
    EXPECT_EQ(kSystemProfileGenesis.ws_cells_option, 1);
    EXPECT_STREQ(kSystemProfileN64.brand_image, "");
    EXPECT_STREQ(kSystemProfileN64.wordmark_image, "wordmark_n64.tga");
    EXPECT_EQ(panel_ids(kSystemProfileN64.dashboard_panels), (std::vector<std::string>{"game", "controller", "tpak"}));
    EXPECT_EQ(panel_ids(kSystemProfileGba.settings_panels),
              (std::vector<std::string>{"video", "audio", "system", "solar", "hotkeys"}));
    EXPECT_EQ(panel_ids(kSystemProfileNds.dashboard_panels),
              (std::vector<std::string>{"game", "controller", "identity"}));
    EXPECT_EQ(kSystemProfileNes.renderer_label_count, 1);
    // Index 6 is the last of the seven screen kinds that the gb row expects.
    EXPECT_STREQ(kSystemProfileGb.screen_kinds[6], "Super Game Boy (No Border)");
    EXPECT_STREQ(kSystemProfileGbc.file_filter, "Game Boy Color ROM (.gbc/.gb)");
    EXPECT_STREQ(kN64PadButtons[10].name, "C-Up");
    EXPECT_STREQ(kGenesisPadButtons[11].name, "Mode");
}

TEST(LauncherProfilesTest, NameTables) {
    // The three lookups share one signature, so a function pointer lets a single table drive them
    // all.
    struct Case {
        const char *(*fn)(int);
        int index;
        const char *want;
    } cases[] = {
        {launcher_view_name, 0, "Dashboard"},
        {launcher_view_name, 6, "Credits"},
        {launcher_view_name, 7, "?"},
        {launcher_view_name, -1, "?"},
        {launcher_hotkey_name, 3, "Pause (dimmed)"},
        {launcher_hotkey_name, 15, "Save states menu"},
        {launcher_hotkey_name, 16, "?"},
        {launcher_button_name, 11, "Select"},
        {launcher_button_name, 12, "?"},
    };
    // The rows probe the edges: the last valid view is 6, hotkey 15 and button 11, and one past
    // each must give "?". The view lookup is also tried with -1. The message prints only the
    // index.
    for (const Case &c : cases) EXPECT_STREQ(c.fn(c.index), c.want) << c.index;
    EXPECT_STREQ(kP1Defaults[4], "X");
    EXPECT_STREQ(kP1Defaults[11], "RShift");
    EXPECT_STREQ(kScreenKindNames[3], "Trinitron");
}

TEST(LauncherProfilesTest, WhatAModelWithoutAProfileOffers) {
    auto m = std::make_unique<LauncherModel>();
    // A null model and a model without a profile must both fall back to 12 buttons. The fallback
    // hotkey mask 0x7FF covers bits 0 to 10.
    EXPECT_EQ(launcher_profile_button_count(nullptr), 12);
    EXPECT_EQ(launcher_profile_button_count(m.get()), 12);
    EXPECT_EQ(launcher_profile_hotkey_mask(m.get()), 0x7FFu);
    EXPECT_FALSE(launcher_profile_is(m.get(), "psx"));
    // The same model must give new answers once its profile is set, so the lookups have to read
    // the profile pointer on every call.
    m->profile = &kSystemProfilePsx;
    EXPECT_EQ(launcher_profile_button_count(m.get()), 24);
    EXPECT_EQ(launcher_profile_hotkey_mask(m.get()), 0xC391u);
    EXPECT_TRUE(launcher_profile_is(m.get(), "psx"));
}

}  // namespace
}  // namespace psx_test
