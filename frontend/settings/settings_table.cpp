/*
 * Carries setting values between game.toml, settings.toml, the environment, the launcher's block
 * and the globals or StartupState fields where they land. One constant array, kRows, pairs a
 * setting with its target, its use bits, its value rule and a set of function pointers, which the
 * templates build from member pointers. The public functions are loops over that array that test a
 * use bit or the block offset and then call the matching pointer. The layers write to the same
 * targets, so the later call wins: reset, then game.toml, then settings.toml, then the environment
 * switches.
 */
#include "frontend/settings/settings_table.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "config/settings/setting_rows.h"
#include "devices/audio/audio_output.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/startup_state.h"
#include "frontend/startup/startup_trace.h"
#include "launcher/tovrel_launcher_c.h"
#include "platform/env/psx_env.h"

namespace {

using PSXTovrelV4::RuntimeConfig;
using PSXTovrelV4::SettingRow;
using PSXTovrelV4::UserSettings;

// The steps that take a row.
enum Use : unsigned {
    kFile = 1,         // settings.toml sets it when the key was given
    kInForce = 2,      // part of the settings in force
    kCommit = 4,       // a launcher result sets it
    kCommitIfSet = 8,  // a launcher result sets it when the record holds it
    kFirstOnly = 16,   // only the first launcher result commits it
    kModOwned = 32,    // the first launcher result clears it; the block copies it unsaved
    kGame = 64,        // game.toml's value replaces the initial one, given or not
    kSwitch = 128,     // the row's environment switch overrides it after settings.toml
};

// How a value is checked on its way to a target or out of the block; the
// fallback is the record's default.
enum class Rule { copy, pad_code, positive };

// Every field the table shows is a 32-bit integer of the block.
struct BlockField {
    ptrdiff_t offset = -1;  // -1: the block does not show it
};
// Rejects a field of another type at compile time, because block_get and block_put copy exactly
// four bytes at the offset, whatever is there.
template <typename Field>
constexpr BlockField block_field(size_t offset) {
    static_assert(std::is_same_v<std::remove_cvref_t<Field>, int32_t>, "the table shows 32-bit fields only");
    return {static_cast<ptrdiff_t>(offset)};
}
// For an array element such as assist_pads[1], decltype gives a reference type, which is why
// block_field strips references before it compares with int32_t.
#define BLOCK(field) \
    block_field<decltype(std::declval<TovrelLauncherCSettings &>().field)>(offsetof(TovrelLauncherCSettings, field))

struct Row;
// The functions of one row with their types erased, so that settings of different types fit in one
// array. Some pointers are null in the rows made by game_row; the loops do not test for null but
// rely on the row's use bits and block offset to keep them from being called.
struct RowOps {
    const SettingRow &(*setting)();
    std::string (*value_text)(const StartupState &);
    void (*reset)();
    void (*apply)(const Row &, const UserSettings &, StartupState &);
    void (*snapshot)(const StartupState &, UserSettings &);
    bool (*is_set)(const UserSettings &);
    int32_t (*to_block)(const Row &, const UserSettings &);
    void (*from_block)(const Row &, int32_t, UserSettings &);
    void (*apply_game)(const Row &, const RuntimeConfig &, StartupState &);
    void (*apply_switch)(const Row &);
};

// A setting's row (its key, default and range) and where its value lands.
struct Row {
    const char *target;  // the global's name, as the start-up trace shows it
    unsigned use;
    Rule rule;
    BlockField block;
    RowOps ops;
};

using PSXTovrelV4::game_defaults;
using PSXTovrelV4::user_defaults;

// A setting's value in game.toml's record, as the user record's type.
template <typename V>
V game_value(const SettingRow &r, const RuntimeConfig &rc) {
    // V picks which member pointer of f is followed, so the setting's row must have filled the one
    // for its type. A type not named here is built from two numbers, as the aspect ratio is.
    const PSXTovrelV4::SettingGameField &f = r.game;
    if constexpr (std::is_same_v<V, bool>)
        return rc.*f.flag;
    else if constexpr (std::is_same_v<V, int32_t>)
        return rc.*f.number;
    else if constexpr (std::is_same_v<V, double>)
        return rc.*f.real;
    else if constexpr (std::is_same_v<V, std::string>)
        return rc.*f.text;
    else
        return V{rc.*f.number, rc.*f.number2};
}

// The doubled parentheses make decltype yield a reference to the value, and the two traits strip
// it again to leave the plain type.
template <auto Field>
using ValueOf = std::remove_cv_t<std::remove_reference_t<decltype((std::declval<UserSettings &>().*Field).value)>>;

// Only int32_t values are checked; other types pass through whatever the rule. With
// Rule::positive, 0 and -5 become the fallback while 1 stays; with Rule::pad_code, 27 becomes the
// fallback.
template <typename V>
V ruled(Rule rule, V v, V fallback) {
    if constexpr (std::is_same_v<V, int32_t>) {
        if (rule == Rule::pad_code) return hotkey_pad_code_or_default(v, fallback);
        if (rule == Rule::positive) return v > 0 ? v : fallback;
    }
    return v;
}

// Targets: a front-end global (writes noted by the start-up trace), a field
// of start-up's record, or the display aspect's two globals.
template <auto Global>
struct In {
    static constexpr bool kGlobal = true;
    static auto get(const StartupState &) { return *Global; }
    // A plain write that does not go through startup_set, used for resets. The cast lets the
    // global have a different type from the record, such as an int for a bool setting.
    template <typename V>
    static void assign(const V &v) {
        *Global = static_cast<std::remove_reference_t<decltype(*Global)>>(v);
    }
    template <typename V>
    static void put(const V &v, const char *name) {
        startup_set(*Global, v, name);
    }
    // Takes the record without using it, so that Ops can call set in the same form for a global, a
    // record field or the aspect pair.
    template <typename V>
    static void set(StartupState &, const V &v, const char *name) {
        put(v, name);
    }
};

template <auto Member>
struct St {
    static constexpr bool kGlobal = false;
    static auto get(const StartupState &st) { return st.*Member; }
    // Does nothing, since a reset is given no StartupState to write to. Fields of the record
    // therefore keep their values through settings_table_reset_globals.
    template <typename V>
    static void assign(const V &) {}
    template <typename V>
    static void set(StartupState &st, const V &v, const char *) {
        st.*Member = v;
    }
};

struct Aspect {
    static constexpr bool kGlobal = true;
    static std::pair<int32_t, int32_t> get(const StartupState &) { return {g_video_aspect_num, g_video_aspect_den}; }
    static void assign(const std::pair<int32_t, int32_t> &v) {
        g_video_aspect_num = v.first;
        g_video_aspect_den = v.second;
    }
    // Ignores the row's target name and reports each global under its own, because the row can
    // name only one of the two.
    static void set(StartupState &, const std::pair<int32_t, int32_t> &v, const char *) {
        startup_set(g_video_aspect_num, v.first, "g_video_aspect_num");
        startup_set(g_video_aspect_den, v.second, "g_video_aspect_den");
    }
};

template <auto Field, typename Target>
struct Ops {
    using V = ValueOf<Field>;
    static const SettingRow &setting() {
        // The lookup runs once per field, on the first call, and later calls reuse the reference.
        static const SettingRow &r = PSXTovrelV4::setting_row(Field);
        return r;
    }
    static const V &fallback() { return (user_defaults().*Field).value; }
    static void reset() {
        // A row that lands in StartupState is left alone here. A row marked kModOwned must
        // therefore target a global, or the clearing in settings_table_commit would have no
        // effect.
        if constexpr (Target::kGlobal) Target::assign(PSXTovrelV4::setting_initial(Field));
    }
    // The value is written as game.toml's record holds it: the row's rule is not applied on this
    // path, unlike in apply.
    static void apply_game(const Row &r, const RuntimeConfig &rt, StartupState &st) {
        Target::set(st, game_value<V>(setting(), rt), r.target);
    }
    // A switch read as a number (set but empty reads as 0); a flag is on when
    // the number is not 0. Switches set globals only.
    static void apply_switch(const Row &r) {
        const SettingRow &s = setting();
        int64_t read = 0;
        // With no number to read, the target keeps what the earlier layers gave it.
        if (!psx_env_number(s.switch_id, &read)) return;
        const int n = static_cast<int>(read);
        // Settings of other types, and those that land in StartupState, compile to no write at
        // all, so kSwitch on such a row would do nothing.
        if constexpr (std::is_same_v<V, bool> && Target::kGlobal) {
            Target::put(n != 0, r.target);
        } else if constexpr (std::is_same_v<V, int32_t> && Target::kGlobal) {
            // An out-of-range number is dropped rather than clamped, leaving the earlier value in
            // place, unless the row asks for the number as read.
            if (s.switch_rule == PSXTovrelV4::SwitchRule::as_read || PSXTovrelV4::setting_int_ok(s, n))
                Target::put(n, r.target);
        }
    }
    // Does not look at the set flag. Callers for which an absent key matters must test is_set
    // first, or the record's value overwrites the target regardless.
    static void apply(const Row &r, const UserSettings &us, StartupState &st) {
        Target::set(st, ruled(r.rule, (us.*Field).value, fallback()), r.target);
    }
    static void snapshot(const StartupState &st, UserSettings &us) {
        // Raises the flag along with the value, so that later steps treat the value in force as
        // one that was given.
        us.*Field = {true, static_cast<V>(Target::get(st))};
    }
    static std::string value_text(const StartupState &st) {
        // Puts the current value into a temporary record and lets the setting's row format it; the
        // other fields of that record play no part.
        UserSettings us;
        snapshot(st, us);
        return PSXTovrelV4::setting_value_text(setting(), us);
    }
    static bool is_set(const UserSettings &us) { return (us.*Field).set; }
    static int32_t to_block(const Row &r, const UserSettings &us) {
        // A flag goes out as 0 or 1. Strings and the aspect pair have no single number, so they
        // give 0 and their rows have no block field.
        if constexpr (std::is_arithmetic_v<V>)
            return static_cast<int32_t>(ruled(r.rule, (us.*Field).value, fallback()));
        return 0;
    }
    static void from_block(const Row &r, int32_t field, UserSettings &us) {
        // A mod-owned value is still copied so that the record shows it, but its flag stays clear.
        const bool saved = !(r.use & kModOwned);
        // A nonzero field counts as true, so 2 reads back as a raised flag. Types other than bool
        // and int32_t leave the record untouched.
        if constexpr (std::is_same_v<V, bool>)
            us.*Field = {saved, field != 0};
        else if constexpr (std::is_same_v<V, int32_t>)
            us.*Field = {saved, ruled(r.rule, field, fallback())};
    }
};

template <auto Field, typename Target>
constexpr Row row(const char *target, unsigned use, Rule rule = Rule::copy, BlockField block = {}) {
    using O = Ops<Field, Target>;
    // The addresses must stay in the order of RowOps' fields, as this initialises them by
    // position; several share a signature shape, so keep both lists in step.
    return {target,
            use,
            rule,
            block,
            {&O::setting, &O::value_text, &O::reset, &O::apply, &O::snapshot, &O::is_set, &O::to_block, &O::from_block,
             &O::apply_game, &O::apply_switch}};
}

// A game.toml value that settings.toml does not hold: its initial value is
// game.toml's record's default, and only game.toml's layer sets it.
template <auto GameField, typename Target>
struct GameOps {
    static const SettingRow &setting() {
        static const SettingRow &r = PSXTovrelV4::setting_row(GameField);
        return r;
    }
    static std::string value_text(const StartupState &st) {
        // Goes through a RuntimeConfig rather than a UserSettings, as these settings have no field
        // in the latter.
        RuntimeConfig rc;
        rc.*GameField = static_cast<std::remove_reference_t<decltype(rc.*GameField)>>(Target::get(st));
        return PSXTovrelV4::setting_game_value_text(setting(), rc);
    }
    static void reset() { Target::assign(game_defaults().*GameField); }
    static void apply_game(const Row &r, const RuntimeConfig &rt, StartupState &st) {
        Target::set(st, rt.*GameField, r.target);
    }
};

// Fills just the pointers that the kGame step, the reset and the table listing use. Giving such a
// row another use bit or a block field would make a loop call a null pointer.
template <auto GameField, typename Target>
constexpr Row game_row(const char *target) {
    using O = GameOps<GameField, Target>;
    return {
        target,
        kGame,
        Rule::copy,
        {},
        {&O::setting, &O::value_text, &O::reset, nullptr, nullptr, nullptr, nullptr, nullptr, &O::apply_game, nullptr}};
}

using US = UserSettings;
using RC = RuntimeConfig;
using SS = StartupState;
// Covers the file, the snapshot and the launcher commit. The game.toml layer and the environment
// switches are not part of it and are added row by row.
constexpr unsigned kAll = kFile | kInForce | kCommit;

// The renderer's file layer (the Vulkan fallback) and the window width's
// game.toml and file layers and commit are their steps' own; the launcher
// does not show the input latency, and the block's vsync and FMV filter
// numbers are mapped by launcher_block.cpp. The switches of the geometry and
// scanline settings are read when the renderer starts (renderer_select.cpp).
const Row kRows[] = {
    row<&US::renderer, In<&g_video_renderer>>("g_video_renderer", kInForce | kCommit | kGame, Rule::copy,
                                              BLOCK(renderer)),
    row<&US::supersampling, In<&g_video_scale>>("g_video_scale", kAll | kGame, Rule::copy, BLOCK(supersampling)),
    row<&US::window_width, In<&g_video_win_w>>("g_video_win_w", kInForce, Rule::copy, BLOCK(window_width)),
    row<&US::antialiasing, In<&g_video_aa>>("g_video_aa", kAll | kGame, Rule::copy, BLOCK(antialiasing)),
    row<&US::texture_filtering, In<&g_video_texfilter>>("g_video_texfilter", kAll | kGame, Rule::copy,
                                                        BLOCK(texture_filter)),
    row<&US::fmv_filter, In<&g_video_fmv_filter>>("g_video_fmv_filter", kAll | kGame),
    row<&US::geometry_correction, In<&g_video_geometry_correction>>("g_video_geometry_correction", kAll | kGame,
                                                                    Rule::copy, BLOCK(geometry_correction)),
    row<&US::perspective_texturing, In<&g_video_perspective_texturing>>("g_video_perspective_texturing", kAll | kGame,
                                                                        Rule::copy, BLOCK(perspective_texturing)),
    game_row<&RC::pgxp_cpu_mode, In<&g_video_pgxp_cpu_mode>>("g_video_pgxp_cpu_mode"),
    game_row<&RC::pgxp_tolerance, In<&g_video_pgxp_tolerance>>("g_video_pgxp_tolerance"),
    row<&US::crt_filter, In<&g_video_screen>>("g_video_screen", kAll | kGame, Rule::copy, BLOCK(screen_kind)),
    row<&US::scanlines, In<&g_video_scanlines>>("g_video_scanlines", kFile | kInForce | kCommitIfSet | kGame),
    row<&US::scanline_strength, In<&g_video_scanline_strength>>("g_video_scanline_strength",
                                                                kFile | kInForce | kCommitIfSet | kGame),
    row<&US::auto_skip_fmv, In<&g_auto_skip_fmv>>("g_auto_skip_fmv", kFile | kInForce | kModOwned | kGame, Rule::copy,
                                                  BLOCK(skip_fmv)),
    game_row<&RC::fmv_skip_total_table, In<&g_fmv_skip_total_table>>("g_fmv_skip_total_table"),
    game_row<&RC::fmv_skip_movie_id, In<&g_fmv_skip_movie_id>>("g_fmv_skip_movie_id"),
    game_row<&RC::fmv_skip_no_xa, In<&g_fmv_skip_no_xa>>("g_fmv_skip_no_xa"),
    game_row<&RC::fmv_skip_no_xa_hold, In<&g_fmv_skip_no_xa_hold>>("g_fmv_skip_no_xa_hold"),
    row<&US::turbo_loads, In<&g_turbo_loads_enabled>>("g_turbo_loads_enabled", kInForce | kModOwned, Rule::copy,
                                                      BLOCK(turbo_loads)),
    row<&US::fast_boot, St<&SS::fast_boot>>("fast_boot", kAll | kFirstOnly | kGame),
    row<&US::bios_hle, St<&SS::bios_hle>>("bios_hle", kAll | kFirstOnly | kGame),
    row<&US::fullscreen, In<&g_fullscreen>>("g_fullscreen", kAll, Rule::copy, BLOCK(fullscreen)),
    row<&US::low_latency_input, In<&g_low_latency_input>>("g_low_latency_input", kFile | kGame | kSwitch),
    row<&US::vsync, In<&g_video_vsync>>("g_video_vsync", kAll | kGame | kSwitch),
    row<&US::frame_interpolation, In<&g_frame_interpolation>>("g_frame_interpolation", kAll | kGame | kSwitch,
                                                              Rule::copy, BLOCK(frame_interpolation)),
    row<&US::frame_interpolation_fps, In<&g_frame_interpolation_fps>>(
        "g_frame_interpolation_fps", kAll | kGame | kSwitch, Rule::copy, BLOCK(interp_fps)),
    row<&US::aspect_ratio, Aspect>("g_video_aspect_num", kAll | kGame),
    row<&US::rewind, In<&g_rewind_enabled>>("g_rewind_enabled", kAll, Rule::copy, BLOCK(rewind_enabled)),
    row<&US::rewind_depth, In<&g_rewind_depth>>("g_rewind_depth", kAll, Rule::positive, BLOCK(rewind_depth)),
    row<&US::rewind_interval, In<&g_rewind_interval>>("g_rewind_interval", kAll, Rule::positive,
                                                      BLOCK(rewind_interval)),
    row<&US::frequency, In<&g_audio_freq>>("g_audio_freq", kAll, Rule::copy, BLOCK(sample_rate)),
    row<&US::spu_hq, In<&g_audio_spu_hq>>("g_audio_spu_hq", kAll | kGame, Rule::copy, BLOCK(spu_hq)),
    row<&US::rewind_pad, In<&g_hotkey_pad_rewind>>("g_hotkey_pad_rewind", kAll, Rule::pad_code, BLOCK(assist_pads[0])),
    row<&US::save_state_menu_pad, In<&g_hotkey_pad_save_state_menu>>("g_hotkey_pad_save_state_menu", kAll,
                                                                     Rule::pad_code, BLOCK(assist_pads[1])),
    row<&US::fast_forward_pad, In<&g_hotkey_pad_fast_forward>>("g_hotkey_pad_fast_forward", kAll, Rule::pad_code,
                                                               BLOCK(assist_pads[2])),
    row<&US::fast_forward_toggle_pad, In<&g_hotkey_pad_fast_forward_toggle>>("g_hotkey_pad_fast_forward_toggle", kAll,
                                                                             Rule::pad_code, BLOCK(assist_pads[3])),
    row<&US::skip_launcher, St<&SS::skip_launcher>>("skip_launcher", kFile | kInForce, Rule::copy,
                                                    BLOCK(skip_launcher)),
    row<&US::enable1, St<&SS::card1_enabled>>("card1_enabled", kAll, Rule::copy, BLOCK(card_enabled[0])),
    row<&US::enable2, St<&SS::card2_enabled>>("card2_enabled", kAll, Rule::copy, BLOCK(card_enabled[1])),
    row<&US::multitap, St<&SS::multitap>>("multitap", kAll, Rule::copy, BLOCK(multitap)),
    row<&US::language, St<&SS::language>>("language", kAll),
};

// Needs an offset of 0 or more, which callers check: the -1 of a row without a block field would
// point before the block. Copying bytes avoids reading the block through a pointer of the wrong
// type.
int32_t block_get(const TovrelLauncherCSettings &blk, BlockField f) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(&blk) + f.offset, sizeof v);
    return v;
}

