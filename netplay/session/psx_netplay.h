#pragma once
// The netplay front: the one place where the front end, the execution core
// and the rollback coordinator meet the netplay session of this process.
// Every query answers "off" (false, 0 or -1) unless a session was started.
// Main thread only.
#include <cstdint>

#include "netplay/session/psx_netplay_session.h"

struct CPUState;
struct PsxNetPad;

// Queries.
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_ice_failed();
int psx_netplay_local_slot();
int psx_netplay_input_player();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_host();
int psx_netplay_rollback_mode();
int psx_netplay_is_resimulating();
// Highest remote tick minus the sim tick.
int psx_netplay_remote_lead();
// The committed input delay; 2 when unknown.
int psx_netplay_input_delay();
uint32_t psx_netplay_resolved_through();
int psx_netplay_hash_confirm_through(uint32_t tick);
void psx_netplay_release_pads();
// Copies the architecture label; returns whether a session was configured.
int psx_netplay_diag_snapshot(char *buf, int size, int *max_players, int *player_count);

// The admit barrier and the per-frame work (the front end's order: finish the
// frame in the VBlank, then pump and poll until a tick is admitted).
int psx_netplay_poll_admit();
void psx_netplay_pump();
void psx_netplay_finish_frame();
// The barrier's restart of the guest after a rollback load (a live one waits
// for its tick's admission).
void psx_netplay_barrier_flush_resume();
// Safe point: takes a pending rollback snapshot, then a pending flush-resume.
void psx_netplay_poll_snap(CPUState *ctx, uint32_t resume_pc);
// Frames that may run without presentation (0..64).
int psx_netplay_catchup_budget();
void psx_netplay_catchup_consume_frame();
int psx_netplay_wait_recv(int ms);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
void psx_netplay_touch_peer_liveness();
// 1500, or 0 while no timeout applies (boot, long waits of the scheduler).
uint32_t psx_netplay_running_liveness_timeout_ms();
int psx_netplay_input_desync(uint32_t *tick, uint32_t *local, uint32_t *remote);
// What the barrier waits for ("inactive" without a session); cut to size.
void psx_netplay_admit_wait_info(char *buf, int size, uint32_t *sim, int *lead);

// The local pad: staged once per running tick.
void psx_netplay_stage_local(const PsxNetPad *pad);
int psx_netplay_needs_local_sample();
// The local player's live pad buttons (active low); false when unknown.
bool psx_netplay_live_pad_buttons(uint16_t *buttons);
// After a rollback snapshot was loaded: the locally held buttons stay held;
// 1 when it handled the local pad.
int psx_netplay_on_rb_snap_loaded();

// The drive's CD bisect lines: window and arming.
int psx_netplay_cd_bisect_active();
// Arms the CD trace for ticks sim .. sim + ticks - 1 (0: the configured length).
void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t ticks);
// PSX_RB_PAD_TRACE: a line when the pad sampled from the player's device
// changes (card: the device used, fallback 1 when another than the player's).
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
// The Start bisect switches (exactly "1", read and announced once):
// PSX_START_BISECT (one line per Start sample), ..._NO_GC_UPDATE_IN_ADMIT
// (the admit loop leaves the game controllers alone), ..._NO_TIPHOLD_CAPTURE
// (no pad capture for a tip hold), ..._NO_CATCHUP, ..._NO_REPLAY_PRODUCE,
// ..._SPIN (a line per admit pass without a sample); PSX_START_CONSUMER (the
// Start bit the game sees per seat and tick).
bool psx_start_bisect_enabled();
bool psx_start_bisect_no_gc_update_in_admit();
bool psx_start_bisect_no_tiphold_capture();
bool psx_start_bisect_no_catchup();
bool psx_start_bisect_no_replay_produce();
bool psx_start_bisect_spin_log();
bool psx_start_consumer_enabled();
// One start-bisect line: where (`tag`: "sio", "stage", "tip", "cap",
// "spin"), the tick, and the Start state of each source (1 held, 0 not,
// negative: not known here).
void psx_start_bisect_log(const char *tag, uint32_t tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
// Counts a frame played offline; the count.
uint32_t psx_start_consumer_offline_frame();
// The Start bit seat `seat` gets at tick `tick`: a line unless that tick
// and state were already seen.
void psx_start_consumer_note(int seat, uint32_t tick, uint16_t buttons);
// Tests: read the switches again.
void psx_start_diag_forget();
// Restarts the hash-confirm fork recovery after the rollback side committed
// below an extension.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
// The rollback side dropped the episode that corrected `seat`'s input of
// `tick` (a peer refused it) while this machine keeps what it ran on the
// wrong input: the rewind is tried again, as a deferred one, until an
// episode begins or the digests confirm the tick.
void psx_netplay_retry_correction(uint32_t tick, int seat, const char *why);

// Savestates in a session: only the host saves and loads, through requests
// the session synchronises with its peers (0 when no session runs).
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier();
// Returns and clears the failed-load flag.
int psx_netplay_consume_load_apply_failed();
