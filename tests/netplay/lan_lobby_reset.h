#pragma once
// Every LAN lobby global back to its start value: for the LAN lobby tests and
// the LAN fuzz target (no test framework here).
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_disc.h"

inline void reset_lan_globals() {
    qe_np_lan_udp_close();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = QeLanLobbyState{};
    g_lnch_lan_my_slot = -1;
    for (QeLanSlotBios &e : g_lnch_lan_slot_bios) e = kQeLanSlotBiosDefault;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_discovered_n = 0;
    g_lnch_lan_beacon_announce_ms = g_lnch_lan_join_pulse_ms = 0;
    g_lnch_lan_latency_ms = -1;
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_display_name("");
    qe_np_lan_set_tick_source(nullptr);
}
