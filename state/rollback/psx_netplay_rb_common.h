#pragma once
// What every unit of the rollback coordinator uses: the binding and the
// objects the coordinator owns, the session's clock, the log and its rate
// limits, and the settings. Each family of units has a header of its own
// with the records it keeps; the units reach a record through its accessor.
// Ticks are u32, _ms values psx_host_mono_ms readings (0: unset).
#include <cstddef>
#include <cstdint>

#include "platform/env/psx_env.h"
#include "state/kyt/kyt_input_row.h"
#include "state/rollback/psx_netplay_rb.h"

struct VLoxRb;
struct KytSnapRing;

// The session front's binding and the objects the coordinator owns.
struct RbBinding {
    PsxNetplayRbBinding slots;  // copied whole; any slot may be null
    int bound;                  // 1 while a binding is held
    VLoxRb *rb;                 // the episode object, or null
    KytSnapRing *snaps;         // the snapshot ring, or null
};
RbBinding &rb_binding();

// The bound session and CPU (null without a binding), the session's sim
// tick and the host clock.
VLoxSession *rb_session();
CPUState *rb_cpu();
uint32_t rb_sim_tick();
uint64_t rb_now_ms();

// The seat's wire input for tick when it carries a pad, promoted into the
// history; false when there is none or the history refuses it.
bool rb_promote_wire_row(int seat, uint32_t tick, KytInputRow *out);

// Settings, read once per process.
uint32_t rb_snap_interval();
uint32_t rb_snap_dense();
bool rb_fmv_media_kf();
// Movie snapshot interval: PSX_NET_FMV_SNAP_INTERVAL 1..16 (else 4); unset, 2
// with media keyframes, 4 without.
uint32_t rb_fmv_media_snap_interval();
void rb_forget_settings();  // tests: as a new process would read them
// The switch's number (its row: digits only, within its range), else `fallback`.
uint32_t rb_decimal_setting(PsxEnv id, uint32_t fallback);

void rb_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Lines logged once per value of a tick (or per sim tick), one slot a kind.
enum class RbOnce {
    choose_raise,
    choose_clamp_commit,
    choose_clamp_peer,
    choose_media_raise,
    choose_refuse_cap,
    choose_bisect,
    choose_refuse_floor,
    begin_fork_accepted,
    begin_per_sim,
    post_stale,
    media_kf_no_snap,
    hold_safety,
    hold_defer_peer,
    hold_race,
    begin_of_aborted,
    count
};
// True the first time for a kind and value, again only after another value.
bool rb_once(RbOnce kind, uint32_t value);

// Rate limits of log lines: the tick, epoch or value a line was last logged
// for, and once-flags.
struct RbLogLimits {
    int save_drop_logged, save_deferred_logged, save_failed_logged, save_ok_logged;
    int arm_wait_logged;
    uint32_t arm_wait_logged_tick;
    int admit_stall_logged;
    int pin_skew_logged;
    uint32_t pin_skew_logged_tick;
    int implausible_logged;  // a bit per kind of peer tick refused
    uint32_t once_value[int(RbOnce::count)];
    uint32_t once_set;  // a bit per RbOnce kind with a value
    // The begin's no-snapshot refusals: the last mismatch, repeats not logged.
    int last_begin_refused_valid;
    uint32_t last_begin_refused, begin_refused_suppressed;
    // The follower's: the last tie-break win and refused pair.
    uint32_t tie_win_ours, tie_win_theirs, tie_win_repeats;
    int refuse_log_valid;
    uint32_t refuse_log_epoch, refuse_log_load, refuse_log_repeats;
    int seal_refused_logged;
    uint32_t seal_refused_epoch;
    int peer_bl_logged_valid;
    uint32_t peer_bl_logged[7];  // the last peer baseline logged, with its seat
    // The movie's lines logged once per sim tick, a slot per kind.
    uint32_t fmv_logged_mask, fmv_logged_tick[4];
};
RbLogLimits &rb_logs();
