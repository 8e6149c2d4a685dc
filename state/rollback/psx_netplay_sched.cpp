/*
 * Joins the rollback coordinator and the kyt scheduler in both directions. The np_sched functions
 * pass calls on to the scheduler, while the np_gate functions answer its questions from the
 * coordinator's current state. np_sched_bind ties the two together by handing over the session's
 * settings with the gates as callbacks. No state is kept here.
 */
#include "state/rollback/psx_netplay_sched.h"

#include "state/kyt/kyt_sched.h"
#include "state/rollback/psx_netplay_rb.h"

void np_sched_bind(const NpSchedBindInput *in) {
    // A null input unbinds the scheduler.
    if (!in) {
        kyt_sched_bind(nullptr);
        return;
    }
    // Zero-initialised, so a binding field that is not assigned below is null or 0 rather than
    // garbage.
    KytSchedBinding b{};
    b.session = in->session;
    b.delay = in->delay;
    b.prediction = in->prediction;
    b.local_seat = in->local_seat;
    b.forced_relay = in->forced_relay;
    // From here on functions are bound instead of values, so the scheduler sees the rollback state
    // as it is when it asks.
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replay_ticks_total = np_gate_replay_ticks_total;
    kyt_sched_bind(&b);
}

uint32_t np_sched_wire_for_sim(uint32_t sim) { return kyt_sched_wire_for_sim(sim); }
void np_sched_sync_delay_from_session() { kyt_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const VLoxSessionStats *stats) {
    return kyt_sched_pre_admit(sim, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, int cap,
                            const char **reason) {
    return kyt_sched_on_remote_miss(seat, sim, wire, stats, cap, reason);
}
void np_sched_note_remote_hit() { kyt_sched_note_remote_hit(); }
void np_sched_post_admit(int invented) { kyt_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char *text) { kyt_sched_set_admit_stall(text); }
const char *np_sched_admit_stall_tag() { return kyt_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { kyt_sched_note_mispredict(age); }
void np_sched_arm_absurd_invent_catchup() { kyt_sched_arm_absurd_invent_catchup(); }
// Called when a tip hold begins and when it is finalised.
void psx_netplay_timesync_on_episode_boundary() { kyt_sched_note_episode_boundary(); }

// Keeps the low 32 bits, which wrap after about 49.7 days; compare two times by their unsigned
// difference.
uint32_t np_gate_now_ms() { return uint32_t(kyt_mono_ms()); }
uint32_t np_gate_rtt_ms() { return psx_netplay_rb_rtt_estimate_ms(); }
bool np_gate_episode_active() { return psx_netplay_rb_active() != 0; }
bool np_gate_tip_holding() { return psx_netplay_rb_tip_holding() != 0; }
bool np_gate_lockstep_no_invent() { return psx_netplay_rb_lockstep_no_invent() != 0; }
bool np_gate_media_active() { return psx_netplay_rb_fmv_media_active() != 0; }
bool np_gate_desync_hold() { return psx_netplay_rb_fmv_desync_hold() != 0; }
uint32_t np_gate_episode_count() { return psx_netplay_rb_episode_count(); }
uint64_t np_gate_replay_ticks_total() { return psx_netplay_rb_replay_ticks_total(); }

// Several conditions can hold at once, and the first match names the stall. For example, a playing
// movie is reported ahead of a desync hold. The last tag covers a lockstep that none of the tests
// explains.
const char *np_gate_lockstep_stall_tag() {
    if (psx_netplay_rb_opening_lockstep()) return "opening_lockstep";
    if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
    if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}

// Holds back only tick 1, and only outside an episode, while the boot gate is closed. The tag is
// written only when holding, so the caller's text otherwise stays, and a null tag is allowed.
bool np_gate_pre_admit_hold(void *, uint32_t sim, uint32_t, const char **tag) {
    const bool hold = sim == 1 && !psx_netplay_rb_active() && psx_netplay_rb_boot_dig0_gate();
    if (hold && tag) *tag = "boot_dig0_wait";
    return hold;
}
