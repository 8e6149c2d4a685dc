// Least form of the rollback coordinator's queries until the coordinator
// exists: no episode, no hold, no media, no measured round trip.
#include "state/psx_rollback_gates.h"

uint32_t psx_netplay_rb_rtt_estimate_ms() { return 0; }
int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }
int psx_netplay_rb_boot_dig0_gate() { return 0; }
uint32_t psx_netplay_rb_episode_count() { return 0; }
uint64_t psx_netplay_rb_replay_ticks_total() { return 0; }
