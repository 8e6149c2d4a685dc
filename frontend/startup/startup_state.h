#pragma once
// What main keeps from the game description and the user settings for the
// later start-up steps (BIOS and disc choice, launcher, boot). Not global: one
// record owned by main. The settings' values start where their setting rows
// say (setting_initial).
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/game/runtime_config.h"
#include "config/settings/setting_rows.h"
#include "config/settings/user_settings.h"
#include "frontend/boot/disc_path_absolute.h"
#include "frontend/overlay_worker/overlay_worker_inputs.h"

// The first four players' defaults of a per-player user setting.
template <typename T>
std::array<T, 4> startup_port_defaults(
    std::array<T, PSXTovrelV4::USER_SETTINGS_PLAYERS> PSXTovrelV4::UserSettings::*field) {
    std::array<T, 4> out;
    std::copy_n((PSXTovrelV4::user_defaults().*field).begin(), out.size(), out.begin());
    return out;
}

struct StartupState {
    bool has_game = false;  // a game.toml is in use
    std::string game_name, game_id, region;
    int players = 1;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::vector<std::filesystem::path> discs;
    DiscPath default_disc;
    int disc_selected = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::disc_selected);
    std::optional<std::string> state_dir;  // the writable-state directory
    std::string window_title = "Vorn Tovreled";
    std::string language = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::language);
    std::vector<PSXTovrelV4::RuntimeConfig::LanguageOption> languages;
    std::optional<std::string> disc_speed;
    int instant_max_per_frame = 0;
    std::vector<PSXTovrelV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    // The ports' modes (1 analog, 2 digital), devices and dead zones start at
    // their settings' defaults.
    std::array<int, 4> pad_modes = startup_port_defaults(&PSXTovrelV4::UserSettings::pad_mode);
    std::array<std::string, 4> pad_devices = startup_port_defaults(&PSXTovrelV4::UserSettings::pad_device);
    std::array<int, 4> pad_deadzones = startup_port_defaults(&PSXTovrelV4::UserSettings::pad_deadzone);
    std::optional<int> deadzone;  // the common one from settings.toml
    bool lock_mode = false, lock_device = false;
    bool multitap = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::multitap);
    bool multitap_analog = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::multitap_analog);
    bool fast_boot = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::fast_boot);
    bool bios_hle = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::bios_hle);
    bool bios_hle_keep_intro = false;
    std::filesystem::path exe_path;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    bool offer_vulkan = false;
    bool overlay_cache = false;
    OverlayWorkerInputs overlay;  // filled only when overlay_cache is on
    // From settings.toml, for the launcher step.
    bool skip_launcher = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::skip_launcher);
    bool renderer_from_settings = false;
    std::string player_name;
    std::optional<std::filesystem::path> card1, card2;
    bool card1_enabled = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::enable1);
    bool card2_enabled = PSXTovrelV4::setting_initial(&PSXTovrelV4::UserSettings::enable2);
    std::string options_path;  // the per-game options file, when armed
};
