// The small questions every other part asks of the netplay front; each
// answers "off" unless a session exists and was started.
#include <cstdio>

#include "devices/sio/sio.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_pad.h"
#include "netplay/session/psx_netplay_session.h"
#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_session.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

// Passes the session handle on unchecked, so callers here test psx_netplay_active() first.
VLoxSessionStats stats() {
    VLoxSessionStats st{};
    vlox_session_get_stats(g_np.session, &st);
    return st;
}

}  // namespace

// Needs both the enabled flag and a session handle. The other questions test this first, so their
// && or ?: stops before a null session is used.
int psx_netplay_active() { return g_np.enabled && g_np.session; }
int psx_netplay_is_running() { return psx_netplay_active() && vlox_session_is_running(g_np.session); }

const char *psx_netplay_transport_name() {
    if (!psx_netplay_active()) return "none";
    return g_np.transport == kNpTransportIce ? "ice" : "lan";
}

int psx_netplay_ice_failed() {
    return psx_netplay_active() && g_np.transport == kNpTransportIce &&
           vlox_session_ice_state(g_np.session) == VLOX_ICE_FAILED;
}

// Off is -1 because 0 is a real seat, the host's.
int psx_netplay_local_slot() { return psx_netplay_active() ? g_np.local_seat : -1; }
int psx_netplay_input_player() { return psx_netplay_active() ? g_np.input_player : 0; }
// Gives 0 both when off and at tick 0, so a caller that must tell them apart asks
// psx_netplay_active() as well.
uint32_t psx_netplay_sim_tick() { return psx_netplay_active() ? vlox_session_sim_tick(g_np.session) : 0; }
int psx_netplay_is_host() { return psx_netplay_active() && g_np.local_seat == 0; }
int psx_netplay_rollback_mode() { return psx_netplay_active() && g_np.rollback; }
int psx_netplay_is_resimulating() { return psx_netplay_active() && g_np.rollback && psx_netplay_rb_is_resimulating(); }

int psx_netplay_remote_lead() {
    if (!psx_netplay_active()) return 0;
    const VLoxSessionStats st = stats();
    return int32_t(st.remote_lead);
}

// Gives 2 when off and also while the committed delay is still 0, so a caller never gets a zero
// delay from that case. psx_netplay_request_save adds this to the current tick to pick its target.
int psx_netplay_input_delay() {
    if (!psx_netplay_active()) return 2;
    const VLoxSessionStats st = stats();
    return st.committed_delay ? st.committed_delay : 2;
}

uint32_t psx_netplay_resolved_through() { return psx_netplay_active() ? kyt_hc_resolved_through(&g_np.hc) : 0; }
int psx_netplay_hash_confirm_through(uint32_t tick) {
    return psx_netplay_active() && kyt_hc_confirm_through(&g_np.hc, tick);
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(np_port_count()); }

// Reads globals, not the session, so it answers without an active match. Each output may be null;
// text longer than the buffer is cut and still terminated.
int psx_netplay_diag_snapshot(char *buf, int size, int *max_players, int *player_count) {
    if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", g_np_diag_arch);
    if (max_players) *max_players = g_np_diag_max_players;
    if (player_count) *player_count = g_np_diag_player_count;
    return g_np_diag_configured;
}
