#pragma once
// The rollback episode object: the bookkeeping of one rollback episode for
// the rollback coordinator (phase, epoch, mismatch/load/target ticks, the
// input rows sealed for the replay, which peer rows arrived) and the
// resolved-through tick that outlives episodes. It decides nothing about when
// to roll back. Plain record; all memory is taken at creation. Every function
// accepts a null object and answers the neutral value (0, false, null; the
// light-tip depth 16 and the corrected seat -1). Tick arithmetic is unsigned.
#include <cstdint>

#include "state/kyt/kyt_input_row.h"

struct VLoxRbConfig {
    uint32_t local_seat;
    uint32_t input_delay;          // kept, never read
    uint32_t ring_ticks;           // 0 or above 128: 128
    uint32_t seat_count;           // 0: 2; above 8: 8
    uint32_t tip_runway;           // above 32: 32
    uint32_t tip_seal_slack;       // 0xFFFFFFFF: none; above 8: 8; 0: 2 with a runway
    uint32_t light_tip_max_depth;  // 0: 16; above 32: 32
};

// Slot order is fixed; the object calls only get_input_row and keeps the
// others for its host.
struct VLoxRbCallbacks {
    void *user;                                                                    // 0
    int (*save_state)(void *user, uint32_t tick);                                  // 1
    int (*load_state)(void *user, uint32_t tick);                                  // 2, required
    int (*advance_sim)(void *user);                                                // 3, required
    uint32_t (*state_digest)(void *user);                                          // 4
    bool (*hash_confirm_through)(void *user, uint32_t tick);                       // 5
    bool (*get_input_row)(void *user, int seat, uint32_t tick, KytInputRow *out);  // 6, required
    void *reserved7[5];                                                            // 7-11, never filled
    bool (*hash_confirm_promote)(void *user);                                      // 12
    void *reserved13;                                                              // 13
};

enum VLoxRbPhase : uint32_t {
    VLOX_RB_LIVE = 0,
    VLOX_RB_SEAL = 1,
    VLOX_RB_BASELINE = 2,
    VLOX_RB_REPLAY = 3,
    VLOX_RB_VERIFY = 4,
    VLOX_RB_COMMIT = 5,  // tip hold
    VLOX_RB_ABORT = 6,
    VLOX_RB_ABORTED = 7,  // set by the coordinator just before it resets the object
};

struct VLoxRbEpisode {
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_seat;
    uint8_t origin;      // 1 when begun locally
    uint8_t from_peer;   // 1 when begun from a peer's notice
    uint8_t corr_flags;  // bit 0: light tip recommended
    uint8_t spare;
};

constexpr int kVLoxRbSeatColumns = 8;
constexpr uint32_t kVLoxRbMarkedTicks = 64;

struct VLoxRb {
    VLoxRbConfig config;
    VLoxRbCallbacks callbacks;
    uint32_t phase;
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_seat;
    uint8_t origin;
    uint8_t from_peer;
    uint8_t corr_flags;
    uint8_t spare;
    KytInputRow *rows;  // ring ticks x 8: seat s at tick t is [(t - base) * 8 + s]
    uint32_t seal_span;
    uint32_t seal_base;
    uint8_t sealed;
    uint64_t peer_marks[kVLoxRbSeatColumns];  // bit i: row base + i is settled
    uint32_t resolved_through;
};

// Null for a null argument, a missing required slot (2, 3, 6), a local seat
// not below the seat count, or a failed allocation.
VLoxRb *vlox_rb_create(const VLoxRbConfig *config, const VLoxRbCallbacks *callbacks);
void vlox_rb_destroy(VLoxRb *rb);
// Back to live play; the row table and the resolved-through tick are kept.
void vlox_rb_session_reset(VLoxRb *rb);

