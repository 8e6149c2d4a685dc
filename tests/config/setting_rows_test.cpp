// The setting rows as each file's reader and writer take them: every row's
// default lies inside its range in every layer, a value a layer does not
// take gets that layer's rule (settings.toml skips, clamps or snaps it,
// game.toml throws the row's message), a value of the wrong type is skipped
// by settings.toml and is the library's type error in game.toml, and every
// row's value goes through settings.toml and comes back as it was. The
// cases are made from the rows, so a row added later is covered too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/settings/setting_rows.h"
#include "config/text/config_text.h"
#include "tests/config/game_toml_fixture.h"
#include "tests/config/setting_samples.h"

using namespace PSXTovrelV4;

namespace psx_test {
namespace {

// A value of the wrong TOML type for the row.
std::string wrong_type(const SettingRow &r) {
    switch (r.type) {
        case SettingType::flag: return "1";
        case SettingType::integer: return "\"1\"";
        default: return "1";
    }
}

// Values outside a row's range in one file, and what that file makes of
// them: `stored` is the value text the record then holds ("" when the key is
// skipped) and `set` its flag.
struct Outside {
    std::string text;
    bool set;
    std::string stored;
};

std::vector<Outside> outside_in_file(const SettingRow &r) {
    std::vector<Outside> out;
    switch (r.type) {
        case SettingType::integer: {
            const int64_t hi = r.file_hi != 0 ? r.file_hi : r.hi;
            std::vector<int64_t> bad;
            if (r.test == IntTest::one_of) {
                bad = {r.values.back() + 1, int64_t(r.values.front()) - 1};
            } else if (r.test != IntTest::any) {
                bad.push_back(r.lo > 0 ? r.lo - 1 : -1);
                if (hi < 2147483647) bad.push_back(hi + 1);
            }
            for (int64_t n : bad) {
                const int32_t v = static_cast<int32_t>(n);
                switch (r.file_rule) {
                    case FileRule::skip: out.push_back({std::to_string(n), false, ""}); break;
                    case FileRule::clamp:
                        out.push_back({std::to_string(n), true, std::to_string(v < r.lo ? r.lo : v > hi ? hi : v)});
                        break;
                    case FileRule::snap:
                        // Next to a step: snapped onto it.
                        out.push_back({std::to_string(n), true,
                                       std::to_string(n > r.values.back() ? r.values.back() : r.values.front())});
                        break;
                    case FileRule::keep_unset: out.push_back({std::to_string(n), false, std::to_string(v)}); break;
                    case FileRule::to_default:
                        out.push_back({std::to_string(n), true, fmt::format("{}", r.user_default.number)});
                        break;
                }
            }
            if (r.file_rule == FileRule::snap && r.values.size() > 1) {
                // Between two steps: to the nearer, a tie to the smaller.
                const int32_t a = r.values[0], b = r.values[1], x = b - 1;
                out.push_back({std::to_string(x), true, std::to_string(x - a <= b - x ? a : b)});
                if ((b - a) % 2 == 0) out.push_back({std::to_string(a + (b - a) / 2), true, std::to_string(a)});
            }
            break;
        }
        case SettingType::real:
            if (r.ranged) {
                out.push_back({toml_float_text(r.real_hi + 1.5), true, toml_float_text(r.real_hi)});
                out.push_back({toml_float_text(r.real_lo - 1), true, toml_float_text(r.real_lo)});
            }
            break;
        case SettingType::word: out.push_back({"\"NotAWord\"", false, ""}); break;
        case SettingType::text:
            out.push_back({"\"\"", false, ""});
            if (!r.words.empty()) out.push_back({"\"NotAWord\"", false, ""});
            break;
        case SettingType::path: out.push_back({"\"\"", false, ""}); break;
        case SettingType::aspect: out.push_back({"\"5:4\"", false, ""}); break;
        case SettingType::flag: break;
    }
    return out;
}

// The values outside a row's range in game.toml, with the message each one
// throws, or (a clamped row) the value it gives.
struct GameOutside {
    std::string text;
    std::string message;  // empty: taken
    std::string stored;
};

std::vector<GameOutside> outside_in_game(const SettingRow &r) {
    std::vector<GameOutside> out;
    auto message = [&](const auto &value) {
        if (r.game_message) return fmt::format(fmt::runtime(r.game_message), value);
        return fmt::format("[{}] {} out of range ({}..{}): {}", r.game_table, r.game_key, r.lo, r.hi, value);
    };
    switch (r.type) {
        case SettingType::integer:
            if (r.test == IntTest::one_of) {
                for (int64_t n : {int64_t(r.values.back()) + 1, int64_t(-1)})
                    out.push_back({std::to_string(n), message(n), ""});
            } else if (r.test != IntTest::any) {
                out.push_back({"-1", message(int64_t(-1)), ""});
                if (r.lo > 0) out.push_back({std::to_string(r.lo - 1), message(r.lo - 1), ""});
                if (r.hi < 2147483647) out.push_back({std::to_string(r.hi + 1), message(r.hi + 1), ""});
            }
            break;
        case SettingType::real:
            if (r.ranged) {
                out.push_back({toml_float_text(r.real_hi + 1.5), "", toml_float_text(r.real_hi)});
                out.push_back({toml_float_text(r.real_lo - 1), "", toml_float_text(r.real_lo)});
            }
            break;
        case SettingType::word: out.push_back({"\"NotAWord\"", message(std::string("NotAWord")), ""}); break;
        case SettingType::aspect: out.push_back({"\"5:4\"", message(std::string("5:4")), ""}); break;
        default: break;
    }
    return out;
}

// The rows each generic test walks: the ones each file's reader and writer
// take row by row (the players' keys have code of their own).
std::vector<const SettingRow *> file_rows() {
    std::vector<const SettingRow *> out;
    for (const SettingRow &r : setting_rows())
        if (r.in_file() && !r.per_player()) out.push_back(&r);
    return out;
}

std::vector<const SettingRow *> game_rows() {
    std::vector<const SettingRow *> out;
    for (const SettingRow &r : setting_rows())
        if (r.in_game() && !r.per_player()) out.push_back(&r);
    return out;
}

// The row that the lookup by a record member finds.
const SettingRow &looked_up(const SettingUserField &u) {
    if (u.flag) return setting_row(u.flag);
    if (u.number) return setting_row(u.number);
    if (u.real) return setting_row(u.real);
    if (u.text) return setting_row(u.text);
    if (u.path) return setting_row(u.path);
    return setting_row(u.aspect);
}

class SettingRowsTest : public GameTomlTest {
protected:
    UserSettings load_file(const SettingRow &r, const std::string &value) {
        write_text(dir() / "settings.toml", fmt::format("[{}]\n{} = {}\n", r.section, r.key, value));
        return load_user_settings(dir() / "settings.toml");
    }
    RuntimeConfig load_game(const SettingRow &r, const std::string &value) {
        return load(fmt::format("[{}]\n{} = {}\n", r.game_table, r.game_key, value)).runtime;
    }
    // What game.toml's record holds for a path row: the path under the project.
    std::string game_expected(const SettingRow &r, const std::string &sample) {
        if (r.type != SettingType::path) return sample;
        return toml_basic_string(std::filesystem::absolute(dir() / "dir/sample.bin").generic_string());
    }
};

TEST_F(SettingRowsTest, TheTablesAreWellFormed) {
    // Each section of settings.toml is one run of rows, and its name appears once.
    std::set<std::string> sections;
    for (const SettingSection &s : setting_file_sections()) EXPECT_TRUE(sections.insert(s.name).second) << s.name;
    // Each game.toml table walked by steps reads its steps 1..N once each.
    for (const char *table : {"video", "audio", "controller", "tamblor_timing"}) {
        const std::vector<const SettingRow *> steps = setting_game_steps(table);
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(steps[i]->game_step, i + 1) << table << " " << steps[i]->name;
    }
    std::set<std::string> names;
    for (const SettingRow &r : setting_rows()) {
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        // A row that lives in a file names the record member its reader fills.
        const SettingUserField &u = r.user;
        const int user_members = !!u.flag + !!u.number + !!u.real + !!u.text + !!u.path + !!u.aspect;
        EXPECT_EQ(user_members, r.in_file() && !r.per_player() ? 1 : 0) << r.name;
        if (user_members == 1) {
            EXPECT_EQ(&looked_up(u), &r) << r.name;
        }
        const SettingGameField &g = r.game;
        const int game_members = !!g.flag + !!g.number + !!g.real + !!g.text + !!g.path;
        EXPECT_EQ(game_members, r.in_game() && !r.per_player() ? 1 : 0) << r.name;
    }
}

TEST_F(SettingRowsTest, EveryDefaultLiesInsideItsRangeInEveryLayer) {
    const UserSettings user;
    for (const SettingRow *r : file_rows()) {
        SCOPED_TRACE(r->name);
        if ((r->type == SettingType::text || r->type == SettingType::path) && !*r->user_default.text) continue;
        const std::string text = setting_value_text(*r, user);
        const UserSettings back = load_file(*r, text);
        EXPECT_TRUE(setting_is_set(*r, back)) << text;
        EXPECT_EQ(setting_value_text(*r, back), text);
    }
    const RuntimeConfig game;
    for (const SettingRow *r : game_rows()) {
        SCOPED_TRACE(r->name);
        if (r->game_absent ||
            ((r->type == SettingType::text || r->type == SettingType::path) && !*r->game_default.text))
            continue;
        const std::string text = setting_game_value_text(*r, game);
        EXPECT_EQ(setting_game_value_text(*r, load_game(*r, text)), text);
    }
    // A switch the front end takes only inside the setting's range: the
    // default lies inside it. A switch whose switchboard row has a range of
    // its own: it is the setting's.
    for (const SettingRow &r : setting_rows()) {
        if (!r.has_switch()) continue;
        SCOPED_TRACE(psx_env_name(r.switch_id));
        if (r.switch_rule == SwitchRule::in_range) {
            EXPECT_TRUE(setting_int_ok(r, int64_t(r.user_default.number)));
        }
        const PsxEnvRow &env = psx_env_row(r.switch_id);
        if (r.type == SettingType::real && r.ranged) {
            EXPECT_EQ(env.real_lo, r.real_lo);
            EXPECT_EQ(env.real_hi, r.real_hi);
        }
        if (env.kind == PsxEnvKind::Number && env.lo != INT64_MIN) {
            EXPECT_EQ(env.lo, r.lo);
            EXPECT_EQ(env.hi, r.hi);
        }
    }
    // The players' defaults: player 1 on the keyboard, analog pads, the shared dead zone.
    EXPECT_EQ(user.pad_device[0], setting_player_row("pad_device").first_player_text);
    EXPECT_EQ(user.pad_device[4], setting_player_row("pad_device").user_default.text);
    EXPECT_TRUE(setting_int_ok(setting_player_row("pad_deadzone"), user.pad_deadzone[2], true));
    EXPECT_EQ(user.pad_deadzone[2], user.deadzone.value);
}

TEST_F(SettingRowsTest, SettingsTomlSkipsClampsOrSnapsWhatItDoesNotTake) {
    for (const SettingRow *r : file_rows()) {
        SCOPED_TRACE(r->name);
        for (const Outside &o : outside_in_file(*r)) {
            const UserSettings s = load_file(*r, o.text);
            EXPECT_FALSE(s.parse_error);
            EXPECT_EQ(setting_is_set(*r, s), o.set) << o.text;
            if (!o.stored.empty()) {
                EXPECT_EQ(setting_value_text(*r, s), o.stored) << o.text;
            }
        }
        const UserSettings typed = load_file(*r, wrong_type(*r));
        EXPECT_FALSE(setting_is_set(*r, typed)) << wrong_type(*r);
        EXPECT_FALSE(typed.parse_error);
    }
}

TEST_F(SettingRowsTest, GameTomlThrowsTheRowsMessageOrClamps) {
    for (const SettingRow *r : game_rows()) {
        SCOPED_TRACE(r->name);
        for (const GameOutside &o : outside_in_game(*r)) {
            if (o.message.empty()) {
                EXPECT_EQ(setting_game_value_text(*r, load_game(*r, o.text)), o.stored) << o.text;
            } else {
                EXPECT_EQ(load_error(head() + fmt::format("[{}]\n{} = {}\n", r->game_table, r->game_key, o.text)),
                          o.message);
            }
        }
        EXPECT_THROW(load_game(*r, wrong_type(*r)), toml::type_error) << wrong_type(*r);
    }
}

// Each row's value survives settings.toml (written in its own line, read back
// the same) and is read from game.toml as settings.toml writes it.
TEST_F(SettingRowsTest, EveryRowRoundTrips) {
    for (const SettingRow *r : file_rows()) {
        SCOPED_TRACE(r->name);
        const std::string sample = accepted_sample(*r);
        const UserSettings s = load_file(*r, sample);
        ASSERT_TRUE(setting_is_set(*r, s)) << sample;
        EXPECT_EQ(setting_value_text(*r, s), sample);
        const std::string saved = format_user_settings(s);
        if (r->read_only) {
            EXPECT_EQ(saved.find(r->key), std::string::npos) << saved;
            continue;
        }
        EXPECT_NE(saved.find("\n" + std::string(r->key)), std::string::npos) << saved;
        ASSERT_TRUE(save_user_settings(dir() / "settings.toml", s));
        const UserSettings back = load_user_settings(dir() / "settings.toml");
        EXPECT_EQ(setting_value_text(*r, back), sample);
        EXPECT_EQ(format_user_settings(back), saved);
    }
    for (const SettingRow *r : game_rows()) {
        SCOPED_TRACE(r->name);
        const std::string sample = accepted_sample(*r);
        EXPECT_EQ(setting_game_value_text(*r, load_game(*r, sample)), game_expected(*r, sample));
    }
}

// The players' keys, for every player: read, written player by player and
// read back the same; a key of the wrong type is skipped.
TEST_F(SettingRowsTest, EveryPlayersKeysRoundTrip) {
    const struct {
        const char *row, *value;
    } cases[] = {{"pad_device", "\"pad:7\""}, {"pad_mode", "\"digital\""}, {"pad_deadzone", "100"}};
    for (int player = 0; player < USER_SETTINGS_PLAYERS; ++player) {
        for (const auto &c : cases) {
            const SettingRow &r = setting_player_row(c.row);
            const std::string key = setting_player_key(r, player);
            SCOPED_TRACE(key);
            write_text(dir() / "settings.toml", "[controller]\n" + key + " = " + c.value + "\n");
            const UserSettings s = load_user_settings(dir() / "settings.toml");
            const std::string saved = format_user_settings(s);
            EXPECT_NE(saved.find(key), std::string::npos) << saved;
            write_text(dir() / "settings.toml", saved);
            EXPECT_EQ(format_user_settings(load_user_settings(dir() / "settings.toml")), saved);
            write_text(dir() / "settings.toml", "[controller]\n" + key + " = 1.5\n");
            const UserSettings typed = load_user_settings(dir() / "settings.toml");
            EXPECT_FALSE(typed.pad_device_set[player] || typed.pad_mode_set[player] || typed.pad_deadzone_set[player]);
        }
    }
    const SettingRow &dz = setting_player_row("pad_deadzone");
    write_text(dir() / "settings.toml", fmt::format("[controller]\np2_deadzone = {}\n", dz.hi + 1));
    EXPECT_FALSE(load_user_settings(dir() / "settings.toml").pad_deadzone_set[1]);
    // game.toml: the players' keys of the game's two pads, and the key for both.
    const SettingRow &mode = setting_player_row("pad_mode");
    const RuntimeConfig rc = load(fmt::format("[controller]\n{} = \"digital\"\n{} = \"analog\"\n", mode.game_all_key,
                                              setting_player_key(mode, 1, true)))
                                 .runtime;
    EXPECT_EQ(rc.p1_mode, PAD_MODE_DIGITAL);
    EXPECT_EQ(rc.p2_mode, PAD_MODE_ANALOG);
}

}  // namespace
}  // namespace psx_test
