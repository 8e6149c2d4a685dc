/*
 * Turns a settings device text into a player's input source and preferred gamepad name, and caches
 * the developer input switch. Both text functions trim through the same helper, which treats null
 * as empty, so a null text gives no source.
 */
#include "devices/pads/pad_player.h"
#include "platform/env/psx_env.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string trimmed(const char *text) {
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

std::string trimmed_lower(const char *text) {
    std::string s = trimmed(text);
    // The unsigned char cast keeps characters above 127 within the range std::tolower accepts.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int PSXTovrelV4::launcher_source_from_device(const char *text) {
    const std::string s = trimmed_lower(text);
    if (s.empty() || s == "none") return kPlayerSourceNone;
    return s == "keyboard" ? kPlayerSourceKeyboard : kPlayerSourceGamepad;
}

PlayerInput g_players[4];

void player_input_set_device(PlayerInput &player, const char *text) {
    // Cleared before the early return, so a switch to the keyboard or to "auto" leaves no former
    // name behind.
    player.device_name[0] = '\0';
    const std::string lower = trimmed_lower(text);
    player.source = PSXTovrelV4::launcher_source_from_device(text);
    if (player.source != kPlayerSourceGamepad || lower == "auto" || lower == "gamepad" || lower == "controller") return;
    const std::string name = trimmed(text);
    std::snprintf(player.device_name, sizeof player.device_name, "%s", name.c_str());
}

int dev_input_value_enabled(const char *value) { return psx_env_flag_of(PsxEnv::PSX_DEV_INPUT, value); }

namespace {
int s_dev_input = -1;  // -1: not read yet
}

int dev_any_input_enabled() {
    if (s_dev_input < 0) s_dev_input = psx_env_flag(PsxEnv::PSX_DEV_INPUT);
    return s_dev_input;
}

// Other values collapse to 0 or 1: 5 is cached as 1.
void dev_any_input_set(int enabled) { s_dev_input = enabled < 0 ? -1 : (enabled != 0); }
