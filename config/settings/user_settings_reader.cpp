// settings.toml reader: every key is optional and a key of the wrong type or
// out of range is skipped, so one bad line never costs the user the others.
#include <cstdlib>
#include <initializer_list>
#include <system_error>

#include <toml.hpp>

#include "config/settings/user_settings.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

// One section of the file. A section name holding a non-table value is
// treated as an absent section.
class Section {
public:
    Section(const toml::value &root, const char *name) {
        if (root.is_table() && root.contains(name) && toml::find(root, name).is_table())
            table_ = &toml::find(root, name);
    }
    bool get(const char *key, bool &out) const {
        const toml::value *v = find(key);
        return v && v->is_boolean() && (out = v->as_boolean(), true);
    }
    bool get(const char *key, int64_t &out) const {
        const toml::value *v = find(key);
        return v && v->is_integer() && (out = v->as_integer(), true);
    }
    bool get(const char *key, double &out) const {
        const toml::value *v = find(key);
        return v && v->is_floating() && (out = v->as_floating(), true);
    }
    bool get(const char *key, std::string &out) const {
        const toml::value *v = find(key);
        return v && v->is_string() && (out = v->as_string().str, true);
    }
    // Flags without a range.
    void read(const char *key, UserSetting<bool> &field) const { field.set |= get(key, field.value); }
    // Integers accepted in lo..hi, compared as unsigned 64-bit.
    void read(const char *key, UserSetting<int32_t> &field, uint64_t lo, uint64_t hi) const {
        int64_t n = 0;
        if (get(key, n) && in_unsigned_range(n, lo, hi)) {
            field.value = static_cast<int32_t>(n);
            field.set = true;
        }
    }
    void read_nonempty(const char *key, UserSetting<std::string> &field) const {
        std::string s;
        if (get(key, s) && !s.empty()) {
            field.value = s;
            field.set = true;
        }
    }
    void read_path(const char *key, UserSetting<fs::path> &field) const {
        std::string s;
        if (get(key, s) && !s.empty()) {
            field.value = fs::path(s);
            field.set = true;
        }
    }
    // A string choice: the index of the exact word becomes the value.
    void read_choice(const char *key, UserSetting<int32_t> &field, std::initializer_list<const char *> words) const {
        std::string s;
        if (!get(key, s)) return;
        int32_t index = 0;
        for (const char *word : words) {
            if (s == word) {
                field.value = index;
                field.set = true;
                return;
            }
            ++index;
        }
    }

private:
    const toml::value *find(const char *key) const {
        if (!table_ || !table_->contains(key)) return nullptr;
        return &toml::find(*table_, key);
    }
    const toml::value *table_ = nullptr;
};

// The choice nearest to `n`; a tie goes to the smaller choice.
int32_t snap_to(int64_t n, std::initializer_list<int32_t> choices) {
    int32_t best = *choices.begin();
    for (int32_t c : choices)
        if (std::llabs(n - c) < std::llabs(n - best)) best = c;
    return best;
}

