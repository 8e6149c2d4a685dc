#pragma once
// The settings, one row each: the setting's name, where it lives
// (settings.toml's section and key, game.toml's table and key, the
// environment switch that overrides it), its type, its default in each record
// and what each layer does with a value it does not take. The records'
// defaults (UserSettings, RuntimeConfig), settings.toml's reader and writer,
// game.toml's reader and the front end's globals and launcher block all read
// a setting's key, default and range from its row (setting_rows.cpp).
//
// The layers differ where their own rules differ: settings.toml skips a value
// it does not take (or clamps or snaps it, as its row says), game.toml throws
// the row's message, and an environment switch is ignored outside the row's
// range.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/game/runtime_config.h"
#include "config/settings/user_settings.h"
#include "platform/env/psx_env.h"

namespace PSXTovrelV4 {

enum class SettingType : uint8_t {
    flag,     // a TOML boolean
    integer,  // a TOML integer, held in 32 bits
    real,     // a TOML float; an integer literal is the wrong type
    word,     // a TOML string, one of the row's words; the records hold the word's number
    text,     // a TOML string
    path,     // a TOML string naming a file or a folder
    aspect,   // a TOML string "W:H" that parse_aspect_ratio takes: a width and a height
};

// How an integer is tested.
enum class IntTest : uint8_t {
    any,         // every value, truncated to 32 bits
    lo_hi,       // lo..hi, the 64-bit value compared as unsigned: a negative one fails
    lo_hi_32,    // truncated to 32 bits, then lo..hi
    zero_or_32,  // truncated to 32 bits: 0, or lo..hi
    one_of,      // one of the row's values
};

// What settings.toml's reader does with a value the row's test fails.
enum class FileRule : uint8_t {
    skip,        // the key is skipped
    clamp,       // clamped into lo..hi
    snap,        // truncated to 32 bits and snapped to the nearest value (a tie to the smaller)
    keep_unset,  // the value is stored, its flag stays clear
    to_default,  // the row's default, with the flag set
};

// What game.toml's reader does with it.
enum class GameRule : uint8_t {
    fail,   // throws the row's message
    clamp,  // clamped into lo..hi
};

// What the front end does with the value of a row's environment switch, as
// the switchboard reads it (platform/env: its parse and its own range).
enum class SwitchRule : uint8_t {
    as_read,   // taken as the switchboard gives it
    in_range,  // taken only when the row's test passes; else ignored
};

// A word a setting's key may hold, and the number it stands for.
struct SettingWord {
    const char *word;
    int32_t value;
};

// A default: the number of a flag (0, 1), an integer, a word or a real, or
// the text of a text, path or aspect ("4:3").
struct SettingDefault {
    double number = 0;
    const char *text = "";
};

// The record members a row reads and writes; only the one of its type is set.
struct SettingUserField {
    UserSetting<bool> UserSettings::*flag = nullptr;
    UserSetting<int32_t> UserSettings::*number = nullptr;  // integer, word
    UserSetting<double> UserSettings::*real = nullptr;
    UserSetting<std::string> UserSettings::*text = nullptr;
    UserSetting<std::filesystem::path> UserSettings::*path = nullptr;
    UserSetting<std::pair<int32_t, int32_t>> UserSettings::*aspect = nullptr;
};

struct SettingGameField {
    bool RuntimeConfig::*flag = nullptr;
    int32_t RuntimeConfig::*number = nullptr;   // integer, word; an aspect's width
    int32_t RuntimeConfig::*number2 = nullptr;  // an aspect's height
    double RuntimeConfig::*real = nullptr;
    std::string RuntimeConfig::*text = nullptr;
    std::filesystem::path RuntimeConfig::*path = nullptr;
    bool RuntimeConfig::*given = nullptr;  // the key's has_ flag, when the record keeps one
};

struct SettingRow {
    const char *name;  // the record members' name
    SettingType type;

    // The values the setting takes. Integers: `test` with lo..hi or `values`;
    // reals: real_lo..real_hi when `ranged`; words and texts: `words` (a text
    // without words takes any non-empty text).
    IntTest test = IntTest::any;
    int64_t lo = 0, hi = 0;
    std::span<const int32_t> values{};
    bool ranged = false;
    double real_lo = 0, real_hi = 0;
    std::span<const SettingWord> words{};
    // Words: the one written for a number that has none (an index into
    // `words`); with `by_sign`, a number is written as the word of its sign.
    uint8_t other_word = 0;
    bool by_sign = false;
    bool lower_case = false;    // a text is lower-cased before its test (and stored so)
    bool accepts_bool = false;  // an integer key that may also be a boolean (false 0, true 1)

    // settings.toml: the section and key (none: not in the file), the width
    // the key is padded to in the written line, what the reader does with a
    // value the test fails. `players` > 0: a key per player ("p1_device" ..),
    // read and written by the controller section's own code, as is a row
    // marked `file_own_code`.
    const char *section = nullptr;
    const char *key = nullptr;
    uint8_t pad = 0;
    FileRule file_rule = FileRule::skip;
    int64_t file_hi = 0;          // when not 0, settings.toml's own upper bound
    bool read_only = false;       // read, never written
    bool write_nonempty = false;  // written only when not empty
    bool file_own_code = false;
    uint8_t players = 0;