void block_put(TovrelLauncherCSettings &blk, BlockField f, int32_t v) {
    std::memcpy(reinterpret_cast<unsigned char *>(&blk) + f.offset, &v, sizeof v);
}

}  // namespace

int hotkey_pad_code_or_default(int code, int fallback) {
    // The gaps are rejected along with negative codes: 26 and 111 pass, while 27, 99, 112 and 1000
    // give the fallback.
    const bool ok = code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code >= 1001;
    return ok ? code : fallback;
}

std::vector<SettingsTableEntry> settings_table_entries() {
    std::vector<SettingsTableEntry> out;
    for (const Row &r : kRows) {
        out.push_back({&r.ops.setting(), r.target, (r.use & kFile) != 0, (r.use & kInForce) != 0, (r.use & kGame) != 0,
                       (r.use & kSwitch) != 0, r.block.offset >= 0, (r.use & kModOwned) != 0, r.ops.value_text});
    }
    return out;
}

// Visits all rows without testing a use bit, which is why even the rows from game_row carry a
// reset function.
void settings_table_reset_globals() {
    for (const Row &r : kRows) r.ops.reset();
}

// Writes without asking whether the key was given, so it has to run before
// settings_table_apply_file; run afterwards, it would replace the player's choices with
// game.toml's values or defaults.
void settings_table_apply_game(const RuntimeConfig &rt, StartupState &st) {
    for (const Row &r : kRows)
        if (r.use & kGame) r.ops.apply_game(r, rt, st);
}

