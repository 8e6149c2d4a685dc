#pragma once
// settings.toml: the user's own choices, written by the launcher. The reader is
// forgiving (bad keys are skipped; only an unparsable file is flagged); the
// writer keeps exactly the keys whose flag is set.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace PSXTovrelV4 {

// A value the file may or may not give: `set` is true only for accepted keys.
template <typename T>
struct UserSetting {
    bool set = false;
    T value{};
};

constexpr int USER_SETTINGS_PLAYERS = 5;

// The defaults of the settings are their rows' (setting_rows.cpp); the
// constructor puts them in.
struct UserSettings {
    UserSettings();

    bool parse_error = false;       // the file exists but cannot be read or parsed
    bool unreadable = false;        // with parse_error: it could not be read (permissions, not a file, too large)
    std::string error;              // with parse_error: why, one line (line and column of a fault in the text)
    UserSetting<int32_t> renderer;  // 0 software, 1 opengl, 2 vulkan
    UserSetting<int32_t> supersampling;
    UserSetting<int32_t> window_width;
    UserSetting<bool> antialiasing;
    UserSetting<int32_t> texture_filtering;  // 0 nearest, 1 bilinear
    UserSetting<int32_t> fmv_filter;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    UserSetting<bool> geometry_correction;
    UserSetting<bool> perspective_texturing;
    UserSetting<int32_t> crt_filter;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    UserSetting<bool> scanlines;
    UserSetting<double> scanline_strength;
    UserSetting<bool> auto_skip_fmv;
    UserSetting<bool> turbo_loads;  // read, never written
    UserSetting<bool> fast_boot;
    UserSetting<bool> bios_hle;
    UserSetting<int32_t> fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
    UserSetting<bool> low_latency_input;
    UserSetting<int32_t> vsync;  // 1 on, 0 immediate, -1 adaptive
    UserSetting<bool> frame_interpolation;
    UserSetting<int32_t> frame_interpolation_fps;
    UserSetting<bool> skip_launcher;
    UserSetting<std::string> player_name;
    UserSetting<std::string> lobby_url;
    UserSetting<std::pair<int32_t, int32_t>> aspect_ratio;  // width, height
    UserSetting<bool> adaptive_view;
    UserSetting<bool> rewind;
    UserSetting<int32_t> rewind_depth;
    UserSetting<int32_t> rewind_interval;
    // Gamepad binding codes: 0 unbound, 1..26 and 100..111 one input,
    // 1000 + a button mask for a chord.
    UserSetting<int32_t> rewind_pad;
    UserSetting<int32_t> save_state_menu_pad;
    UserSetting<int32_t> fast_forward_pad;
    UserSetting<int32_t> fast_forward_toggle_pad;
    UserSetting<bool> spu_hq;
    UserSetting<int32_t> frequency;
    UserSetting<std::filesystem::path> bios_path;
    UserSetting<std::filesystem::path> disc_path;
    UserSetting<int32_t> disc_selected;
    UserSetting<std::filesystem::path> memcard_dir;
    UserSetting<std::filesystem::path> card1;
    UserSetting<std::filesystem::path> card2;
    UserSetting<bool> enable1;
    UserSetting<bool> enable2;
    std::array<bool, USER_SETTINGS_PLAYERS> pad_device_set{};
    std::array<std::string, USER_SETTINGS_PLAYERS> pad_device;
    std::array<bool, USER_SETTINGS_PLAYERS> pad_mode_set{};
    std::array<int32_t, USER_SETTINGS_PLAYERS> pad_mode{};  // 1 analog, 2 digital
    std::array<bool, USER_SETTINGS_PLAYERS> pad_deadzone_set{};
    std::array<int32_t, USER_SETTINGS_PLAYERS> pad_deadzone{};
    UserSetting<int32_t> deadzone;
    UserSetting<bool> multitap;
    UserSetting<bool> multitap_analog;
    UserSetting<std::string> language;
    UserSetting<std::string> timing_mode;
    UserSetting<int32_t> timing_extra_early;
    UserSetting<int32_t> timing_extra_late;
};

// Missing file or empty path: the defaults. Unreadable or unparsable file:
// the defaults with parse_error set. Never throws.
UserSettings load_user_settings(const std::filesystem::path &path);

// Writes the set fields in the launcher's fixed layout, atomically: a failed
// write returns false and leaves the old file as it was; `error` (when given)
// gets the writer's line, which names the file and the system's reason.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings, std::string *error = nullptr);

// The text save_user_settings writes.
std::string format_user_settings(const UserSettings &settings);

// Keeps a settings.toml that did not parse as "settings.toml.bad" (replacing
// an older one) and words the warning the user is shown before running with
// the defaults. A file that cannot be read is left where it is and the
// warning says it is unreadable. `reason` is the load's error (the line and
// column of the fault), named in the warning's first line.
struct BrokenSettingsNotice {
    bool preserved = false;         // the rename worked
    std::filesystem::path kept_at;  // where the broken file now is
    std::string title;              // "Settings file ignored" or "Settings file unreadable"
    std::string text;
};
BrokenSettingsNotice set_aside_broken_settings(const std::filesystem::path &settings_path,
                                               const std::string &reason = {});

}  // namespace PSXTovrelV4
