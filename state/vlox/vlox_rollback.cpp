// The episode object's life cycle, phases and queries; sealing and peer rows
// are in vlox_rollback_seal.cpp.
#include "state/vlox/vlox_rollback.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxRingTicks = 128;
constexpr uint32_t kMaxRunway = 32;
constexpr uint32_t kMaxSlack = 8;
constexpr uint32_t kDefaultSlack = 2;
constexpr uint32_t kDefaultLightTipDepth = 16;
constexpr uint32_t kMaxLightTipDepth = 32;

// Works on a copy, so the caller's config stays as it was. The getters report these adjusted
// values, not the requested ones.
VLoxRbConfig normalised(VLoxRbConfig c) {
    if (c.ring_ticks == 0 || c.ring_ticks > kMaxRingTicks) c.ring_ticks = kMaxRingTicks;
    if (c.seat_count == 0) c.seat_count = 2;
    if (c.seat_count > kVLoxRbSeatColumns) c.seat_count = kVLoxRbSeatColumns;
    if (c.tip_runway > kMaxRunway) c.tip_runway = kMaxRunway;
    // Must come before the cap, which would otherwise turn the "none" value into 8. A plain 0
    // becomes 2 only when there is a runway.
    if (c.tip_seal_slack == 0xFFFFFFFFu)
        c.tip_seal_slack = 0;  // explicitly none
    else if (c.tip_seal_slack > kMaxSlack)
        c.tip_seal_slack = kMaxSlack;
    else if (c.tip_seal_slack == 0 && c.tip_runway != 0)
        c.tip_seal_slack = kDefaultSlack;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = kDefaultLightTipDepth;
    if (c.light_tip_max_depth > kMaxLightTipDepth) c.light_tip_max_depth = kMaxLightTipDepth;
    return c;
}

// Never lowers the tick, so late or repeated calls with older ticks do no harm.
void raise_resolved(VLoxRb *rb, uint32_t tick) {
    if (rb->resolved_through < tick) rb->resolved_through = tick;
}

}  // namespace

VLoxRb *vlox_rb_create(const VLoxRbConfig *config, const VLoxRbCallbacks *callbacks) {
    if (!config || !callbacks) return nullptr;
    if (!callbacks->load_state || !callbacks->advance_sim || !callbacks->get_input_row) return nullptr;
    const VLoxRbConfig c = normalised(*config);
    // Checked against the adjusted count: a requested count of 0 becomes 2, so local seat 1 is
    // accepted and 2 refused.
    if (c.local_seat >= c.seat_count) return nullptr;
    // Zeroed memory already means live phase, nothing sealed and nothing resolved; the corrected
    // seat needs its own value because 0 is a real seat.
    auto *rb = static_cast<VLoxRb *>(std::calloc(1, sizeof(VLoxRb)));
    if (!rb) return nullptr;
    // Eight columns are taken whatever the seat count, because the row index multiplies by eight.
    // A full ring of 128 ticks holds 1024 rows.
    rb->rows = static_cast<KytInputRow *>(std::calloc(size_t(c.ring_ticks) * kVLoxRbSeatColumns, sizeof(KytInputRow)));
    if (!rb->rows) {
        std::free(rb);
        return nullptr;
    }
    rb->config = c;
    rb->callbacks = *callbacks;
    rb->corrected_seat = -1;
    return rb;
}

void vlox_rb_destroy(VLoxRb *rb) {
    if (!rb) return;
    std::free(rb->rows);
    std::free(rb);
}

// Clears field by field because the config, the callbacks and the owned row pointer must survive;
// wiping the whole record would lose the table.
void vlox_rb_session_reset(VLoxRb *rb) {
    if (!rb) return;
    rb->phase = VLOX_RB_LIVE;
    rb->epoch_id = rb->mismatch_tick = rb->load_tick = rb->target_tick = 0;
    rb->corrected_seat = -1;
    rb->origin = rb->from_peer = rb->corr_flags = rb->spare = 0;
    rb->seal_span = rb->seal_base = 0;
    rb->sealed = 0;
    std::memset(rb->peer_marks, 0, sizeof rb->peer_marks);
}

