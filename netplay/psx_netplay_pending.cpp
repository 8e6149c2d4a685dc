// The parts of the netplay front that this build runs in their least form:
// savestates are not synchronised, and
// the diagnostics write nothing.
#include <cstdio>

#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_front.h"
#include "netplay/vlox_session.h"

int np_save_coordination_admit() { return 0; }
int np_load_pending() { return 0; }

void np_diag_tick() {}
void np_diag_close() {}
void np_diag_cold_reset() {}
void np_cd_bisect_setup() {}
void np_cd_bisect_tick() {}

int psx_netplay_cd_bisect_active() { return 0; }
void psx_netplay_cd_bisect_arm(uint32_t, uint32_t) {}

int psx_netplay_request_save(int) {
    if (!psx_netplay_is_running()) return 0;
    std::printf("psxtovrel: netplay savestates are not synchronised in this build \u2014 request ignored\n");
    return 1;
}

int psx_netplay_request_load(int slot) { return psx_netplay_request_save(slot); }

int psx_netplay_in_load_barrier() { return psx_netplay_active() && g_np.sync_state != 0; }

int psx_netplay_consume_load_apply_failed() {
    const int failed = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return failed;
}
