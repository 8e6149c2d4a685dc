// The front end's settings table walked row by row: each value starts where
// its setting row says, game.toml's and settings.toml's layers and the
// environment switches set it as their rows take it, and the launcher's
// block carries it out and back. The cases come from the rows, so a row
// added later is covered too.
#include <string>

#include <fmt/format.h>

#include "config/settings/setting_rows.h"
#include "frontend/settings/settings_apply.h"
#include "frontend/settings/settings_table.h"
#include "launcher/tovrel_launcher_c.h"
#include "tests/config/setting_samples.h"
#include "tests/frontend/startup_fixture.h"

using PSXTovrelV4::RuntimeConfig;
using PSXTovrelV4::SettingRow;
using PSXTovrelV4::UserSettings;

namespace psx_test {
namespace {

class SettingsTableTest : public StartupTest {
protected:
    UserSettings settings_with(const SettingRow &r, const std::string &value) {
        write_settings(fmt::format("[{}]\n{} = {}\n", r.section, r.key, value));
        return PSXTovrelV4::load_user_settings(dir() / "settings.toml");
    }
    StartupState st_;
};

TEST_F(SettingsTableTest, ValuesStartAtGameTomlsDefaultElseSettingsToml) {
    const RuntimeConfig game;
    const UserSettings user;
    for (const SettingsTableEntry &e : settings_table_entries()) {
        const SettingRow &r = *e.setting;
        EXPECT_EQ(e.value(st_), r.in_game() ? PSXTovrelV4::setting_game_value_text(r, game)
                                            : PSXTovrelV4::setting_value_text(r, user))
            << e.target;
    }
}

TEST_F(SettingsTableTest, EachLayerSetsItsRows) {
    for (const SettingsTableEntry &e : settings_table_entries()) {
        const SettingRow &r = *e.setting;
        const std::string sample = accepted_sample(r);
        SCOPED_TRACE(std::string(e.target) + " = " + sample);
        if (e.game) {
            frontend_config_reset();
            st_ = StartupState{};
            const RuntimeConfig rt = load(fmt::format("[{}]\n{} = {}\n", r.game_table, r.game_key, sample)).runtime;
            settings_table_apply_game(rt, st_);
            EXPECT_EQ(e.value(st_), sample);
        }
        if (!r.in_file()) continue;
        frontend_config_reset();
        st_ = StartupState{};
        const std::string before = e.value(st_);
        settings_table_apply_file(settings_with(r, sample), st_);
        EXPECT_EQ(e.value(st_), e.file ? sample : before);
    }
}

TEST_F(SettingsTableTest, SwitchesOverrideInsideTheirRange) {
    for (const SettingsTableEntry &e : settings_table_entries()) {
        if (!e.switched) continue;
        const SettingRow &r = *e.setting;
        const char *name = psx_env_name(r.switch_id);
        SCOPED_TRACE(name);
        // The number a switch gives: a flag's 0 or 1, a word's number.
        std::string number = accepted_sample(r);
        if (r.type == PSXTovrelV4::SettingType::flag) number = number == "true" ? "1" : "0";
        int32_t word = 0;
        if (r.type == PSXTovrelV4::SettingType::word) {
            PSXTovrelV4::setting_word_value(r, number.substr(1, number.size() - 2), word);
            number = std::to_string(word);
        }
        frontend_config_reset();
        const std::string before = e.value(st_);
        if (r.switch_rule == PSXTovrelV4::SwitchRule::in_range) {
            env(name, std::to_string(r.lo - 1).c_str());
            settings_apply_env_overrides();
            EXPECT_EQ(e.value(st_), before) << "ignored outside the range";
        }
        env(name, number.c_str());
        settings_apply_env_overrides();
        EXPECT_EQ(e.value(st_), accepted_sample(r));
        env(name, nullptr);
    }
}

// Out to the launcher's block and back: each value it shows comes back as it
// went out, saved again unless the mods own it.
TEST_F(SettingsTableTest, TheBlockCarriesItsRowsOutAndBack) {
    for (const SettingsTableEntry &e : settings_table_entries()) {
        if (!e.block) continue;
        const SettingRow &r = *e.setting;
        const std::string sample = accepted_sample(r);
        SCOPED_TRACE(std::string(e.target) + " = " + sample);
        const UserSettings out = settings_with(r, sample);
        TovrelLauncherCSettings blk{};
        settings_table_fill_block(out, blk);
        UserSettings back;
        settings_table_read_block(blk, back);
        EXPECT_EQ(PSXTovrelV4::setting_value_text(r, back), sample);
        EXPECT_EQ(PSXTovrelV4::setting_is_set(r, back), !e.mod_owned);
    }
}

}  // namespace
}  // namespace psx_test
