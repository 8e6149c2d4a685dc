// Operations of the rollback coordinator whose episode work is not built yet:
// they answer as a coordinator with no episode and do nothing.
#include "state/psx_netplay_rb_internal.h"

int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_defer_rewind() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
int psx_netplay_rb_platform_fork_accepted(uint32_t, int) { return 0; }
int psx_netplay_rb_media_kf_probe_match(uint32_t, uint32_t) { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }

void psx_netplay_rb_request_post_fmv_heal_kf() {}
void psx_netplay_rb_clear_fmv_desync_hold(const char *) {}
void psx_netplay_rb_media_kf_on_ready(const uint8_t *, size_t) {}



// Movie handling still to come: no movie is ever seen.
bool rb_fmv_tick_unsafe_for_episode(uint32_t) { return false; }
bool rb_in_fmv_lockstep_window() { return false; }
void rb_update_fmv_windows() {}
void rb_media_kf_host_step() {}
void rb_platform_kf_stream_step() {}
bool rb_post_fmv_heal_eligible() { return false; }
void rb_post_fmv_platform_nondet_enter(uint32_t, uint32_t, uint32_t, const char *) {}
void rb_post_fmv_platform_accept(uint32_t, uint32_t, const char *) {}
