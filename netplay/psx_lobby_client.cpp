/*
 * Keeps the lobby client's local state in one static record that the setters change and the
 * getters read back. Since psx_lobby_connected answers 0, psx_lobby_set_ready always ends in -1.
 * Leaving replaces the whole record and restores only the name and the seat count; disconnecting
 * does the same.
 */
#include "netplay/psx_lobby_client.h"

#include <string>

namespace {

constexpr size_t kNameMax = 63;

// Everything not set here is zero, including valid, so these defaults do not pass for agreed
// capabilities.
PsxLobbyMatchCaps reset_caps() {
    PsxLobbyMatchCaps c{};
    c.aspect_num = 4;
    c.aspect_den = 3;
    c.bios_hle = 1;
    c.input_delay = 2;
    c.input_prediction = 4;
    return c;
}

struct LobbyClient {
    std::string display_name;
    int max_slots = 2;
    bool in_lobby = false;
    bool launch_pending = false;
    int signals = 0;
    bool accept_signals = false;
    PsxLobbyMatchCaps caps = reset_caps();
} s_lobby;

}  // namespace

void psx_lobby_set_display_name(const char *name) {
    if (name)
        s_lobby.display_name = std::string(name).substr(0, kNameMax);
}

// The text belongs to the record; setting a name or leaving can make the pointer invalid.
const char *psx_lobby_display_name() { return s_lobby.display_name.c_str(); }

// For example, 1 becomes 2 and 12 becomes 8.
void psx_lobby_set_max_slots(int count) { s_lobby.max_slots = count > 8 ? 8 : count < 2 ? 2 : count; }

int psx_lobby_max_slots() { return s_lobby.max_slots; }

int psx_lobby_connected() { return 0; }

int psx_lobby_in_lobby() { return s_lobby.in_lobby ? 1 : 0; }

const PsxLobbyMatchCaps *psx_lobby_match_caps() { return &s_lobby.caps; }

int psx_lobby_set_ready(int) { return psx_lobby_connected() && s_lobby.in_lobby ? 0 : -1; }

int psx_lobby_launch_pending() { return s_lobby.launch_pending ? 1 : 0; }

// Stopping the waiting-room probe turns its signal intake off.
void psx_lobby_clear_launch_pending() {
    s_lobby.launch_pending = false;
    s_lobby.accept_signals = false;
}

int psx_lobby_signal_count() { return s_lobby.signals; }

void psx_lobby_clear_signals() { s_lobby.signals = 0; }

void psx_lobby_set_ice_signal_accept(int on) { s_lobby.accept_signals = on != 0; }

int psx_lobby_ice_signal_accept() { return s_lobby.accept_signals ? 1 : 0; }

// The waiting-room probes stop here and the pump starts them again; their
// signal intake stays off until then.
void psx_lobby_resume_waiting_room_rtt() { s_lobby.accept_signals = false; }

int psx_lobby_leave() {
    const std::string name = s_lobby.display_name;
    const int slots = s_lobby.max_slots;
    // Resets every field at once, so a new field that should survive leaving must be saved and
    // restored like these two.
    s_lobby = LobbyClient{};
    s_lobby.display_name = name;
    s_lobby.max_slots = slots;
    return 0;
}

void psx_lobby_disconnect() { psx_lobby_leave(); }
