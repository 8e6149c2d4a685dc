#pragma once
// The admission scheduler's module state, shared by its units.
#include <cstdint>

#include "state/kyt/kyt_sched.h"

struct KytWindow {  // minimum, maximum, sum and count of a measured value
    int32_t min, max;
    int64_t sum;
    uint32_t count;
    void add(int32_t v) {
        if (count == 0 || v < min) min = v;
        if (count == 0 || v > max) max = v;
        sum += v;
        count++;
    }
};

// Counters the cross-platform line reports as increases.
struct KytCrossCounters {
    uint32_t debt_added, gap1, gap2, gap3, grace, tip_stale, runway, cushion_wait;
};

// Zeroed by kyt_sched_reset_session.
struct KytSchedState {
    char tag[80];
    uint32_t last_sim;
    bool have_sim;

    bool tip_have;
    uint32_t tip_last_highest, tip_last_advance_ms, tip_ema_ms;

    uint32_t ts_debt_ms, ts_stall_until, ts_tick_ema_ms;
    uint32_t ts_ahead_streak, ts_pegged_streak, ts_off_until_ms;
    bool ts_have_wire, ts_logged;
    uint32_t ts_last_wire, ts_last_wire_ms;
    KytWindow lead;
    uint32_t mp_count, mp_age_sum, mp_age_max;
    uint32_t late_applied, late_supp_rb, late_supp_off;
    uint32_t ts_debt_added_ms;

    bool cushion_rebuild;
    uint32_t cushion_since_ms, catchup_until_ms, cushion_line_ms;

    uint32_t aw_ticks, aw_misses, aw_late_count, aw_late_sum, aw_late_max;
    int64_t aw_lead_sum;
    bool miss_pending;
    uint32_t miss_start_ms;
    uint32_t transit_x16;
    bool transit_known;
    uint32_t ad_eval_ms;
    int32_t ad_last_target;
    uint32_t ad_streak;
    bool ad_changed;
    uint32_t ad_change_ms;

    bool pcap_frozen;
    uint32_t pcap_stalls, pcap_enters, last_freeze_ms;
    uint32_t freeze_window_ms, freeze_count, last_bump_ms;

    uint32_t inv_gap1, inv_gap2, inv_gap3;
    uint32_t gap1_grace, gap1_case_a, gap1_case_b, gap1_after, runway_empty, tip_stale, cushion_wait;
    uint32_t gap1_expiry_streak, gap1_shrink_until;

    bool sc_started;
    uint32_t sc_start_ms, sc_ep0, sc_gap1_0, sc_tip_stale0, sc_miss_need;
    uint64_t sc_replay0;
    KytWindow sc_lead, sc_slack;

    bool have_miss_wire, have_seen_wire;
    uint32_t miss_wire, seen_wire, seen_wire_ms;
    uint32_t cushion_wait_wire, gap1_grace_wire;
    bool cushion_wait_counted, gap1_grace_counted;

    uint32_t runway_line_ms, phase_line_ms, stats_line_ms, cross_line_ms;
    uint32_t hole_wire, hole_tip, hole_ms;
    bool boot_tip_logged, floor_logged;
    uint32_t invent_line_ms, invent_burst;
    KytCrossCounters cross_prev;
};

extern KytSchedBinding g_kyt_binding;
extern KytSchedState g_kyt;

// Switches, read once (the KYT_ name first, then the PSX_ one).
bool kyt_switch_zero_delay();
bool kyt_switch_timesync();
bool kyt_switch_auto_delay();
bool kyt_switch_adapt_delay();
bool kyt_switch_gap1_invent();
int kyt_switch_gap1_grace_ms();  // -1: adaptive
int kyt_switch_invent_grace_ms();
bool kyt_switch_cross_os_diag();

// Binding reads; empty slots read false, 0 or empty.
uint32_t kyt_now();
uint32_t kyt_stamp(uint32_t ms);  // 0 stored as 1
int32_t kyt_delay();
bool kyt_has_delay();
int32_t kyt_prediction();
bool kyt_has_prediction();
int32_t kyt_local_seat();
uint32_t kyt_rtt_measured();
bool kyt_has_rtt();
uint32_t kyt_rtt_effective();
bool kyt_episode_active();
bool kyt_tip_holding();
bool kyt_media_active();
VLoxSession *kyt_session();

int32_t kyt_lead(const VLoxSessionStats *stats);
void kyt_set_tag(const char *text);
void kyt_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void kyt_stats_line();
void kyt_cross_os_line(const VLoxSessionStats *stats);
void kyt_wire_hole(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, const char *stall);
// Forget the process-lifetime parts (cached switches, per-seat grace), as a
// new process would start; for tests.
void kyt_sched_forget_switches();
void kyt_sched_forget_grace();
// The absurd-lead threshold of the cushion.
int32_t kyt_absurd_lead();