uint32_t vlox_rb_get_phase(const VLoxRb *rb);
uint32_t vlox_rb_get_tip_runway(const VLoxRb *rb);
uint32_t vlox_rb_get_tip_seal_slack(const VLoxRb *rb);
uint32_t vlox_rb_get_light_tip_max_depth(const VLoxRb *rb);
uint32_t vlox_rb_get_epoch_id(const VLoxRb *rb);
uint32_t vlox_rb_get_mismatch_tick(const VLoxRb *rb);
uint32_t vlox_rb_get_load_tick(const VLoxRb *rb);
uint32_t vlox_rb_get_target_tick(const VLoxRb *rb);
int32_t vlox_rb_get_corrected_slot(const VLoxRb *rb);
bool vlox_rb_is_from_peer_notify(const VLoxRb *rb);
uint8_t vlox_rb_get_corr_flags(const VLoxRb *rb);
bool vlox_rb_recommend_light_tip(const VLoxRb *rb);
bool vlox_rb_inputs_sealed(const VLoxRb *rb);
uint32_t vlox_rb_get_seal_span(const VLoxRb *rb);
uint32_t vlox_rb_get_seal_base_tick(const VLoxRb *rb);
uint32_t vlox_rb_resolved_through(const VLoxRb *rb);
bool vlox_rb_is_active(const VLoxRb *rb);
bool vlox_rb_is_resimulating(const VLoxRb *rb);
bool vlox_rb_is_tip_holding(const VLoxRb *rb);

// Takes the episode record; computes the light-tip recommendation for a local
// episode; unseals; phase 1.
void vlox_rb_begin_episode(VLoxRb *rb, const VLoxRbEpisode *episode);
// Any value; 6 and 7 raise the resolved-through tick to the target.
void vlox_rb_set_phase(VLoxRb *rb, uint32_t phase);
void vlox_rb_on_post_diverge(VLoxRb *rb);
// Phase 4 with inputs sealed: resolved-through raised to the target, phase 5.
bool vlox_rb_enter_tip_hold(VLoxRb *rb);
// max(mismatch, sim) plus the seal slack when that does not wrap.
uint32_t vlox_rb_suggest_target(const VLoxRb *rb, uint32_t mismatch_tick, uint32_t sim_tick);
bool vlox_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved_through, uint32_t max_depth);

// Seals first..last (cut to the ring) and returns the real target; returns
// first and changes nothing when last < first.
uint32_t vlox_rb_seal_inputs(VLoxRb *rb, uint32_t first, uint32_t last);
bool vlox_rb_can_extend_target(const VLoxRb *rb, uint32_t tick);
// Grows the span to tick (at most min(ring ticks, 64) from the base); phase 4 becomes 3.
bool vlox_rb_extend_target(VLoxRb *rb, uint32_t tick);
// Asks the host again for one seat's rows of first..last within the span.
bool vlox_rb_resign_slot_range(VLoxRb *rb, int seat, uint32_t first, uint32_t last);
bool vlox_rb_tick_in_sealed_span(const VLoxRb *rb, uint32_t tick);
// The stored row's valid byte (and the row); 0 and out untouched when absent.
uint8_t vlox_rb_get_sealed_frame(const VLoxRb *rb, int seat, uint32_t tick, KytInputRow *out);
bool vlox_rb_seat_row_authoritative(const VLoxRb *rb, int seat, uint32_t tick);
bool vlox_rb_peer_seal_rows_complete(const VLoxRb *rb, int seat);
bool vlox_rb_all_peer_seal_rows_complete(const VLoxRb *rb);
bool vlox_rb_export_seal_rows_chunk(const VLoxRb *rb, int seat, uint32_t start, uint32_t max_rows,
                                    KytInputRow *out_rows, uint32_t *out_count);
// Merges a peer's sealed rows of one seat for this episode (same epoch and
// seal base, a target not below ours). Rows for the local seat are refused:
// only this machine speaks for its own seat.
bool vlox_rb_apply_peer_seal_rows(VLoxRb *rb, uint32_t epoch_id, uint32_t seal_base, uint32_t peer_target, int seat,
                                  uint32_t start, const KytInputRow *rows, uint32_t count);

void vlox_rb_set_peer_convergence(VLoxRb *rb, uint32_t tick);
void vlox_rb_demote_resolved_through(VLoxRb *rb, uint32_t tick);
