// The parts of the netplay front that this build runs in their least form:
// frame commits and wire reconciliation are not exchanged, savestates are not
// synchronised, the memory cards are taken as they are, and the diagnostics
// write nothing. The hash-confirm fork recovery keeps its bookkeeping.
#include <cstdio>

#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_front.h"
#include "netplay/vlox_session.h"

namespace {

struct ForkRecovery {
    int64_t fork_tick = -1;
    uint32_t first_seen = 0, last_attempt = 0;
};
ForkRecovery s_fork;

}  // namespace

void np_rollback_reconcile_wire() {}
void np_emit_frame_commit(uint32_t) {}
void np_drain_peer_frame_commits() {}
void np_commit_bookkeeping_reset() { s_fork = ForkRecovery{}; }

// The cards are not exchanged: each side keeps its own.
void np_sync_steps() {
    if (g_np.session && vlox_session_is_running(g_np.session)) g_np.mc_synced = 1;
}

int np_save_coordination_admit() { return 0; }
int np_load_pending() { return 0; }

void np_diag_tick() {}
void np_diag_close() {}
void np_diag_cold_reset() {}
void np_cd_bisect_setup() {}
void np_cd_bisect_tick() {}

void psx_netplay_hc_fork_recovery_restart() {
    const uint32_t sim = psx_netplay_sim_tick();
    s_fork.first_seen = sim;
    s_fork.last_attempt = sim;
    std::fprintf(stderr, "psxtovrel: rb hc-fork recovery restart (sim=%u \u2014 fresh persist)\n", sim);
}

void psx_netplay_hc_fork_recovery_clear() { s_fork = ForkRecovery{}; }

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
