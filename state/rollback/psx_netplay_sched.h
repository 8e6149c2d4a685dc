#pragma once
// The netplay front's forwarding functions to the admission scheduler and
// the gate callbacks that bind it to the rollback coordinator.
#include <cstdint>

struct VLoxSession;
struct VLoxSessionStats;

// What the front end hands the scheduler at session start (first five
// binding slots).
struct NpSchedBindInput {
    VLoxSession **session;
    int32_t *delay;
    const int32_t *prediction;  // clamped to 2..16 by the front
    const int32_t *local_seat;
    int32_t forced_relay;
};

void np_sched_bind(const NpSchedBindInput *input);
uint32_t np_sched_wire_for_sim(uint32_t sim);
void np_sched_sync_delay_from_session();
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const VLoxSessionStats *stats);
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, int prediction_cap,
                            const char **reason);
void np_sched_note_remote_hit();
void np_sched_post_admit(int invented);
void np_sched_set_admit_stall(const char *text);
const char *np_sched_admit_stall_tag();
void np_sched_note_mispredict(uint32_t age_ticks);
void np_sched_arm_absurd_invent_catchup();
void psx_netplay_timesync_on_episode_boundary();

uint32_t np_gate_now_ms();
uint32_t np_gate_rtt_ms();
bool np_gate_episode_active();
bool np_gate_tip_holding();
bool np_gate_lockstep_no_invent();
const char *np_gate_lockstep_stall_tag();
bool np_gate_media_active();
bool np_gate_desync_hold();
bool np_gate_pre_admit_hold(void *user, uint32_t sim, uint32_t wire, const char **tag);
uint32_t np_gate_episode_count();
uint64_t np_gate_replay_ticks_total();