uint32_t vlox_rb_get_phase(const VLoxRb *rb) { return rb ? rb->phase : 0; }
uint32_t vlox_rb_get_tip_runway(const VLoxRb *rb) { return rb ? rb->config.tip_runway : 0; }
uint32_t vlox_rb_get_tip_seal_slack(const VLoxRb *rb) { return rb ? rb->config.tip_seal_slack : 0; }
uint32_t vlox_rb_get_light_tip_max_depth(const VLoxRb *rb) {
    return rb ? rb->config.light_tip_max_depth : kDefaultLightTipDepth;
}
uint32_t vlox_rb_get_epoch_id(const VLoxRb *rb) { return rb ? rb->epoch_id : 0; }
uint32_t vlox_rb_get_mismatch_tick(const VLoxRb *rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t vlox_rb_get_load_tick(const VLoxRb *rb) { return rb ? rb->load_tick : 0; }
uint32_t vlox_rb_get_target_tick(const VLoxRb *rb) { return rb ? rb->target_tick : 0; }
int32_t vlox_rb_get_corrected_slot(const VLoxRb *rb) { return rb ? rb->corrected_seat : -1; }
bool vlox_rb_is_from_peer_notify(const VLoxRb *rb) { return rb && rb->from_peer; }
uint8_t vlox_rb_get_corr_flags(const VLoxRb *rb) { return rb ? rb->corr_flags : 0; }
bool vlox_rb_recommend_light_tip(const VLoxRb *rb) { return rb && (rb->corr_flags & 1); }
bool vlox_rb_inputs_sealed(const VLoxRb *rb) { return rb && rb->sealed; }
uint32_t vlox_rb_get_seal_span(const VLoxRb *rb) { return rb ? rb->seal_span : 0; }
uint32_t vlox_rb_get_seal_base_tick(const VLoxRb *rb) { return rb ? rb->seal_base : 0; }
uint32_t vlox_rb_resolved_through(const VLoxRb *rb) { return rb ? rb->resolved_through : 0; }
bool vlox_rb_is_active(const VLoxRb *rb) { return rb && rb->phase != VLOX_RB_LIVE; }
// Sealing, tip hold and the two abort phases count as active but not as resimulating.
bool vlox_rb_is_resimulating(const VLoxRb *rb) {
    return rb && (rb->phase == VLOX_RB_BASELINE || rb->phase == VLOX_RB_REPLAY || rb->phase == VLOX_RB_VERIFY);
}
bool vlox_rb_is_tip_holding(const VLoxRb *rb) { return rb && rb->phase == VLOX_RB_COMMIT; }

bool vlox_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved_through, uint32_t max_depth) {
    // The order test comes first so that the unsigned subtraction cannot wrap. At a depth of 16,
    // load 100 allows targets 100 to 116.
    if (target < load || target - load > max_depth) return false;
    // A resolved tick of 0 means nothing is resolved yet, so only spans of up to 2 ticks qualify.
    // After that, the load must not reach back before the resolved tick.
    if (resolved_through == 0) return target - load <= 2;
    return load >= resolved_through;
}

void vlox_rb_begin_episode(VLoxRb *rb, const VLoxRbEpisode *e) {
    if (!rb || !e) return;
    rb->epoch_id = e->epoch_id;
    rb->mismatch_tick = e->mismatch_tick;
    rb->load_tick = e->load_tick;
    rb->target_tick = e->target_tick;
    rb->corrected_seat = e->corrected_seat;
    rb->origin = e->origin;
    rb->from_peer = e->from_peer;
    rb->corr_flags = e->corr_flags;
    rb->spare = e->spare;
    // Judged against the resolved tick left by earlier episodes. The bit is added to the flags
    // given, never removed, and a peer's episode keeps its flags as received.
    if (!e->from_peer && vlox_rb_is_light_tip_candidate_ex(e->load_tick, e->target_tick, rb->resolved_through,
                                                           rb->config.light_tip_max_depth))
        rb->corr_flags |= 1;
    rb->sealed = 0;
    rb->seal_span = 0;
    // Marks are relative to a seal base, so old ones would pass off another episode's rows as
    // settled in this one.
    std::memset(rb->peer_marks, 0, sizeof rb->peer_marks);
    rb->phase = VLOX_RB_SEAL;
}

void vlox_rb_set_phase(VLoxRb *rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    // Uses the episode's own target, so an abort must be set before vlox_rb_session_reset, which
    // zeroes it.
    if (phase == VLOX_RB_ABORT || phase == VLOX_RB_ABORTED) raise_resolved(rb, rb->target_tick);
}

void vlox_rb_on_post_diverge(VLoxRb *rb) {
    if (rb) rb->phase = VLOX_RB_VERIFY;
}

// A refusal changes nothing. The caller must have sealed the inputs and reached the verify phase,
// for instance through vlox_rb_on_post_diverge.
bool vlox_rb_enter_tip_hold(VLoxRb *rb) {
    if (!rb || rb->phase != VLOX_RB_VERIFY || !rb->sealed) return false;
    raise_resolved(rb, rb->target_tick);
    rb->phase = VLOX_RB_COMMIT;
    return true;
}

uint32_t vlox_rb_suggest_target(const VLoxRb *rb, uint32_t mismatch_tick, uint32_t sim_tick) {
    const uint32_t m = mismatch_tick > sim_tick ? mismatch_tick : sim_tick;
    if (!rb || rb->config.tip_seal_slack == 0) return m;
    const uint32_t slack = rb->config.tip_seal_slack;
    // Compares by subtracting the slack from the maximum, since adding first could wrap. With
    // slack 2, a mismatch at 100 and sim at 103 give 105, while 0xFFFFFFFE is returned as it is.
    return m > 0xFFFFFFFFu - slack ? m : m + slack;
}

void vlox_rb_set_peer_convergence(VLoxRb *rb, uint32_t tick) {
    if (rb) raise_resolved(rb, tick);
}

// The counterpart of raise_resolved: it only lowers. With 120 resolved, a load at 110 is no
// light-tip candidate; demoted to 110, it can be one again. Demoting to 0 brings back the 2-tick
// rule.
void vlox_rb_demote_resolved_through(VLoxRb *rb, uint32_t tick) {
    if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}
