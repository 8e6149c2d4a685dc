/*
 * Copies the pad settings into g_players and then derives each console pad's state from those
 * records. The fill has to run first, because the offline branch of the connect step reads the
 * records it filled.
 */
#include "frontend/boot/boot_pads.h"

#include <algorithm>

#include "devices/pads/pad_player.h"
#include "devices/sio/sio.h"

namespace {
constexpr int kModeAnalog = 1;
constexpr int kModeDigital = 2;
constexpr uint8_t kStickCentre = 128;
}  // namespace

void boot_fill_player_sources(const std::array<std::string, 4> &devices, const std::array<int, 4> &modes,
                              const std::array<int, 4> &deadzones) {
    for (int port = 0; port < 4; port++) {
        PlayerInput &p = g_players[port];
        p.pad_mode = modes[port];
        p.deadzone = deadzones[port];
        player_input_set_device(p, devices[port].c_str());
    }
}

void boot_connect_pads(bool netplay, int slot_count) {
    if (netplay) {
        sio_netplay_canonicalize_session_pads(std::clamp(slot_count, 2, 4));
        return;
    }
    for (int port = 0; port < 4; port++) {
        const PlayerInput &p = g_players[port];
        // Overrides the mode word: a keyboard port set to 1 still becomes 2, so analog is off and
        // the guest cannot switch it. A word of 0 starts digital but stays switchable.
        const bool digital_only =
            p.source == kPlayerSourceKeyboard || (sio_pad_on_multitap(port) && !sio_get_multitap_analog());
        const bool connected = p.source != kPlayerSourceNone || (port == 0 && dev_any_input_enabled());
        const int mode = digital_only ? kModeDigital : p.pad_mode;
        sio_set_pad_connected(port, connected);
        sio_set_pad_analog(port, mode == kModeAnalog, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
        sio_set_pad_config_capable(port, mode != kModeDigital);
    }
}
