/*
 * Answers netplay queries without running a session: settable answers come from one global record,
 * which also counts the pump, arm, recovery and savestate calls so a caller can check them
 * afterwards.
 */
#include "netplay/psx_netplay_standin.h"

#include "netplay/psx_netplay.h"
#include "runtime/psx_services.h"

NetplayStandin g_netplay_standin;

int psx_netplay_active() { return g_psx_netplay_active; }
void psx_netplay_pump() { g_netplay_standin.pumps++; }
int psx_netplay_cd_bisect_active() { return g_netplay_standin.cd_bisect; }
uint32_t psx_netplay_sim_tick() { return g_netplay_standin.sim_tick; }
int psx_netplay_is_resimulating() { return 0; }
void psx_netplay_cd_bisect_arm(uint32_t, uint32_t) { g_netplay_standin.cd_bisect_arms++; }
void psx_netplay_hc_fork_recovery_restart() { g_netplay_standin.fork_recovery_restarts++; }
void psx_netplay_hc_fork_recovery_clear() { g_netplay_standin.fork_recovery_clears++; }
bool psx_netplay_live_pad_buttons(uint16_t *buttons) {
    // The buttons are written even when the result is false, so the caller must go by the return
    // value.
    if (buttons) *buttons = g_netplay_standin.live_buttons;
    return g_netplay_standin.live_buttons_known != 0;
}
int psx_netplay_is_host() { return g_netplay_standin.host; }

int psx_netplay_request_save(int slot) {
    g_netplay_standin.saves_requested++;
    // Loads write this field too, so it holds the slot of the latest request of either kind.
    g_netplay_standin.last_slot = slot;
    return 1;
}

int psx_netplay_request_load(int slot) {
    g_netplay_standin.loads_requested++;
    g_netplay_standin.last_slot = slot;
    return 1;
}

int psx_netplay_on_rb_snap_loaded() { return 0; }
