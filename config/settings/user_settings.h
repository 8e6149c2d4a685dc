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

struct UserSettings {
    bool parse_error = false;  // the file exists but cannot be read or parsed
    bool unreadable = false;   // with parse_error: it could not be read (permissions, not a file, too large)
    std::string error;         // with parse_error: why, one line (line and column of a fault in the text)
    UserSetting<int32_t> renderer{false, 1};  // 0 software, 1 opengl, 2 vulkan
    UserSetting<int32_t> supersampling{false, 1};
    UserSetting<int32_t> window_width{false, 1280};
    UserSetting<bool> antialiasing{false, true};
    UserSetting<int32_t> texture_filtering{false, 0};  // 0 nearest, 1 bilinear
    UserSetting<int32_t> fmv_filter{false, 0};         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    UserSetting<bool> geometry_correction{false, false};
    UserSetting<bool> perspective_texturing{false, false};
    UserSetting<int32_t> crt_filter{false, 0};  // 0 raw, 1 crt, 2 composite, 3 trinitron
    UserSetting<bool> scanlines{false, false};
    UserSetting<double> scanline_strength{false, 0.5};
    UserSetting<bool> auto_skip_fmv{false, false};
    UserSetting<bool> turbo_loads{false, false};  // read, never written
    UserSetting<bool> fast_boot{false, false};
    UserSetting<bool> bios_hle{false, false};
    UserSetting<int32_t> fullscreen{false, 0};  // 0 windowed, 1 borderless, 2 exclusive
    UserSetting<bool> low_latency_input{false, true};
    UserSetting<int32_t> vsync{false, 1};  // 1 on, 0 immediate, -1 adaptive
    UserSetting<bool> frame_interpolation{false, false};
    UserSetting<int32_t> frame_interpolation_fps{false, 0};
    UserSetting<bool> skip_launcher{false, false};
    UserSetting<std::string> player_name;
    UserSetting<std::string> lobby_url;
    UserSetting<std::pair<int32_t, int32_t>> aspect_ratio{false, {4, 3}};  // width, height
    UserSetting<bool> adaptive_view{false, false};
    UserSetting<bool> rewind{false, false};
    UserSetting<int32_t> rewind_depth{false, 50};
    UserSetting<int32_t> rewind_interval{false, 15};
    // Gamepad binding codes: 0 unbound, 1..26 and 100..111 one input,
    // 1000 + a button mask for a chord.
    UserSetting<int32_t> rewind_pad{false, 1272};
    UserSetting<int32_t> save_state_menu_pad{false, 2040};
    UserSetting<int32_t> fast_forward_pad{false, 1528};
    UserSetting<int32_t> fast_forward_toggle_pad{false, 0};
    UserSetting<bool> spu_hq{false, false};
    UserSetting<int32_t> frequency{false, 44100};
    UserSetting<std::filesystem::path> bios_path;
    UserSetting<std::filesystem::path> disc_path;
    UserSetting<int32_t> disc_selected{false, 1};
    UserSetting<std::filesystem::path> memcard_dir;
    UserSetting<std::filesystem::path> card1;
    UserSetting<std::filesystem::path> card2;
    UserSetting<bool> enable1{false, true};
    UserSetting<bool> enable2{false, true};
    std::array<bool, USER_SETTINGS_PLAYERS> pad_device_set{};
    std::array<std::string, USER_SETTINGS_PLAYERS> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, USER_SETTINGS_PLAYERS> pad_mode_set{};
    std::array<int32_t, USER_SETTINGS_PLAYERS> pad_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
    std::array<bool, USER_SETTINGS_PLAYERS> pad_deadzone_set{};
    std::array<int32_t, USER_SETTINGS_PLAYERS> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    UserSetting<int32_t> deadzone{false, 3277};
    UserSetting<bool> multitap{false, true};
    UserSetting<bool> multitap_analog{false, true};
    UserSetting<std::string> language{false, "en"};
    UserSetting<std::string> timing_mode{false, "stock"};
    UserSetting<int32_t> timing_extra_early{false, 0};
    UserSetting<int32_t> timing_extra_late{false, 0};
};

// Missing file or empty path: the defaults. Unreadable or unparsable file:
// the defaults with parse_error set. Never throws.
UserSettings load_user_settings(const std::filesystem::path &path);

// Writes the set fields in the launcher's fixed layout, atomically: a failed
// write returns false and leaves the old file as it was.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings);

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
