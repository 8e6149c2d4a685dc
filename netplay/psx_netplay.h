#pragma once
#include <cstdint>

// Netplay session front: what the execution core and the drive ask of it.
int psx_netplay_active();
void psx_netplay_pump();

struct CPUState;
// Safe point: takes a pending rollback snapshot or load, then a pending flush-resume.
void psx_netplay_poll_snap(CPUState *ctx, uint32_t resume_pc);

// The drive's CD bisect lines: window, tick and resimulation state.
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
// Arms the CD trace for ticks sim .. sim + ticks - 1 (0: the configured length).
void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t ticks);
// Restarts the hash-confirm fork recovery after the rollback side committed
// below an extension.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
// The local player's live pad buttons (active low); false when unknown.
bool psx_netplay_live_pad_buttons(uint16_t *buttons);

// Savestates in a session: only the host saves and loads, through requests
// the session synchronises with its peers (1 when accepted).
int psx_netplay_is_host();
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// After a rollback snapshot was loaded: the session's own resets; 1 when it
// took the load as its own.
int psx_netplay_on_rb_snap_loaded();
