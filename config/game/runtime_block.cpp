// game.toml run-time tables: [localization], [runtime], [tamblor_timing],
// [video], [audio] and [controller].
#include <cstdio>

#include "config/game/game_tables.h"
#include "config/settings/setting_rows.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

// Builds a RuntimeConfig from the run-time tables of game.toml. parse_runtime_block starts from
// the constructor's defaults and passes one object through a reader for each table; an absent
// table or optional key leaves the earlier value standing. Keys described by a SettingRow go
// through read_row, which picks the conversion by the row's type and writes through member
// pointers, while the other keys are read by hand. Where a key can be given twice, the later read
// wins, so the order of the calls matters. Invalid values end in config_fail, which does not
// return.
constexpr int64_t MAX_LBA = 2147483647;

// Since this does not return, its callers can narrow the number right after the range test without
// an else branch.
[[noreturn]] void fail_out_of_range(const std::string &table, const char *key, int64_t lo, int64_t hi, int64_t n) {
    config_fail("{} {} out of range ({}..{}): {}", table, key, lo, hi, n);
}

// An integer key with a range; a value outside it fails with
// "<table> <key> out of range (<lo>..<hi>): <value>".
bool read_ranged(const toml::value &t, const char *table, const char *key, int64_t lo, int64_t hi, int32_t &out) {
    // Held in 64 bits so that a number too large for int32_t is judged before it is narrowed.
    int64_t n = 0;
    if (!read_opt(t, key, n)) return false;
    // The bounds are cast to unsigned, so lo and hi must not be negative; the callers here pass
    // 0..65535 and 1..4096.
    if (!in_unsigned_range(n, static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)))
        fail_out_of_range(table, key, lo, hi, n);
    out = static_cast<int32_t>(n);
    return true;
}

// A setting row's text that is none of its words: the row's message, "{}"
// the text.
[[noreturn]] void row_fail(const SettingRow &r, const std::string &text) {
    // The message is data from the row, not a literal, so fmt::runtime is needed to get past fmt's
    // compile-time format check.
    config_fail(fmt::format(fmt::runtime(r.game_message), text));
}

// A number the row's test fails: the row's message ("{}" the number), or
// "<table> <key> out of range (<lo>..<hi>): <value>".
bool read_row_integer(const toml::value &t, const SettingRow &r, int32_t &out) {
    // As in read_ranged, the output is written only after the test has passed, and an absent key
    // returns false with the output untouched.
    int64_t n = 0;
    if (!read_opt(t, r.game_key, n)) return false;
    if (!setting_int_ok(r, n)) {
        if (r.game_message) config_fail(fmt::format(fmt::runtime(r.game_message), n));
        fail_out_of_range(setting_game_table_label(r), r.game_key, r.lo, r.hi, n);
    }
    out = static_cast<int32_t>(n);
    return true;
}

// A setting row's key, read with its exact TOML type and tested by its row.
void read_row(const toml::value &t, const SettingRow &r, RuntimeConfig &rc) {
    // The members of f are pointers to RuntimeConfig fields, so rc.*f.flag means rc.*(f.flag). The
    // pointer that matches r.type must be set in the row, as it is used without a test.
    const SettingGameField &f = r.game;
    std::string text;
    bool given = false;
    switch (r.type) {
        case SettingType::flag: given = read_opt(t, r.game_key, rc.*f.flag); break;
        case SettingType::integer: given = read_row_integer(t, r, rc.*f.number); break;
        case SettingType::real:
            given = read_opt(t, r.game_key, rc.*f.real);
            // Only rows with the clamp rule pull a number back into range; under another rule the
            // value is kept as read.
            if (given && r.game_rule == GameRule::clamp) rc.*f.real = setting_real_clamp(r, rc.*f.real);
            break;
        case SettingType::word:
            // The assignment inside the condition is meant: it records that the key was given, and
            // the word is looked up only in that case.
            if ((given = read_opt(t, r.game_key, text)) && !setting_word_value(r, text, rc.*f.number))
                row_fail(r, text);
            break;
        case SettingType::text:
            if ((given = read_opt(t, r.game_key, rc.*f.text)) && r.lower_case) rc.*f.text = lower_ascii(rc.*f.text);
            break;
        case SettingType::aspect:
            // An aspect ratio fills two fields at once, so a row of this type needs both number
            // and number2.
            if ((given = read_opt(t, r.game_key, text)) && !parse_aspect_ratio(text, rc.*f.number, rc.*f.number2))
                row_fail(r, text);
            break;
        case SettingType::path: break;  // memcard_dir: read by [runtime]'s own code
    }
    // The flag is only ever raised here, never cleared, so an absent key cannot undo an earlier
    // true. Rows without a flag pointer record nothing.
    if (given && f.given) rc.*f.given = true;
}