void settings_table_apply_file(const UserSettings &us, StartupState &st) {
    // A key missing from the file is skipped, so the value from game.toml or the reset shows
    // through.
    for (const Row &r : kRows)
        if ((r.use & kFile) && r.ops.is_set(us)) r.ops.apply(r, us, st);
}

void settings_table_apply_switches() {
    for (const Row &r : kRows)
        if (r.use & kSwitch) r.ops.apply_switch(r);
}

// Rows without kInForce, such as low_latency_input and the rows from game_row, are not written, so
// those parts of `us` stay as the caller left them.
void settings_table_in_force(const StartupState &st, UserSettings &us) {
    for (const Row &r : kRows)
        if (r.use & kInForce) r.ops.snapshot(st, us);
}

void settings_table_commit(const UserSettings &us, StartupState &st, bool first) {
    for (const Row &r : kRows) {
        // The mod-owned rows carry neither commit bit, so nothing further down writes the record's
        // value over this reset.
        if ((r.use & kModOwned) && first) r.ops.reset();
        if ((r.use & kFirstOnly) && !first) continue;
        // The scanline rows use kCommitIfSet because the block has no field for them: a record
        // that does not hold them must not overwrite the values in force. Plain kCommit rows are
        // taken whether their flag is raised or not.
        if ((r.use & kCommit) || ((r.use & kCommitIfSet) && r.ops.is_set(us))) r.ops.apply(r, us, st);
    }
}

// Writes just the fields that have a row here; the rest of the block, including the vsync and FMV
// filter numbers, is left untouched.
void settings_table_fill_block(const UserSettings &us, TovrelLauncherCSettings &blk) {
    for (const Row &r : kRows)
        if (r.block.offset >= 0) block_put(blk, r.block, r.ops.to_block(r, us));
}

// Values pass through the row's rule on the way in, so a rewind_depth of 0 in the block becomes
// the default in `us`. Settings without a block field keep what `us` already held.
void settings_table_read_block(const TovrelLauncherCSettings &blk, UserSettings &us) {
    for (const Row &r : kRows)
        if (r.block.offset >= 0) r.ops.from_block(r, block_get(blk, r.block), us);
}
