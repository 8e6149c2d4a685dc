#pragma once
// Rollback coordinator queries the admission scheduler's gates read.
#include <cstdint>

uint32_t psx_netplay_rb_rtt_estimate_ms();
int psx_netplay_rb_active();
int psx_netplay_rb_tip_holding();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_boot_dig0_gate();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_replay_ticks_total();