// A table read by walking its rows in their steps' order.
void read_rows_of(const toml::value &table, const char *name, RuntimeConfig &rc) {
    // The walk goes over the rows and not over the file's keys, so a key without a row is passed
    // over silently.
    for (const SettingRow *r : setting_game_steps(name)) read_row(table, *r, rc);
}

void read_localization(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("localization")) return;
    const toml::value &loc = toml::find(root, "localization");
    // The key's spelling is taken from the setting row found by its field, so the row stays the
    // one place that defines it.
    const char *language = setting_row(&RuntimeConfig::language).game_key;
    read_opt(loc, language, rc.language);
    // Read second on purpose of precedence: if both keys are present, "default" replaces the value
    // just read.
    read_opt(loc, "default", rc.language);
    // A missing list, or one that is not an array, is no error; the language list just stays
    // empty.
    if (!loc.contains("languages") || !toml::find(loc, "languages").is_array()) return;
    for (const toml::value &entry : toml::find(loc, "languages").as_array()) {
        std::string code;
        // An entry without a usable code is skipped and the rest are still read. Codes are not
        // compared, so a repeated code gives two options.
        if (!read_opt(entry, "code", code) || code.empty()) continue;
        std::string label = code;
        read_opt(entry, "label", label);
        rc.languages.push_back({code, label});
    }
}