void read_video(const Section &v, UserSettings &s) {
    v.read_choice("renderer", s.renderer, {"software", "opengl", "vulkan"});
    v.read("supersampling", s.supersampling, 1, 4);
    v.read("window_width", s.window_width, 640, 3840);
    v.read("antialiasing", s.antialiasing);
    v.read_choice("texture_filtering", s.texture_filtering, {"nearest", "bilinear"});
    v.read_choice("fmv_filter", s.fmv_filter, {"nearest", "bilinear", "sharp", "bicubic"});
    v.read("geometry_correction", s.geometry_correction);
    v.read("perspective_texturing", s.perspective_texturing);
    v.read_choice("crt_filter", s.crt_filter, {"raw", "crt", "composite", "trinitron"});
    v.read("scanlines", s.scanlines);
    double strength = 0;
    if (v.get("scanline_strength", strength)) {
        s.scanline_strength.value = strength < 0.0 ? 0.0 : strength > 1.0 ? 1.0 : strength;
        s.scanline_strength.set = true;
    }
    v.read("auto_skip_fmv", s.auto_skip_fmv);
    v.read("turbo_loads", s.turbo_loads);
    v.read("fast_boot", s.fast_boot);
    v.read("bios_hle", s.bios_hle);
    int64_t n = 0;
    bool flag = false;
    const bool as_int = v.get("fullscreen", n);
    if (as_int || v.get("fullscreen", flag)) {
        const int32_t mode = as_int ? static_cast<int32_t>(n) : (flag ? 1 : 0);
        s.fullscreen.value = (mode >= 0 && mode <= 2) ? mode : 0;
        s.fullscreen.set = true;
    }
    v.read("low_latency_input", s.low_latency_input);
    std::string word;
    if (v.get("vsync", word)) {
        const std::pair<const char *, int32_t> modes[] = {
            {"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};
        for (const auto &[name, mode] : modes) {
            if (word == name) {
                s.vsync.value = mode;
                s.vsync.set = true;
            }
        }
    }
    v.read("frame_interpolation", s.frame_interpolation);
    if (v.get("frame_interpolation_fps", n)) {
        // A rejected rate still replaces the value; only an accepted one sets the flag.
        s.frame_interpolation_fps.value = static_cast<int32_t>(n);
        s.frame_interpolation_fps.set = s.frame_interpolation_fps.value == 0 || s.frame_interpolation_fps.value >= 90;
    }
    if (v.get("aspect_ratio", word)) {
        int w = 0, h = 0;
        if (parse_aspect_ratio(word, w, h)) {
            s.aspect_ratio.value = {w, h};
            s.aspect_ratio.set = true;
        }
    }
    v.read("adaptive_view", s.adaptive_view);
    v.read("rewind", s.rewind);
    if (v.get("rewind_depth", n)) {
        s.rewind_depth.value = snap_to(static_cast<int32_t>(n), {50, 100, 150, 200});
        s.rewind_depth.set = true;
    }
    if (v.get("rewind_interval", n)) {
        s.rewind_interval.value = snap_to(static_cast<int32_t>(n), {1, 4, 8, 12, 15});
        s.rewind_interval.set = true;
    }
}

void read_audio_hotkeys_launcher(const toml::value &root, UserSettings &s) {
    const Section audio(root, "audio");
    int64_t n = 0;
    if (audio.get("frequency", n) && (n == 32000 || n == 32040 || n == 44100 || n == 48000)) {
        s.frequency.value = static_cast<int32_t>(n);
        s.frequency.set = true;
    }
    audio.read("spu_hq", s.spu_hq);
    const Section hotkeys(root, "hotkeys");
    constexpr uint64_t max_code = 1000 + (1u << 21) - 1;
    hotkeys.read("rewind_pad", s.rewind_pad, 0, max_code);
    hotkeys.read("save_state_menu_pad", s.save_state_menu_pad, 0, max_code);
    hotkeys.read("fast_forward_pad", s.fast_forward_pad, 0, max_code);
    hotkeys.read("fast_forward_toggle_pad", s.fast_forward_toggle_pad, 0, max_code);
    Section(root, "launcher").read("skip_launcher", s.skip_launcher);
}

void read_paths(const toml::value &root, UserSettings &s) {
    const Section netplay(root, "netplay");
    netplay.read_nonempty("player_name", s.player_name);
    netplay.read_nonempty("lobby_url", s.lobby_url);
    Section(root, "bios").read_path("path", s.bios_path);
    const Section disc(root, "disc");
    disc.read_path("path", s.disc_path);
    int64_t n = 0;
    if (disc.get("selected", n)) {
        const int32_t selected = static_cast<int32_t>(n);
        s.disc_selected.value = selected < 1 ? 1 : selected;
        s.disc_selected.set = true;
    }
    const Section card(root, "memcard");
    card.read_path("dir", s.memcard_dir);
    card.read_path("card1", s.card1);
    card.read_path("card2", s.card2);
    card.read("enable1", s.enable1);
    card.read("enable2", s.enable2);
}

void read_controller(const Section &c, UserSettings &s) {
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        const std::string p = "p" + std::to_string(i + 1);
        std::string text;
        bool analog = false;
        int64_t n = 0;
        if (c.get((p + "_device").c_str(), text) && !text.empty()) {
            s.pad_device[i] = text;
            s.pad_device_set[i] = true;
        }
        if (c.get((p + "_analog").c_str(), analog)) {
            s.pad_mode[i] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            s.pad_mode_set[i] = true;
        }
        if (c.get((p + "_mode").c_str(), text)) {
            s.pad_mode[i] = pad_mode_from_settings_string(text, PAD_MODE_ANALOG);
            s.pad_mode_set[i] = true;
        }
        if (c.get((p + "_deadzone").c_str(), n) && in_unsigned_range(n, 0, 32767)) {
            s.pad_deadzone[i] = static_cast<int32_t>(n);
            s.pad_deadzone_set[i] = true;
        }
    }
    c.read("multitap", s.multitap);
    c.read("multitap_analog", s.multitap_analog);
    c.read("deadzone", s.deadzone, 0, 32767);
    if (!s.deadzone.set) return;
    // The shared deadzone fills the players that gave none of their own.
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        if (!s.pad_deadzone_set[i]) {
            s.pad_deadzone[i] = s.deadzone.value;
            s.pad_deadzone_set[i] = true;
        }
    }
}

void read_language_timing(const toml::value &root, UserSettings &s) {
    Section(root, "localization").read_nonempty("language", s.language);
    const Section timing(root, "tamblor_timing");
    std::string mode;
    if (timing.get("mode", mode)) {
        mode = lower_ascii(mode);
        for (const char *word : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
            if (mode == word) {
                s.timing_mode.value = mode;
                s.timing_mode.set = true;
            }
        }
    }
    timing.read("extra_early", s.timing_extra_early, 0, 60);
    timing.read("extra_late", s.timing_extra_late, 0, 60);
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path &path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return s;
    // A file that cannot be read is not a broken file: it is flagged apart so
    // that nobody sets it aside or writes over it.
    std::string text;
    if (!read_text_file(path, text, &s.error)) {
        s.parse_error = true;
        s.unreadable = true;
        return s;
    }
    toml::value root;
    try {
        root = parse_toml_text(text, path.string());
    } catch (const toml::syntax_error &e) {
        s.parse_error = true;
        s.error = toml_syntax_error_line(e);
        return s;
    } catch (const ConfigTextError &e) {
        s.parse_error = true;
        s.error = e.reason;
        return s;
    } catch (const std::exception &e) {
        s.parse_error = true;
        s.error = e.what();
        return s;
    }
    read_video(Section(root, "video"), s);
    read_audio_hotkeys_launcher(root, s);
    read_paths(root, s);
    read_controller(Section(root, "controller"), s);
    read_language_timing(root, s);
    return s;
}

}  // namespace PSXTovrelV4
