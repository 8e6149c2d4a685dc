#pragma once
// The rollback admission scheduler: at each admission attempt of a rollback
// netplay tick it decides whether admission goes ahead or waits (a stall
// named by a short tag), and for each missing remote input whether to wait
// or invent it now by hold-last. Around that it paces the local simulation
// when it runs ahead (time sync), rebuilds the input-delay cushion after an
// episode, adapts the input delay from arrival statistics and writes
// diagnostic lines. Module-level state; guest thread only.
#include <cstdint>

struct VLoxSessionStats;
struct VLoxSession;

// 18 pointer-sized slots; any empty slot is skipped.
struct KytSchedBinding {
    VLoxSession **session;                // 0
    int32_t *delay;                       // 1: the input delay D (the delay sync writes it)
    const int32_t *prediction;            // 2: the prediction window P'
    const int32_t *local_seat;            // 3
    intptr_t forced_relay;                // 4
    const int32_t *delay_floor;           // 5: rollback delay-floor flag
    void *user;                           // 6
    uint32_t (*now_ms)();                 // 7
    uint32_t (*rtt_ms)();                 // 8
    bool (*episode_active)();             // 9
    bool (*tip_holding)();                // 10
    bool (*lockstep_no_invent)();         // 11
    const char *(*lockstep_stall_tag)();  // 12
    bool (*media_active)();               // 13
    bool (*desync_hold)();                // 14
    bool (*pre_admit_hold)(void *user, uint32_t sim, uint32_t wire, const char **tag);  // 15
    uint32_t (*episode_count)();                                                        // 16
    uint64_t (*replay_ticks_total)();                                                   // 17
};
static_assert(sizeof(KytSchedBinding) == 18 * sizeof(void *), "18 slots");

// Resets the session state, then copies the binding (null clears it).
const KytSchedBinding *kyt_sched_bind(const KytSchedBinding *binding);
void kyt_sched_reset_session();
uint32_t kyt_sched_wire_for_sim(uint32_t sim);
bool kyt_sched_real_delay_enabled();
void kyt_sched_sync_delay_from_session();
// 1 stalls this admission attempt (the tag says why); a null stats pointer 0.
int kyt_sched_pre_admit(uint32_t sim, uint32_t wire, const VLoxSessionStats *stats);
// 1 stalls, 0 invents the seat's input now; *reason gets a static text. A
// null stats pointer 1.
int kyt_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, int prediction_cap,
                             const char **reason);
void kyt_sched_note_remote_hit();
void kyt_sched_post_admit(int invented);
void kyt_sched_set_admit_stall(const char *text);
const char *kyt_sched_admit_stall_tag();
void kyt_sched_note_mispredict(uint32_t age_ticks);
void kyt_sched_note_episode_boundary();
void kyt_sched_arm_absurd_invent_catchup();
uint64_t kyt_mono_ms();
// The per-seat invent grace: 1 waits, 0 invents.
int np_invent_grace_stall_ex(int seat, uint32_t wire, uint32_t cap_ms, int count_expiries);