void read_warm_route(const toml::value &table, const std::string &context, RuntimeConfig &rc) {
    // Tested up front so that the message names the route's context; the toml::find calls below
    // would otherwise throw the library's own error.
    if (!table.contains("arm_lba") || !table.contains("lbas")) config_fail(context + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find<int64_t>(table, "arm_lba");
    // MAX_LBA is the largest int32_t, so a number that passes loses nothing in the cast below.
    if (!in_unsigned_range(arm, 0, MAX_LBA)) config_fail("{} arm_lba out of range: {}", context, arm);
    route.arm_lba = static_cast<int32_t>(arm);
    const std::vector<int64_t> lbas = toml::find<std::vector<int64_t>>(table, "lbas");
    // The lower limit also keeps lbas.front() valid in the duplicate test, for this route and for
    // those already stored.
    if (lbas.empty() || lbas.size() > 64) config_fail(context + " lbas must contain 1..64 entries");
    for (int64_t lba : lbas) {
        if (!in_unsigned_range(lba, 0, MAX_LBA)) config_fail("{} LBA out of range: {}", context, lba);
        route.lbas.push_back(static_cast<int32_t>(lba));
    }
    int64_t per_frame = 32;
    // The range test runs only for a given key; the default of 32 lies inside the range anyway.
    if (read_opt(table, "instant_max_per_frame", per_frame) && !in_unsigned_range(per_frame, 1, 4096))
        config_fail("{} instant_max_per_frame out of range (1..4096): {}", context, per_frame);
    route.instant_max_per_frame = static_cast<int32_t>(per_frame);
    // A route is identified by its arm sector and first sector alone. Arm 100 with sectors 200,
    // 201 clashes with arm 100 and sectors 200, 300, but not with arm 100 and sectors 201, 200.
    for (const RuntimeConfig::WarmCdRoute &other : rc.warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            config_fail("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front());
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_warm_routes(const toml::value &runtime, RuntimeConfig &rc) {
    // The single-table form is still read, and read first, so a route in the array that repeats it
    // fails as the duplicate.
    if (runtime.contains("warm_cd_route")) {
        std::fputs("psxtovrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_route(toml::find(runtime, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (!runtime.contains("warm_cd_routes")) return;
    const toml::value &routes = toml::find(runtime, "warm_cd_routes");
    // Leaving the key out is fine, but an array that is present must hold at least one route.
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
        config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    size_t index = 0;
    for (const toml::value &entry : routes.as_array()) {
        if (!entry.is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
        // Entries are numbered from 0 in messages, so the second route is reported as entry 1.
        read_warm_route(entry, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
}

// Why a folder text does not name a folder inside the project, or null when it
// does: no NUL, not absolute (nor "C:..."), no ".." component.
const char *project_relative_fault(const std::string &text) {
    if (text.find('\0') != std::string::npos) return "must not contain a NUL byte";
    // The colon alone is enough: "C:cards" is refused even without a slash, since Windows reads it
    // relative to that drive's current folder.
    const bool drive =
        text.size() > 1 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if ((!text.empty() && (text[0] == '/' || text[0] == '\\')) || drive) return "must be project-relative";
    size_t start = 0;
    // Walks the components between slashes of either kind. For "a/../b" the first turn sees "a",
    // then start is 2 and end is 4, and the ".." is found. The last turn sets start past the size,
    // which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        // Only a component of exactly two characters can match, so a name such as "..b" is
        // accepted.
        if (end - start == 2 && text.compare(start, 2, "..") == 0) return "must stay inside the project";
        start = end + 1;
    }
    return nullptr;
}

void read_region_floor(const toml::value &runtime, RuntimeConfig &rc) {
    if (!runtime.contains("overlay_region_floor")) return;
    const toml::value &v = toml::find(runtime, "overlay_region_floor");
    uint32_t floor = 0;
    // The floor may be a hex text or a plain TOML integer; both end in the same physical range
    // test below.
    if (v.is_string()) {
        floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
    } else {
        const int64_t n = v.as_integer();  // any other type: the library's integer type error
        // Refuses negative and over-wide integers first, because the cast to 32 bits would wrap
        // them into an address that might pass.
        if (!in_unsigned_range(n, 0, 0xFFFFFFFFull))
            config_fail(
                "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix "
                "allowed): {}",
                n);
        floor = static_cast<uint32_t>(n);
    }
    // Dropping the top three bits removes the segment prefix: 0x80098000 becomes 0x00098000 and
    // passes, while 0x80008000 becomes 0x8000 and fails.
    const uint32_t physical = floor & 0x1FFFFFFF;
    if (physical < 0x10000 || physical > 0x1FFFFF)
        config_fail(
            "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix "
            "allowed): 0x{:08X}",
            floor);
    // The value is stored as written, prefix included, so a user of it must mask it before
    // comparing physical addresses.
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

void read_runtime(const toml::value &root, const fs::path &base_dir, RuntimeConfig &rc) {
    if (!root.contains("runtime")) return;
    const toml::value &rt = toml::find(root, "runtime");
    read_opt(rt, setting_row(&RuntimeConfig::language).game_key, rc.language);
    int32_t port = 0;
    // The flag tells a given port 0 from the default 0, and the checked upper limit of 65535 makes
    // the cast to uint16_t lossless.
    if ((rc.has_debug_port = read_ranged(rt, "[runtime]", "debug_port", 0, 65535, port)))
        rc.debug_port = static_cast<uint16_t>(port);
    rc.has_window_title = read_opt(rt, "window_title", rc.window_title);
    if ((rc.has_controller = read_opt(rt, "controller", rc.controller))) {
        // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock".
        rc.controller = lower_ascii(rc.controller);
        if (rc.controller != "digital" && rc.controller != "dualshock")
            config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller);
    }
    std::string text;
    if (read_opt(rt, setting_row(&RuntimeConfig::memcard_dir).game_key, text)) {
        // Absolute card folders come only from settings.toml or the command line.
        if (project_relative_fault(text) != nullptr)
            config_fail("[runtime] memcard_dir must be a relative folder inside the game folder: {}", text);
        // Made absolute here, so a later change of the working directory cannot move the folder.
        rc.memcard_dir = fs::absolute(base_dir / fs::path(text));
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = read_opt(rt, "disc_speed", rc.disc_speed);
    rc.has_instant_max_per_frame =
        read_ranged(rt, "[runtime]", "instant_max_per_frame", 1, 4096, rc.instant_max_per_frame);
    read_warm_routes(rt, rc);
    read_row(rt, setting_row(&RuntimeConfig::fast_boot), rc);
    read_opt(rt, "openbios", rc.openbios);
    read_row(rt, setting_row(&RuntimeConfig::bios_hle), rc);
    read_opt(rt, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_opt(rt, "hle_scheduler", rc.hle_scheduler);
    read_opt(rt, "overlay_cache", rc.overlay_cache);
    read_opt(rt, "overlay_capture_history", rc.overlay_capture_history);
    if (read_opt(rt, "overlay_capture_persist_dir", rc.overlay_capture_persist_dir)) {
        // The folder is checked like memcard_dir but kept as relative text; it is not joined to
        // base_dir here.
        if (const char *fault = project_relative_fault(rc.overlay_capture_persist_dir))
            config_fail("{} {}", "runtime.overlay_capture_persist_dir", fault);
    }
    read_row(rt, setting_row(&RuntimeConfig::turbo_loads), rc);
    rc.has_offer_turbo_loads = read_opt(rt, "offer_turbo_loads", rc.offer_turbo_loads);
    read_opt(rt, "turbo_audio_sink", rc.turbo_audio_sink);
    read_opt(rt, "idle_skip", rc.idle_skip);
    // A command given as an empty text counts as not given, so the flag follows the content and
    // not the key's presence.
    if (read_opt(rt, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    if (read_opt(rt, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    read_opt(rt, "overlay_backend", rc.overlay_backend);
    read_region_floor(rt, rc);
    append_hex_list(rt, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_timing(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("tamblor_timing")) return;
    // Raised by the table's mere presence, even if it holds no keys.
    rc.has_timing_table = true;
    read_rows_of(toml::find(root, "tamblor_timing"), "tamblor_timing", rc);
}

void read_video(const toml::value &root, RuntimeConfig &rc) {
    if (root.contains("video")) read_rows_of(toml::find(root, "video"), "video", rc);
}

void read_audio(const toml::value &root, RuntimeConfig &rc) {
    if (root.contains("audio")) read_rows_of(toml::find(root, "audio"), "audio", rc);
}

// The players' modes: the key for all players, then each player's analog
// switch, then the mode word for all, then each player's (a later key wins).
void read_pad_modes(const toml::value &c, RuntimeConfig &rc) {
    const SettingRow &analog = setting_player_row("pad_analog");
    const SettingRow &mode = setting_player_row("pad_mode");
    // Indexed by player number, so the rows' game_players must not exceed the two entries here.
    int32_t *const modes[] = {&rc.p1_mode, &rc.p2_mode};
    bool flag = false;
    std::string word;
    // Each step overwrites the one before. With the all-players switch true and player 2's switch
    // false, p1_mode is 1 and p2_mode is 2; a mode word for all players then replaces both.
    if (read_opt(c, analog.game_all_key, flag)) {
        rc.p1_mode = rc.p2_mode = flag ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
        rc.has_pad_modes = true;
    }
    for (int p = 0; p < analog.game_players; ++p) {
        if (read_opt(c, setting_player_key(analog, p, true), flag)) {
            *modes[p] = flag ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            rc.has_pad_modes = true;
        }
    }
    if (read_opt(c, mode.game_all_key, word)) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(word, PAD_MODE_ANALOG);
        rc.has_pad_modes = true;
    }
    for (int p = 0; p < mode.game_players; ++p) {
        if (read_opt(c, setting_player_key(mode, p, true), word)) {
            *modes[p] = pad_mode_from_string(word, PAD_MODE_ANALOG);
            rc.has_pad_modes = true;
        }
    }
}

void read_controller(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("controller")) return;
    const toml::value &c = toml::find(root, "controller");
    read_pad_modes(c, rc);
    const SettingRow &device = setting_player_row("pad_device");
    std::string *const devices[] = {&rc.p1_device, &rc.p2_device};
    bool *const given[] = {&rc.has_p1_device, &rc.has_p2_device};
    // An empty device text leaves the player's flag false, just as an absent key does.
    for (int p = 0; p < device.game_players; ++p)
        if (read_opt(c, setting_player_key(device, p, true), *devices[p])) *given[p] = !devices[p]->empty();
    read_rows_of(c, "controller", rc);
}

}  // namespace

// The [localization] table is read before [runtime], so a language given in [runtime] replaces the
// one from there.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &base_dir) {
    RuntimeConfig rc;
    read_localization(root, rc);
    read_runtime(root, base_dir, rc);
    read_timing(root, rc);
    read_video(root, rc);
    read_audio(root, rc);
    read_controller(root, rc);
    return rc;
}

}  // namespace PSXTovrelV4
