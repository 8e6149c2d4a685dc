// The setting rows, and the records' defaults and the layers' rules taken
// from them.
#include "config/settings/setting_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

using US = UserSettings;
using RC = RuntimeConfig;
using T = SettingType;

constexpr int64_t kInt32Max = 2147483647;
// Gamepad binding codes go up to 1000 plus a mask of 21 buttons.
constexpr int64_t kMaxPadCode = 1000 + (int64_t(1) << 21) - 1;

// The number beside a word is what the records store, so changing one changes the meaning of every
// place that compares it. Where two words share a number, the first is the one written back.
constexpr SettingWord kRendererWords[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr SettingWord kTextureWords[] = {{"nearest", 0}, {"bilinear", 1}};
constexpr SettingWord kFmvFilterWords[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr SettingWord kCrtWords[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// "immediate" before "off": a number is written as the first word of its value.
constexpr SettingWord kVsyncWords[] = {{"on", 1}, {"vsync", 1}, {"immediate", 0}, {"off", 0}, {"adaptive", -1}};
// These words serve only as a list of accepted texts. The row that uses them stores the text
// itself, so the zeros are never used.
constexpr SettingWord kTimingModes[] = {{"stock", 0},      {"off", 0},  {"medium", 0},
                                        {"permissive", 0}, {"easy", 0}, {"custom", 0}};
// The rows keep spans into these lists and not copies. Snapping settles a tie in favour of the
// earlier entry, so the order matters as well as the contents.
constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};
constexpr int32_t kAudioRates[] = {32000, 32040, 44100, 48000};
constexpr int32_t kMultitapPorts[] = {1, 2};

// A row under construction: each step returns the row with one more part.
struct Row : SettingRow {
    using S = SettingRow;
    // Only the name and type are set here; the other members keep SettingRow's defaults until a
    // step changes them.
    constexpr Row(const char *n, SettingType t) : SettingRow{n, t} {}

    // The other steps are built on this one. It changes a copy and returns it, which lets a chain
    // run at compile time. If a chain sets the same member twice, the later step wins.
    template <typename M, typename V>
    constexpr Row with(M S::*member, V value) const {
        Row r = *this;
        r.*member = value;
        return r;
    }

    // The bounds are inclusive. `how` chooses the test in setting_int_ok, which decides whether
    // the full 64-bit value or its low 32 bits are compared.
    constexpr Row range(int64_t l, int64_t h, IntTest how = IntTest::lo_hi) const {
        return with(&S::test, how).with(&S::lo, l).with(&S::hi, h);
    }
    // Stores a view of the list, so the list must live as long as the row; the static arrays above
    // do.
    constexpr Row one_of(std::span<const int32_t> v) const {
        return with(&S::test, IntTest::one_of).with(&S::values, v);
    }
    // Sets `ranged` along with the bounds. Without that flag setting_real_ok accepts any value and
    // setting_real_clamp changes none.
    constexpr Row real_range(double l, double h) const {
        return with(&S::ranged, true).with(&S::real_lo, l).with(&S::real_hi, h);
    }
    // `other` is an index into the words, not a value: it picks the word written for a number that
    // has none. fmv_filter passes 3, so such a number is written as "bicubic".
    constexpr Row words_of(std::span<const SettingWord> w, uint8_t other = 0) const {
        return with(&S::words, w).with(&S::other_word, other);
    }
    // Makes setting_word_text reduce the number to -1, 0 or 1 before looking it up, so the row's
    // words must use those values.
    constexpr Row written_by_sign() const { return with(&S::by_sign, true); }
    constexpr Row lowered() const { return with(&S::lower_case, true); }
    constexpr Row or_bool() const { return with(&S::accepts_bool, true); }
    // settings.toml, under the row's name unless `k` names another key.
    constexpr Row file(const char *s, uint8_t p = 0, FileRule rule = FileRule::skip, const char *k = nullptr) const {
        // The key falls back to the row's name, which the constructor has already set. Per-player
        // rows pass a suffix such as "_device" here, and setting_player_key puts the player's
        // prefix in front.
        return with(&S::section, s).with(&S::key, k ? k : name).with(&S::pad, p).with(&S::file_rule, rule);
    }
    // Replaces the upper bound for settings.toml only; 0 means there is no separate bound, so 0
    // itself cannot be one.
    constexpr Row file_upper(int64_t h) const { return with(&S::file_hi, h); }
    constexpr Row never_written() const { return with(&S::read_only, true); }
    constexpr Row nonempty_written() const { return with(&S::write_nonempty, true); }
    constexpr Row own_code() const { return with(&S::file_own_code, true); }
    // The two files can cover different numbers of players, and a count of 0 for game.toml is
    // allowed, as pad_deadzone has. `first_text` is the default of player one alone; the others
    // take the row's usual default.
    constexpr Row per_player(uint8_t file_players, uint8_t game_count, const char *first_text = nullptr) const {
        return with(&S::players, file_players)
            .with(&S::game_players, game_count)
            .with(&S::first_player_text, first_text);
    }
    // game.toml, under the row's name unless `k` names another key.
    constexpr Row in(const char *table, uint8_t step, const char *message = nullptr, const char *k = nullptr) const {
        // A step above 0 gives the row's place in setting_game_steps. Step 0 still marks the row
        // as belonging to the table but keeps it out of that list. Steps within a table must
        // differ, because the sort there does not preserve the order of equals.
        return with(&S::game_table, table)
            .with(&S::game_step, step)
            .with(&S::game_message, message)
            .with(&S::game_key, k ? k : name);
    }
    constexpr Row game_clamps() const { return with(&S::game_rule, GameRule::clamp); }
    constexpr Row for_all(const char *k) const { return with(&S::game_all_key, k); }
    constexpr Row overridden_by(PsxEnv env, SwitchRule rule = SwitchRule::as_read) const {
        return with(&S::switch_id, env).with(&S::switch_rule, rule);
    }
    // One double carries flags, integers and reals alike. It holds every 32-bit integer exactly,
    // so number_default gets the same number back; a flag counts as on when the number is not 0.
    constexpr Row defaults(double user, double game) const {
        return with(&S::user_default, SettingDefault{user, ""}).with(&S::game_default, SettingDefault{game, ""});
    }
    constexpr Row defaults(double both) const { return defaults(both, both); }
    // Also the way to give an aspect default, which is kept as text such as "4:3" and parsed when
    // a record is built.
    constexpr Row text_default(const char *user, const char *game) const {
        return with(&S::user_default, SettingDefault{0, user}).with(&S::game_default, SettingDefault{0, game});
    }
    constexpr Row text_default(const char *both) const { return text_default(both, both); }
    constexpr Row game_default_absent() const { return with(&S::game_absent, true); }
    // The record members.
    template <typename V>
    constexpr Row user_member(UserSetting<V> US::*f) const {
        // The member's type selects the slot to fill, so a row names its member once and the code
        // below can test which slot is not null. A type without a slot falls through to the last
        // branch and does not compile.
        SettingUserField u = user;
        if constexpr (std::is_same_v<V, bool>)
            u.flag = f;
        else if constexpr (std::is_same_v<V, int32_t>)
            u.number = f;
        else if constexpr (std::is_same_v<V, double>)
            u.real = f;
        else if constexpr (std::is_same_v<V, std::string>)
            u.text = f;
        else if constexpr (std::is_same_v<V, std::filesystem::path>)
            u.path = f;
        else
            u.aspect = f;
        return with(&S::user, u);
    }
    template <typename V>
    constexpr Row game_member(V RC::*f, bool RC::*given_flag = nullptr) const {
        // Words share the number slot with integers, as both are int32_t in the record. Only the
        // row's type tells them apart afterwards.
        SettingGameField g = game;
        if constexpr (std::is_same_v<V, bool>)
            g.flag = f;
        else if constexpr (std::is_same_v<V, int32_t>)
            g.number = f;
        else if constexpr (std::is_same_v<V, double>)
            g.real = f;
        else if constexpr (std::is_same_v<V, std::string>)
            g.text = f;
        else
            g.path = f;
        // Points to the record's own "has" flag for settings where being given matters apart from
        // the value; it is null for the others.
        g.given = given_flag;
        return with(&S::game, g);
    }
    // An aspect's width and height.
    constexpr Row game_member(int32_t RC::*width, int32_t RC::*height) const {
        // Chosen over the template when the second argument is an int32_t member and not a bool
        // one. A filled number2 is what marks the aspect row in put_game_default.
        SettingGameField g = game;
        g.number = width, g.number2 = height;
        return with(&S::game, g);
    }
};

// settings.toml's rows in the file's layout, the game.toml keys of the same
// tables among them; game.toml reads each table's keys by their steps.
constexpr SettingRow kRows[] = {
    // [video]
    Row("renderer", T::word)
        .words_of(kRendererWords)
        .file("video", 17)
        .in("video", 6, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}")
        .defaults(1)
        .user_member(&US::renderer)
        .game_member(&RC::renderer),
    Row("supersampling", T::integer)
        .range(1, 4)
        .file("video", 17)
        .in("video", 1)
        .defaults(1)
        .user_member(&US::supersampling)
        .game_member(&RC::supersampling),
    // game.toml allows wider windows than settings.toml; its 0 means "not given".
    Row("window_width", T::integer)
        .range(640, 7680)
        .file("video", 17)
        .file_upper(3840)
        .in("video", 2)
        .defaults(1280, 0)
        .game_default_absent()
        .user_member(&US::window_width)
        .game_member(&RC::window_width),
    Row("antialiasing", T::flag)
        .file("video", 17)
        .in("video", 3)
        .defaults(1)
        .user_member(&US::antialiasing)
        .game_member(&RC::antialiasing),
    Row("texture_filtering", T::word)
        .words_of(kTextureWords)
        .file("video", 17)
        .in("video", 4, "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}")
        .defaults(0)
        .user_member(&US::texture_filtering)
        .game_member(&RC::texture_filtering),
    Row("fmv_filter", T::word)
        .words_of(kFmvFilterWords, 3)
        .file("video", 17)
        .in("video", 5, "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}")
        .defaults(0)
        .user_member(&US::fmv_filter)
        .game_member(&RC::fmv_filter),
    Row("offer_vulkan", T::flag).in("video", 7).defaults(0).game_member(&RC::offer_vulkan),
    Row("geometry_correction", T::flag)
        .file("video", 21)
        .in("video", 8)
        .overridden_by(PsxEnv::PSX_GEOMETRY_CORRECTION)
        .defaults(0)
        .user_member(&US::geometry_correction)
        .game_member(&RC::geometry_correction),
    Row("perspective_texturing", T::flag)
        .file("video", 21)
        .in("video", 9)
        .overridden_by(PsxEnv::PSX_PERSPECTIVE_TEXTURING)
        .defaults(0)
        .user_member(&US::perspective_texturing)
        .game_member(&RC::perspective_texturing),
    Row("pgxp_cpu_mode", T::flag)
        .in("video", 10)
        .overridden_by(PsxEnv::PSX_PGXP_CPU_MODE)
        .defaults(0)
        .game_member(&RC::pgxp_cpu_mode),
    Row("pgxp_tolerance", T::real).in("video", 11).defaults(0.5).game_member(&RC::pgxp_tolerance),
    Row("crt_filter", T::word)
        .words_of(kCrtWords)
        .file("video", 17)
        .in("video", 12, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}")
        .defaults(0)
        .user_member(&US::crt_filter)
        .game_member(&RC::crt_filter),
    Row("scanlines", T::flag)
        .file("video", 17)
        .in("video", 13)
        .overridden_by(PsxEnv::PSX_SCANLINES)
        .defaults(0)
        .user_member(&US::scanlines)
        .game_member(&RC::scanlines),
    Row("scanline_strength", T::real)
        .real_range(0.0, 1.0)
        .file("video", 17, FileRule::clamp)
        .in("video", 14)
        .game_clamps()
        .overridden_by(PsxEnv::PSX_SCANLINE_STRENGTH)
        .defaults(0.5)
        .user_member(&US::scanline_strength)
        .game_member(&RC::scanline_strength),
    Row("auto_skip_fmv", T::flag)
        .file("video", 17)
        .in("video", 15)
        .defaults(0)
        .user_member(&US::auto_skip_fmv)
        .game_member(&RC::auto_skip_fmv),
    Row("offer_skip_fmv", T::flag).in("video", 16).defaults(1).game_member(&RC::offer_skip_fmv),
    Row("fmv_skip_total_table", T::integer).in("video", 17).defaults(0).game_member(&RC::fmv_skip_total_table),
    Row("fmv_skip_movie_id", T::integer).in("video", 18).defaults(0).game_member(&RC::fmv_skip_movie_id),
    Row("fmv_skip_end_total", T::integer).in("video", 19).defaults(0).game_member(&RC::fmv_skip_end_total),
    Row("fmv_skip_no_xa", T::flag).in("video", 20).defaults(0).game_member(&RC::fmv_skip_no_xa),
    Row("fmv_skip_no_xa_hold", T::integer)  // VBlanks
        .range(4, 3600, IntTest::lo_hi_32)
        .in("video", 21, "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks")
        .defaults(4)
        .game_member(&RC::fmv_skip_no_xa_hold),
    // Read from settings.toml to say it is no longer used, never written back.
    Row("turbo_loads", T::flag)
        .file("video")
        .never_written()
        .in("runtime", 0)
        .defaults(0)
        .user_member(&US::turbo_loads)
        .game_member(&RC::turbo_loads, &RC::has_turbo_loads),
    Row("fast_boot", T::flag)
        .file("video", 17)
        .in("runtime", 0)
        .defaults(0)
        .user_member(&US::fast_boot)
        .game_member(&RC::fast_boot),
    // The two files' records start apart: game.toml's BIOS HLE is on unless
    // the game says otherwise, settings.toml's off until the player sets it.
    Row("bios_hle", T::flag)
        .file("video", 17)
        .in("runtime", 0)
        .defaults(0, 1)
        .user_member(&US::bios_hle)
        .game_member(&RC::bios_hle),
    // 0 windowed, 1 borderless, 2 exclusive; a boolean reads as 0 or 1.
    Row("fullscreen", T::integer)
        .range(0, 2, IntTest::lo_hi_32)
        .or_bool()
        .file("video", 17, FileRule::to_default)
        .defaults(0)
        .user_member(&US::fullscreen),
    Row("low_latency_input", T::flag)
        .file("video", 17)
        .in("video", 22)
        .overridden_by(PsxEnv::PSX_LOW_LATENCY_INPUT)
        .defaults(1)
        .user_member(&US::low_latency_input)
        .game_member(&RC::low_latency_input),
    // 1 on, 0 immediate, -1 adaptive.
    Row("vsync", T::word)
        .words_of(kVsyncWords)
        .written_by_sign()
        .file("video", 17)
        .in("video", 23, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}")
        .overridden_by(PsxEnv::PSX_VSYNC)
        .defaults(1)
        .user_member(&US::vsync)
        .game_member(&RC::vsync),
    Row("frame_interpolation", T::flag)
        .file("video")
        .in("video", 24)
        .overridden_by(PsxEnv::PSX_FRAME_INTERPOLATION)
        .defaults(0)
        .user_member(&US::frame_interpolation)
        .game_member(&RC::frame_interpolation),
    // 0 is the display's rate.
    Row("frame_interpolation_fps", T::integer)
        .range(90, kInt32Max, IntTest::zero_or_32)
        .file("video", 0, FileRule::keep_unset)
        .in("video", 25, "[video] frame_interpolation_fps must be 0 (display) or >= 90")
        .overridden_by(PsxEnv::PSX_FRAME_INTERPOLATION_FPS, SwitchRule::in_range)
        .defaults(0)
        .user_member(&US::frame_interpolation_fps)
        .game_member(&RC::frame_interpolation_fps),
    Row("offer_frame_interpolation", T::flag).in("video", 26).defaults(1).game_member(&RC::offer_frame_interpolation),
    Row("aspect_ratio", T::aspect)
        .file("video", 17)
        .in("video", 27,
            "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
            "\"16:9\"): {}")
        .text_default("4:3")
        .user_member(&US::aspect_ratio)
        .game_member(&RC::aspect_num, &RC::aspect_den),
    Row("adaptive_view", T::flag).file("video", 17).defaults(0).user_member(&US::adaptive_view),
    Row("rewind", T::flag).file("video", 17).defaults(0).user_member(&US::rewind),
    Row("rewind_depth", T::integer)
        .one_of(kRewindDepths)
        .file("video", 17, FileRule::snap)
        .defaults(50)
        .user_member(&US::rewind_depth),
    Row("rewind_interval", T::integer)
        .one_of(kRewindIntervals)
        .file("video", 17, FileRule::snap)
        .defaults(15)
        .user_member(&US::rewind_interval),
    // [audio]
    Row("audio_buffer_ms", T::integer)
        .range(30, 500)
        .in("audio", 1, nullptr, "buffer_ms")
        .defaults(180)
        .game_member(&RC::audio_buffer_ms),
    Row("frequency", T::integer).one_of(kAudioRates).file("audio").defaults(44100).user_member(&US::frequency),
    Row("spu_hq", T::flag).file("audio").in("audio", 2).defaults(0).user_member(&US::spu_hq).game_member(&RC::spu_hq),
    // [hotkeys]: gamepad binding codes. 1272, 2040 and 1528 are 1000 plus the
    // masks of buttons 4 and 8, 4 and 10, 4 and 9.
    Row("rewind_pad", T::integer).range(0, kMaxPadCode).file("hotkeys").defaults(1272).user_member(&US::rewind_pad),
    Row("save_state_menu_pad", T::integer)
        .range(0, kMaxPadCode)
        .file("hotkeys")
        .defaults(2040)
        .user_member(&US::save_state_menu_pad),
    Row("fast_forward_pad", T::integer)
        .range(0, kMaxPadCode)
        .file("hotkeys")
        .defaults(1528)
        .user_member(&US::fast_forward_pad),
    Row("fast_forward_toggle_pad", T::integer)
        .range(0, kMaxPadCode)
        .file("hotkeys")
        .defaults(0)
        .user_member(&US::fast_forward_toggle_pad),
    // [launcher], [netplay], [bios], [disc], [memcard]
    Row("skip_launcher", T::flag).file("launcher").defaults(0).user_member(&US::skip_launcher),
    Row("player_name", T::text).file("netplay").nonempty_written().user_member(&US::player_name),
    Row("lobby_url", T::text).file("netplay").nonempty_written().user_member(&US::lobby_url),
    Row("bios_path", T::path).file("bios", 0, FileRule::skip, "path").user_member(&US::bios_path),
    Row("disc_path", T::path).file("disc", 0, FileRule::skip, "path").user_member(&US::disc_path),
    Row("disc_selected", T::integer)
        .range(1, kInt32Max, IntTest::lo_hi_32)
        .file("disc", 0, FileRule::clamp, "selected")
        .defaults(1)
        .user_member(&US::disc_selected),
    Row("memcard_dir", T::path)
        .file("memcard", 7, FileRule::skip, "dir")
        .in("runtime", 0)
        .user_member(&US::memcard_dir)
        .game_member(&RC::memcard_dir, &RC::has_memcard_dir),
    Row("card1", T::path).file("memcard", 7).user_member(&US::card1),
    Row("card2", T::path).file("memcard", 7).user_member(&US::card2),
    Row("enable1", T::flag).file("memcard", 7).defaults(1).user_member(&US::enable1),
    Row("enable2", T::flag).file("memcard", 7).defaults(1).user_member(&US::enable2),
    // [controller]: the keys of each player ("p1_device" ..), read and written
    // player by player; the pad modes are 1 analog and 2 digital.
    Row("pad_device", T::text)
        .file("controller", 9, FileRule::skip, "_device")
        .in("controller", 0, nullptr, "_device")
        .per_player(USER_SETTINGS_PLAYERS, 2, "keyboard")
        .text_default("none", ""),
    Row("pad_analog", T::flag)
        .file("controller", 0, FileRule::skip, "_analog")
        .never_written()
        .in("controller", 0, nullptr, "_analog")
        .for_all("default_analog")
        .per_player(USER_SETTINGS_PLAYERS, 2),
    Row("pad_mode", T::word)
        .file("controller", 9, FileRule::skip, "_mode")
        .in("controller", 0, nullptr, "_mode")
        .for_all("default_mode")
        .per_player(USER_SETTINGS_PLAYERS, 2)
        .defaults(PAD_MODE_ANALOG),
    Row("pad_deadzone", T::integer)
        .range(0, 32767)
        .file("controller", 0, FileRule::skip, "_deadzone")
        .per_player(USER_SETTINGS_PLAYERS, 0)
        .defaults(3277),
    Row("lock_mode", T::flag).in("controller", 1).defaults(0).game_member(&RC::lock_mode),
    Row("lock_device", T::flag).in("controller", 2).defaults(0).game_member(&RC::lock_device),
    Row("multitap", T::flag).file("controller", 9).defaults(1).user_member(&US::multitap),
    Row("multitap_analog", T::flag)
        .file("controller")
        .in("controller", 5)
        .defaults(1)
        .user_member(&US::multitap_analog)
        .game_member(&RC::multitap_analog, &RC::has_multitap_analog),
    // The shared dead zone also fills the players without one of their own
    // (about 10% of the stick's travel unless set); game.toml's counts only
    // when given.
    Row("deadzone", T::integer)
        .range(0, 32767)
        .file("controller", 9)
        .own_code()
        .in("controller", 3)
        .defaults(3277, 0)
        .user_member(&US::deadzone)
        .game_member(&RC::deadzone, &RC::has_deadzone),
    Row("multitap_port", T::integer)
        .one_of(kMultitapPorts)
        .in("controller", 4, "[controller] multitap_port must be 1 or 2, got {}")
        .defaults(1)
        .game_member(&RC::multitap_port, &RC::has_multitap_port),
    Row("legacy_pad_config", T::flag).in("controller", 6).defaults(0).game_member(&RC::legacy_pad_config),
    Row("anti_deadzone", T::integer)
        .range(0, 32767)
        .in("controller", 7)
        .defaults(0)
        .game_member(&RC::anti_deadzone, &RC::has_anti_deadzone),
    // [localization]: game.toml's language comes from three keys (its own code).
    Row("language", T::text)
        .file("localization")
        .in("localization", 0)
        .text_default("en")
        .user_member(&US::language)
        .game_member(&RC::language),
    // [tamblor_timing]: game.toml takes any mode, settings.toml one of its words.
    Row("timing_mode", T::text)
        .words_of(kTimingModes)
        .lowered()
        .file("tamblor_timing", 0, FileRule::skip, "mode")
        .in("tamblor_timing", 1, nullptr, "mode")
        .text_default("stock")
        .user_member(&US::timing_mode)
        .game_member(&RC::timing_mode),
    Row("timing_extra_early", T::integer)
        .range(0, 60)
        .file("tamblor_timing", 0, FileRule::skip, "extra_early")
        .in("tamblor_timing", 2, nullptr, "extra_early")
        .defaults(0)
        .user_member(&US::timing_extra_early)
        .game_member(&RC::timing_extra_early),
    Row("timing_extra_late", T::integer)
        .range(0, 60)
        .file("tamblor_timing", 0, FileRule::skip, "extra_late")
        .in("tamblor_timing", 3, nullptr, "extra_late")
        .defaults(0)
        .user_member(&US::timing_extra_late)
        .game_member(&RC::timing_extra_late),
};

// Scans for the row whose slot holds this member. Pass a real member: a null one would match the
// first row that leaves the slot empty. If two rows named the same member, the first would be
// returned.
template <typename Slot, typename Field>
const SettingRow &row_with(Slot SettingUserField::*slot, Field field) {
    for (const SettingRow &r : kRows)
        if (r.user.*slot == field) return r;
    // The result is a reference, so there is no way to return "not found". A member without a row
    // is a mistake in the table, and the program stops.
    std::fprintf(stderr, "psxtovrel: no setting row for a user settings member\n");
    std::abort();
}

// Does the same search over the game record's slots. The second number of an aspect lies in
// number2, so looking up aspect_den through the number slot finds nothing and aborts, while
// aspect_num finds the row.
template <typename Slot, typename Field>
const SettingRow &game_row_with(Slot SettingGameField::*slot, Field field) {
    for (const SettingRow &r : kRows)
        if (r.game.*slot == field) return r;
    std::fprintf(stderr, "psxtovrel: no setting row for a game settings member\n");
    std::abort();
}

int32_t number_default(const SettingDefault &d) { return static_cast<int32_t>(d.number); }

// Writes the row's default through whichever slot is filled. Only `value` is assigned and `set` is
// left alone, so a default does not pass for a choice of the player's. Rows without a user member,
// such as the per-player ones, change nothing.
void put_user_default(const SettingRow &r, UserSettings &us) {
    const SettingDefault &d = r.user_default;
    const SettingUserField &f = r.user;
    if (f.flag) (us.*f.flag).value = d.number != 0;
    if (f.number) (us.*f.number).value = number_default(d);
    if (f.real) (us.*f.real).value = d.number;
    if (f.text) (us.*f.text).value = d.text;
    if (f.path) (us.*f.path).value = std::filesystem::path(d.text);
    if (f.aspect) {
        int w = 0, h = 0;
        // "4:3" is split into w = 4 and h = 3 here, so the record holds numbers and not the text.
        parse_aspect_ratio(d.text, w, h);
        (us.*f.aspect).value = {w, h};
    }
}

void put_game_default(const SettingRow &r, RuntimeConfig &rc) {
    const SettingDefault &d = r.game_default;
    const SettingGameField &f = r.game;
    if (f.flag) rc.*f.flag = d.number != 0;
    if (f.real) rc.*f.real = d.number;
    if (f.text) rc.*f.text = d.text;
    if (f.path) rc.*f.path = std::filesystem::path(d.text);
    // number2 has to be tested first. An aspect row fills number too, and the plain number branch
    // would store its unused numeric default as the width and leave the height unset.
    if (f.number2) {
        parse_aspect_ratio(d.text, rc.*f.number, rc.*f.number2);
    } else if (f.number) {
        rc.*f.number = number_default(d);
    }
}

}  // namespace

// The view covers a constant array that lives as long as the program, so rows and pointers taken
// from it stay valid.
std::span<const SettingRow> setting_rows() { return kRows; }

// Groups the settings.toml rows by section, once, on the first call. The order of sections and of
// keys is that of kRows, so moving a row there moves its key here.
const std::vector<SettingSection> &setting_file_sections() {
    static const std::vector<SettingSection> sections = [] {
        std::vector<SettingSection> out;
        for (const SettingRow &r : kRows) {
            if (!r.in_file()) continue;
            // Only the last section is compared, so a section's rows must stand together in kRows.
            // A "video" row placed after the "audio" ones would open a second "video" section.
            // Rows that are only in game.toml may lie between, as they are skipped first.
            if (out.empty() || std::strcmp(out.back().name, r.section) != 0) out.push_back({r.section, {}});
            out.back().rows.push_back(&r);
        }
        return out;
    }();
    return sections;
}

// Collects one game.toml table's rows in reading order, which differs from the order of kRows:
// renderer is the first [video] row but has step 6, after supersampling at step 1. An unknown
// table name gives an empty list.
std::vector<const SettingRow *> setting_game_steps(const char *table) {
    std::vector<const SettingRow *> out;
    for (const SettingRow &r : kRows)
        if (r.in_game() && r.game_step > 0 && std::strcmp(r.game_table, table) == 0) out.push_back(&r);
    // std::sort may swap rows with equal steps, so a new row needs a step that its table does not
    // use yet.
    std::sort(out.begin(), out.end(),
              [](const SettingRow *a, const SettingRow *b) { return a->game_step < b->game_step; });
    return out;
}

// The overloads turn a member's type into the slot to search, so a caller names only the member.
// Each call walks the table, and a member without a row ends the program.
const SettingRow &setting_row(UserSetting<bool> US::*f) { return row_with(&SettingUserField::flag, f); }
const SettingRow &setting_row(UserSetting<int32_t> US::*f) { return row_with(&SettingUserField::number, f); }
const SettingRow &setting_row(UserSetting<double> US::*f) { return row_with(&SettingUserField::real, f); }
const SettingRow &setting_row(UserSetting<std::string> US::*f) { return row_with(&SettingUserField::text, f); }
const SettingRow &setting_row(UserSetting<std::filesystem::path> US::*f) {
    return row_with(&SettingUserField::path, f);
}
const SettingRow &setting_row(UserSetting<std::pair<int32_t, int32_t>> US::*f) {
    return row_with(&SettingUserField::aspect, f);
}
// This finds settings, not their companions: has_deadzone and its like are stored in `given`, not
// in the flag slot, and asking for one of them aborts.
const SettingRow &setting_row(bool RC::*f) { return game_row_with(&SettingGameField::flag, f); }
const SettingRow &setting_row(int32_t RC::*f) { return game_row_with(&SettingGameField::number, f); }
const SettingRow &setting_row(double RC::*f) { return game_row_with(&SettingGameField::real, f); }
const SettingRow &setting_row(std::string RC::*f) { return game_row_with(&SettingGameField::text, f); }
const SettingRow &setting_row(std::filesystem::path RC::*f) { return game_row_with(&SettingGameField::path, f); }

// Per-player rows have no member pointers, so they are found by name. The name must match exactly:
// "pad_deadzone" is a per-player row, while "deadzone" is the shared one and is not accepted here.
const SettingRow &setting_player_row(const char *name) {
    for (const SettingRow &r : kRows)
        if (r.per_player() && std::strcmp(r.name, name) == 0) return r;
    std::fprintf(stderr, "psxtovrel: no per-player setting row %s\n", name);
    std::abort();
}

bool setting_int_ok(const SettingRow &r, int64_t value, bool file) {
    // The narrower bound applies only to settings.toml: a window_width of 5000 passes for
    // game.toml, whose limit is 7680, and fails here against 3840.
    const int64_t hi = file && r.file_hi != 0 ? r.file_hi : r.hi;
    // The two tests ending in _32 judge this narrowed number, which is the width the records
    // store. The others look at all 64 bits, so the choice of test matters for values outside the
    // 32-bit range.
    const int32_t v32 = static_cast<int32_t>(value);
    switch (r.test) {
        case IntTest::any: return true;
        // The bounds are compared as unsigned, so a row using this test must not have a negative
        // lower bound.
        case IntTest::lo_hi: return in_unsigned_range(value, static_cast<uint64_t>(r.lo), static_cast<uint64_t>(hi));
        case IntTest::lo_hi_32: return v32 >= r.lo && v32 <= hi;
        // 0 passes although it lies below lo. For frame_interpolation_fps, 0 and 90 are accepted
        // and 60 is not.
        case IntTest::zero_or_32: return v32 == 0 || (v32 >= r.lo && v32 <= hi);
        case IntTest::one_of:
            // The comparison is made in 64 bits, so a large number cannot wrap round to a listed
            // one. For the audio rates 32040 passes and 32041 does not.
            for (int32_t v : r.values)
                if (value == v) return true;
            return false;
    }
    return false;
}

// Both ends are included. NaN fails for a ranged row because each comparison with it is false, but
// it passes when the row has no range.
bool setting_real_ok(const SettingRow &r, double value) {
    return !r.ranged || (value >= r.real_lo && value <= r.real_hi);
}

// The counterpart of setting_real_ok for rows that correct a value and do not refuse it. With
// bounds 0.0 and 1.0, 1.7 becomes 1.0 and -0.2 becomes 0.0.
double setting_real_clamp(const SettingRow &r, double value) {
    if (!r.ranged) return value;
    return value < r.real_lo ? r.real_lo : value > r.real_hi ? r.real_hi : value;
}

// Picks the nearest listed value; the row must have a list, since the search starts from its first
// entry. For the rewind depths 120 gives 100, being 20 away from it and 30 from 150.
int32_t setting_snap(const SettingRow &r, int64_t value) {
    // The value is narrowed and then held in 64 bits, so that the subtractions below cannot
    // overflow.
    const int64_t n = static_cast<int32_t>(value);
    int32_t best = r.values.front();
    // The strict comparison keeps the earlier entry on a tie: an interval of 10 is 2 away from
    // both 8 and 12 and becomes 8.
    for (int32_t v : r.values)
        if (std::llabs(n - v) < std::llabs(n - best)) best = v;
    return best;
}

// The match is exact, including case. When no word matches, `out` keeps what it held, so the
// caller must check the result before using it.
bool setting_word_value(const SettingRow &r, const std::string &text, int32_t &out) {
    for (const SettingWord &w : r.words) {
        if (text == w.word) {
            out = w.value;
            return true;
        }
    }
    return false;
}

// The reverse of setting_word_value. The row must have words, because the fallback indexes the
// list; pad_mode has none, so its number must not be passed through here.
const char *setting_word_text(const SettingRow &r, int32_t value) {
    // The two comparisons give 1, 0 or -1: a vsync value of 5 becomes 1 and is written as "on",
    // and -3 becomes -1 and is written as "adaptive".
    const int32_t v = r.by_sign ? (value > 0) - (value < 0) : value;
    // The first match decides which of several words is written: 0 finds "immediate" before "off"
    // for vsync.
    for (const SettingWord &w : r.words)
        if (w.value == v) return w.word;
    return r.words[r.other_word].word;
}

// The largest number that any of the row's words stands for: 2 for renderer and 1 for vsync, whose
// words also include -1. The list must not be empty.
int32_t setting_word_max(const SettingRow &r) {
    int32_t most = r.words.front().value;
    for (const SettingWord &w : r.words) most = std::max(most, w.value);
    return most;
}

// Changes the caller's text as well as judging it: a row marked for lower case turns "Medium" into
// "medium", and the text stays lowered even when it is then refused. Empty text fails for every
// row, and a row without words takes anything else.
bool setting_text_ok(const SettingRow &r, std::string &text) {
    if (r.lower_case) text = lower_ascii(text);
    if (text.empty()) return false;
    if (r.words.empty()) return true;
    // Only membership matters here. The text itself is the setting, so the word's number is
    // dropped.
    int32_t unused = 0;
    return setting_word_value(r, text, unused);
}

// Players count from 0 in the code and from 1 in the files: player 0 with the suffix "_device"
// gives "p1_device". It is meant for per-player rows, whose keys are suffixes.
std::string setting_player_key(const SettingRow &r, int player, bool game) {
    return "p" + std::to_string(player + 1) + (game ? r.game_key : r.key);
}

// Needs a row that belongs to a game.toml table, since the table name is joined in without a
// check.
std::string setting_game_table_label(const SettingRow &r) { return std::string("[") + r.game_table + "]"; }

// The slots are tried in turn, and a row fills at most one of them. Rows without a user member,
// among them the per-player ones, report false, so their state has to be looked up elsewhere.
bool setting_is_set(const SettingRow &r, const UserSettings &us) {
    const SettingUserField &f = r.user;
    if (f.flag) return (us.*f.flag).set;
    if (f.number) return (us.*f.number).set;
    if (f.real) return (us.*f.real).set;
    if (f.text) return (us.*f.text).set;
    if (f.path) return (us.*f.path).set;
    if (f.aspect) return (us.*f.aspect).set;
    return false;
}

// Gives the value as it would stand to the right of "=" in the TOML file. The row's type picks the
// slot and nothing checks that it is filled, so pass only rows with a user member.
std::string setting_value_text(const SettingRow &r, const UserSettings &us) {
    const SettingUserField &f = r.user;
    switch (r.type) {
        case T::flag: return (us.*f.flag).value ? "true" : "false";
        case T::integer: return std::to_string((us.*f.number).value);
        // The number goes through its word, so an unlisted value is written as the row's fallback
        // word and does not come back as the same number.
        case T::word: return toml_basic_string(setting_word_text(r, (us.*f.number).value));
        case T::real: return toml_float_text((us.*f.real).value);
        case T::text: return toml_basic_string((us.*f.text).value);
        // generic_string uses forward slashes on every platform, so Windows separators need no
        // escaping in the quoted string.
        case T::path: return toml_basic_string((us.*f.path).value.generic_string());
        case T::aspect: {
            const auto [w, h] = (us.*f.aspect).value;
            return toml_basic_string(fmt::format("{}:{}", w, h));
        }
    }
    return {};
}

// Follows setting_value_text for the game record, whose fields are plain values without a `set`
// mark. Here too the slot for the row's type must be filled, which rules out the per-player rows.
std::string setting_game_value_text(const SettingRow &r, const RuntimeConfig &rc) {
    const SettingGameField &f = r.game;
    switch (r.type) {
        case T::flag: return rc.*f.flag ? "true" : "false";
        case T::integer: return std::to_string(rc.*f.number);
        case T::word: return toml_basic_string(setting_word_text(r, rc.*f.number));
        case T::real: return toml_float_text(rc.*f.real);
        case T::text: return toml_basic_string(rc.*f.text);
        case T::path: return toml_basic_string((rc.*f.path).generic_string());
        // The aspect is spread over two fields here, where the user record keeps a pair; both give
        // text such as "16:9".
        case T::aspect: return toml_basic_string(fmt::format("{}:{}", rc.*f.number, rc.*f.number2));
    }
    return {};
}

// Built on the first call by the constructor below and constant from then on. kRows is a
// compile-time table, so this also works while other static objects are still being set up.
const UserSettings &user_defaults() {
    static const UserSettings d;
    return d;
}

const RuntimeConfig &game_defaults() {
    static const RuntimeConfig d;
    return d;
}

// When the setting is also in game.toml, the game record's default wins over the user record's.
// bios_hle shows the difference: its user default is off and its game default on, so the result is
// true.
bool setting_initial(UserSetting<bool> US::*f) {
    const SettingRow &r = setting_row(f);
    return r.in_game() ? game_defaults().*r.game.flag : (user_defaults().*f).value;
}

// The same choice for numbers: window_width gives the game record's 0 and not 1280, while
// rewind_depth, which game.toml does not have, gives the user record's 50. A row that is in both
// files must fill the same kind of slot in each.
int32_t setting_initial(UserSetting<int32_t> US::*f) {
    const SettingRow &r = setting_row(f);
    return r.in_game() ? game_defaults().*r.game.number : (user_defaults().*f).value;
}

double setting_initial(UserSetting<double> US::*f) {
    const SettingRow &r = setting_row(f);
    return r.in_game() ? game_defaults().*r.game.real : (user_defaults().*f).value;
}

std::string setting_initial(UserSetting<std::string> US::*f) {
    const SettingRow &r = setting_row(f);
    return r.in_game() ? game_defaults().*r.game.text : (user_defaults().*f).value;
}

// The game record keeps width and height apart, so the pair is put together from its two number
// slots.
std::pair<int32_t, int32_t> setting_initial(UserSetting<std::pair<int32_t, int32_t>> US::*f) {
    const SettingRow &r = setting_row(f);
    if (!r.in_game()) return (user_defaults().*f).value;
    return {game_defaults().*r.game.number, game_defaults().*r.game.number2};
}

// The records' defaults are their rows'.
UserSettings::UserSettings() {
    // Covers the settings with a single member. The per-player arrays have no pointer in their
    // rows and are filled by hand below, so a new per-player setting needs its own line here.
    for (const SettingRow &r : kRows) put_user_default(r, *this);
    const SettingRow &device = setting_player_row("pad_device");
    // The fill must come before the line for player one, or it would replace "keyboard" with
    // "none".
    pad_device.fill(device.user_default.text);
    pad_device[0] = device.first_player_text;
    // Every player starts with the same pad mode and dead zone; only the device differs for player
    // one.
    pad_mode.fill(number_default(setting_player_row("pad_mode").user_default));
    pad_deadzone.fill(number_default(setting_player_row("pad_deadzone").user_default));
}

RuntimeConfig::RuntimeConfig() {
    // Must run over all rows, since this is where the record gets the defaults that game_defaults
    // and setting_initial hand out.
    for (const SettingRow &r : kRows) put_game_default(r, *this);
    const int32_t mode = number_default(setting_player_row("pad_mode").game_default);
    // The game record has separate fields for its two players where the user record has arrays, so
    // both are assigned by name.
    p1_mode = p2_mode = mode;
    p1_device = p2_device = setting_player_row("pad_device").game_default.text;
}

}  // namespace PSXTovrelV4