    // game.toml: the table and key (none: not in the file), the step at which
    // its table's reader reads the key (the tables read by walking the rows;
    // 0: read by the table's own code), the rule and the message of a value
    // the test fails ("{}" the value; none: "<table> <key> out of range
    // (<lo>..<hi>): <value>"). `game_all_key` sets every player at once.
    const char *game_table = nullptr;
    const char *game_key = nullptr;
    uint8_t game_step = 0;
    GameRule game_rule = GameRule::fail;
    const char *game_message = nullptr;
    const char *game_all_key = nullptr;
    uint8_t game_players = 0;

    // The environment switch that overrides the setting in the front end
    // (PsxEnv::count: none), by its name in the switchboard.
    PsxEnv switch_id = PsxEnv::count;
    SwitchRule switch_rule = SwitchRule::as_read;

    // The records' defaults. `game_absent`: the game record's default means
    // "not given" and lies outside the range.
    SettingDefault user_default{}, game_default{};
    bool game_absent = false;
    const char *first_player_text = nullptr;  // players: player 1's default text

    SettingUserField user{};
    SettingGameField game{};

    constexpr bool in_file() const { return key != nullptr; }
    constexpr bool in_game() const { return game_key != nullptr; }
    constexpr bool per_player() const { return players > 0; }
    constexpr bool has_switch() const { return switch_id != PsxEnv::count; }
};

// Every row: settings.toml's rows in the file's layout order, with the
// game.toml keys of the same tables among them.
std::span<const SettingRow> setting_rows();

// settings.toml's sections in the file's order, each with its rows in order.
struct SettingSection {
    const char *name;
    std::vector<const SettingRow *> rows;
};
const std::vector<SettingSection> &setting_file_sections();
// The rows a game.toml table's reader reads by walking them, in their steps' order.
std::vector<const SettingRow *> setting_game_steps(const char *table);

// The row of a record member. Every member a row names has one; asking for
// another one is a programming fault and aborts.
const SettingRow &setting_row(UserSetting<bool> UserSettings::*field);
const SettingRow &setting_row(UserSetting<int32_t> UserSettings::*field);
const SettingRow &setting_row(UserSetting<double> UserSettings::*field);
const SettingRow &setting_row(UserSetting<std::string> UserSettings::*field);
const SettingRow &setting_row(UserSetting<std::filesystem::path> UserSettings::*field);
const SettingRow &setting_row(UserSetting<std::pair<int32_t, int32_t>> UserSettings::*field);
const SettingRow &setting_row(bool RuntimeConfig::*field);
const SettingRow &setting_row(int32_t RuntimeConfig::*field);
const SettingRow &setting_row(double RuntimeConfig::*field);
const SettingRow &setting_row(std::string RuntimeConfig::*field);
const SettingRow &setting_row(std::filesystem::path RuntimeConfig::*field);
// The per-player rows, by name: "pad_device", "pad_analog", "pad_mode", "pad_deadzone".
const SettingRow &setting_player_row(const char *name);

// The rules every layer applies.
// An integer passes the row's test (settings.toml's bound when `file`).
bool setting_int_ok(const SettingRow &row, int64_t value, bool file = false);
// A real inside the row's range (always true for a row without one).
bool setting_real_ok(const SettingRow &row, double value);
double setting_real_clamp(const SettingRow &row, double value);
// The nearest of the row's values to a 32-bit value; a tie goes to the smaller.
int32_t setting_snap(const SettingRow &row, int64_t value);
// The number of a word, or false for a text the row has no word for.
bool setting_word_value(const SettingRow &row, const std::string &text, int32_t &out);
// The word written for a number.
const char *setting_word_text(const SettingRow &row, int32_t value);
// The highest number a word stands for.
int32_t setting_word_max(const SettingRow &row);
// A text the row takes, lower-cased when the row says so; false when not taken.
bool setting_text_ok(const SettingRow &row, std::string &text);
// A player's key: "p<player + 1>" followed by the row's key ("_device" ..).
std::string setting_player_key(const SettingRow &row, int player, bool game = false);
// The table name a message shows: "[video]".
std::string setting_game_table_label(const SettingRow &row);

// A record of each file's defaults, made once.
const UserSettings &user_defaults();
const RuntimeConfig &game_defaults();

// What the front end starts from before any file is read: game.toml's
// record's default where game.toml has the setting, else settings.toml's.
bool setting_initial(UserSetting<bool> UserSettings::*field);
int32_t setting_initial(UserSetting<int32_t> UserSettings::*field);
double setting_initial(UserSetting<double> UserSettings::*field);
std::string setting_initial(UserSetting<std::string> UserSettings::*field);
std::pair<int32_t, int32_t> setting_initial(UserSetting<std::pair<int32_t, int32_t>> UserSettings::*field);

// The value of a row in a record, as settings.toml writes it ("opengl" with
// its quotes, 0.5, true, 1280); whether the record holds it at all.
std::string setting_value_text(const SettingRow &row, const UserSettings &us);
bool setting_is_set(const SettingRow &row, const UserSettings &us);
// The same for the game record (its has_ flag, or true when it has none).
std::string setting_game_value_text(const SettingRow &row, const RuntimeConfig &rc);

}  // namespace PSXTovrelV4
