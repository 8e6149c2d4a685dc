#pragma once
// The boot's pad steps: each port's host input source from the user settings,
// then which console pads are plugged in and in which mode.
#include <array>
#include <string>

// Ports 0..3 of g_players: pad mode word, stick dead zone and the source the
// device text names.
void boot_fill_player_sources(const std::array<std::string, 4> &devices, const std::array<int, 4> &modes,
                              const std::array<int, 4> &deadzones);

// Offline: a port with a source is plugged in; port 0 without one only while
// developer input is on. A keyboard port (or a digital pad behind the
// multitap) is a digital pad the guest cannot switch; other ports take their
// mode word (1 analog). A netplay match puts the session's pads into the
// state every peer starts from.
void boot_connect_pads(bool netplay, int slot_count);
