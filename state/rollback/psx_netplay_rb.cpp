// The rollback coordinator's binding, life cycle, host callbacks, common
// abort and queries.
#include "state/rollback/psx_netplay_rb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "devices/pads/psx_net_pad.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "platform/host_clock.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/blob/machine_blob.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// The coordinator's whole state, one record per concern. The units reach
// their records through the accessors; only the life cycle here handles the
// whole.
struct PsxRbState {
    // The slots and the bound flag in here are the only values that reset_state carries over.
    RbBinding bind;
    RbEpisode episode;
    RbPending pending;
    RbRing ring;
    RbPin pin;
    RbHandshake handshake;
    RbKeyframe keyframe;
    RbStash stash;
    RbFollowNack nack;
    RbAborts aborts;
    RbCommits commits;
    RbAgreement agreed;
    RbTipHold tip_hold;
    RbTipExtend tip_extend;
    RbOwnership ownership;
    RbFmv fmv;
    RbMediaCrcRing media_crc;
    RbHeal heal;
    RbPlatform platform;
    RbResim resim;
    RbBootGate boot_gate;
    RbStats stats;
    RbLogLimits logs;
};

PsxRbState s_state;

}  // namespace

// The accessors return references into one static record. A reference stays usable across
// reset_state, but the values behind it change.
RbBinding &rb_binding() { return s_state.bind; }
RbEpisode &rb_episode() { return s_state.episode; }
RbPending &rb_pending() { return s_state.pending; }
RbRing &rb_ring() { return s_state.ring; }
RbPin &rb_pin() { return s_state.pin; }
RbHandshake &rb_handshake() { return s_state.handshake; }
RbKeyframe &rb_keyframe() { return s_state.keyframe; }
RbStash &rb_stash() { return s_state.stash; }
RbFollowNack &rb_nack() { return s_state.nack; }
RbAborts &rb_aborts() { return s_state.aborts; }
RbCommits &rb_commits() { return s_state.commits; }
RbAgreement &rb_agreed() { return s_state.agreed; }
RbTipHold &rb_tip_hold() { return s_state.tip_hold; }
RbTipExtend &rb_tip_extend() { return s_state.tip_extend; }
RbOwnership &rb_ownership() { return s_state.ownership; }
RbFmv &rb_fmv() { return s_state.fmv; }
RbMediaCrcRing &rb_media_crc() { return s_state.media_crc; }
RbHeal &rb_heal() { return s_state.heal; }
RbPlatform &rb_platform() { return s_state.platform; }
RbResim &rb_resim() { return s_state.resim; }
RbBootGate &rb_boot_gate() { return s_state.boot_gate; }
RbStats &rb_stats() { return s_state.stats; }
RbLogLimits &rb_logs() { return s_state.logs; }

// The switch's number (its row: digits only, within its range), else
// `fallback`.
uint32_t rb_decimal_setting(PsxEnv id, uint32_t fallback) {
    // The fallback is put in first and is what comes back when psx_env_number writes nothing.
    int64_t n = fallback;
    psx_env_number(id, &n);
    return uint32_t(n);
}

namespace {

struct Settings {
    int read;
    uint32_t interval, dense, fmv_interval;
    bool media_kf;
} s_settings;

// Reads the switches once, on the first use of any accessor below, and then serves the cached
// values until rb_forget_settings clears the read mark.
void read_settings() {
    if (s_settings.read) return;
    s_settings.read = 1;
    s_settings.interval = uint32_t(psx_env_int(PsxEnv::PSX_NET_SNAP_INTERVAL));
    s_settings.dense = uint32_t(psx_env_int(PsxEnv::PSX_NET_SNAP_DENSE));
    s_settings.media_kf = psx_env_flag(PsxEnv::PSX_NET_FMV_MEDIA_KF);
    const bool fmv = psx_env_is_set(PsxEnv::PSX_NET_FMV_SNAP_INTERVAL);
    // An explicit interval wins. Without one, media keyframes choose 2 and their absence 4.
    s_settings.fmv_interval = fmv                   ? uint32_t(psx_env_int(PsxEnv::PSX_NET_FMV_SNAP_INTERVAL))
                              : s_settings.media_kf ? 2
                                                    : 4;
}

// Returns 0 when the ring took the snapshot and -1 otherwise. A zero BIOS id or entry PC counts as
// not ready, and a resume PC of 0 means there is no point to restart from, so nothing is saved.
int host_save_state(void *, uint32_t tick) {
    const RbBinding &bind = rb_binding();
    CPUState *cpu = rb_cpu();
    if (!bind.bound || !cpu || !bind.snaps || !bind.slots.bios_id || !bind.slots.entry_pc) return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    return pc && rb_ring_save(cpu, tick, pc) ? 0 : -1;
}

// Only records the request. The machine still holds its old state when this returns 0, and
// psx_netplay_rb_load_pending reports the load until load_valid is cleared.
int host_load_state(void *, uint32_t tick) {
    RbPending &pending = rb_pending();
    pending.load_tick = tick;
    pending.load_valid = 1;
    return 0;
}

// Reports success without running a tick, so the guest does not advance inside this callback.
int host_advance_sim(void *) { return 0; }

// A digest of 0 also stands for having no bound CPU.
uint32_t host_state_digest(void *) {
    CPUState *cpu = rb_cpu();
    return rb_binding().bound && cpu ? netplay_core_digest(cpu) : 0;
}

bool host_hash_confirm_through(void *, uint32_t tick) {
    const RbBinding &bind = rb_binding();
    return bind.slots.hash_confirm && kyt_hc_confirm_through(bind.slots.hash_confirm, tick);
}

// Unlike in the callbacks above, the pointer is read here as the address of a uint32_t tick; null
// is refused.
bool host_hash_confirm_promote(void *tick) {
    const RbBinding &bind = rb_binding();
    if (!tick || !bind.slots.hash_confirm) return false;
    return kyt_hc_confirm_through(bind.slots.hash_confirm, *static_cast<uint32_t *>(tick));
}

// The wire's input when it carries a pad (promoted into the history), else
// the history's row, else an idle invention. This machine's own input of a
// tick not sampled yet (an episode's target beyond the local inputs, on a
// follower behind its beginner) is sampled now: the player's pad as it is
// goes into the episode and out on the wire alike. Invented idle, it was
// sealed for the replay while the wire later carried the real one, and the
// beginner's replay of those rows parted from the follower's.
bool host_get_input_row(void *, int seat, uint32_t tick, KytInputRow *out) {
    const PsxNetplayRbBinding &b = rb_binding().slots;
    KytInputHistory *h = b.history;
    if (!h || !out) return false;
    if (rb_promote_wire_row(seat, tick, out)) return true;
    // The session counts in wire ticks, so the simulation tick is converted before sampling. The
    // row is then fetched through the same promotion as above, and if either step fails the
    // history is asked next.
    if (b.local_seat && seat == *b.local_seat &&
        vlox_session_prepare_local_through(rb_session(), np_sched_wire_for_sim(tick)) &&
        rb_promote_wire_row(seat, tick, out))
        return true;
    if (kyt_ih_get(h, seat, tick, out)) return true;
    return kyt_ih_invent_idle(h, seat, tick, out);
}

VLoxRbConfig episode_config() {
    const PsxNetplayRbBinding &b = rb_binding().slots;
    VLoxRbConfig c{};
    // A missing, zero or negative seat becomes seat 0.
    c.local_seat = b.local_seat && *b.local_seat > 0 ? uint32_t(*b.local_seat) : 0;
    // Without a slot the delay is 2; a negative delay in the slot becomes 0.
    c.input_delay = b.input_delay ? uint32_t(*b.input_delay < 0 ? 0 : *b.input_delay) : 2;
    c.ring_ticks = 0;
    const int32_t seats = b.seat_count ? *b.seat_count : 2;
    // The count is held between 2 and 8, so 1 becomes 2 and 12 becomes 8. Without a slot it is 2.
    c.seat_count = uint32_t(seats < 2 ? 2 : seats > 8 ? 8 : seats);
    c.tip_runway = 24;
    c.tip_seal_slack = 0;
    c.light_tip_max_depth = 24;
    return c;
}

VLoxRbCallbacks episode_callbacks() {
    VLoxRbCallbacks cb{};
    cb.save_state = host_save_state;
    cb.load_state = host_load_state;
    cb.advance_sim = host_advance_sim;
    cb.state_digest = host_state_digest;
    cb.hash_confirm_through = host_hash_confirm_through;
    cb.get_input_row = host_get_input_row;
    cb.hash_confirm_promote = host_hash_confirm_promote;
    return cb;
}

// Everything but the binding back to its starting value.
void reset_state() {
    // Only the slots and the bound flag are saved. The rb and snaps handles are lost in the
    // assignment below, so both must be destroyed before this runs, as psx_netplay_rb_shutdown
    // does.
    const PsxNetplayRbBinding slots = s_state.bind.slots;
    const int bound = s_state.bind.bound;
    s_state = PsxRbState{};
    s_state.bind.slots = slots;
    s_state.bind.bound = bound;
    // These start at -1 to keep "none yet" apart from a recorded value of 0.
    s_state.episode.last_begin_mismatch = -1;
    s_state.aborts.peer_last_epoch = -1;
    s_state.aborts.ended_answer_epoch = -1;
    s_state.commits.last_epoch = -1;
    s_state.commits.peer_epoch = -1;
    // Class 1 is the default for an abort message, and abort_episode returns to it after each use.
    s_state.aborts.wire_class = 1;
}

}  // namespace

// Turns the wire's input for a simulation tick into a confirmed history row. On any failure it
// returns false and leaves out untouched, so host_get_input_row can go on to its next source.
bool rb_promote_wire_row(int seat, uint32_t tick, KytInputRow *out) {
    const RbBinding &bind = rb_binding();
    KytInputHistory *h = bind.slots.history;
    VLoxSession *session = rb_session();
    if (!h || !out || !session || seat < 0) return false;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    VLoxInputFrame f{};
    // The session has separate queries for this machine's own input and for a peer's, so the seat
    // decides which one is asked.
    const bool local = bind.slots.local_seat && seat == *bind.slots.local_seat;
    const int got = local ? vlox_session_peek_input(session, seat, wire, &f)
                          : vlox_session_peek_remote_input(session, seat, wire, &f);
    // A frame needs at least 8 bytes to count as carrying a pad, of which bytes 0 to 6 are read.
    if (!got || f.length <= 7) return false;
    // The buttons arrive low byte first: 0xFE followed by 0xFF gives 0xFFFE.
    const PsxNetPad pad{uint16_t(f.data[0] | f.data[1] << 8), f.data[2], f.data[3], f.data[4], f.data[5], f.data[6], 1};
    KytInputRow row{};
    netplay_ih_pad_to_frame(&pad, tick, 0, &row);
    // The history must accept the row before the caller sees it, so a returned row is one the
    // history has taken.
    if (!kyt_ih_promote(h, seat, &row)) return false;
    *out = row;
    return true;
}

// In these accessors the comma operator runs read_settings first, then yields the cached field.
uint32_t rb_snap_interval() { return read_settings(), s_settings.interval; }
uint32_t rb_snap_dense() { return read_settings(), s_settings.dense; }
bool rb_fmv_media_kf() { return read_settings(), s_settings.media_kf; }
uint32_t rb_fmv_media_snap_interval() { return read_settings(), s_settings.fmv_interval; }
// Clearing the record also clears its read mark, so the next accessor reads the four switches
// again.
void rb_forget_settings() {
    s_settings = Settings{};
    psx_env_forget({PsxEnv::PSX_NET_SNAP_INTERVAL, PsxEnv::PSX_NET_SNAP_DENSE, PsxEnv::PSX_NET_FMV_MEDIA_KF,
                    PsxEnv::PSX_NET_FMV_SNAP_INTERVAL});
}

// The slot holds the address of the owner's session pointer, so each call sees its current value.
// Null means unbound, no slot or no session, and callers test for it.
VLoxSession *rb_session() {
    const RbBinding &bind = rb_binding();
    return bind.bound && bind.slots.session ? *bind.slots.session : nullptr;
}
CPUState *rb_cpu() {
    const RbBinding &bind = rb_binding();
    return bind.bound && bind.slots.cpu ? *bind.slots.cpu : nullptr;
}
uint32_t rb_sim_tick() { return vlox_session_sim_tick(rb_session()); }
uint64_t rb_now_ms() { return psx_host_mono_ms(); }

void rb_log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Remembers just the latest value of each kind: 5, 5, 7, 5 gives true, false, true, true. The bit
// in once_set tells a stored 0 from nothing stored. The kind is a shift count, so it must stay
// below 32.
bool rb_once(RbOnce kind, uint32_t value) {
    RbLogLimits &logs = rb_logs();
    const int k = int(kind);
    const uint32_t bit = 1u << k;
    if ((logs.once_set & bit) && logs.once_value[k] == value) return false;
    logs.once_set |= bit;
    logs.once_value[k] = value;
    return true;
}

// Class 2 waits 48 ticks and class 3 waits 90. A class beyond the table gets 24, as class 1 does;
// the range test keeps the index inside the array.
uint32_t rb_abort_cooldown(uint32_t abort_class) {
    static const uint32_t ticks[] = {0, 24, 48, 90};
    return abort_class <= 3 ? ticks[abort_class] : 24;
}

// The low three bits carry the seat and the rest a running count, so two seats cannot produce the
// same id from equal counts. Count 5 on seat 2 gives 42. Each call uses up a number.
uint32_t rb_next_epoch_id() {
    const RbBinding &bind = rb_binding();
    const uint32_t seat = bind.slots.local_seat ? uint32_t(*bind.slots.local_seat) : 0;
    return (++rb_episode().epoch << 3) | (seat & 7);
}

// The pointer is cleared after the release because psx_netplay_rb_shutdown comes here twice, once
// through the cold reset. The second call then cannot release the same buffer again.
void rb_free_pin() {
    RbPin &pin = rb_pin();
    snap_pool_release(pin.data);
    pin.data = nullptr;
    pin.valid = 0;
    pin.tick = 0;
    pin.size = 0;
}

// Copies the slots, not what they point to, so the pointed-to variables must outlive the binding.
// Null unbinds. Neither case creates or destroys the ring or the rollback session.
void psx_netplay_rb_bind(const PsxNetplayRbBinding *binding) {
    RbBinding &bind = rb_binding();
    if (binding) {
        bind.slots = *binding;
        bind.bound = 1;
    } else {
        bind.slots = PsxNetplayRbBinding{};
        bind.bound = 0;
    }
}

// Builds a fresh snapshot ring and rollback session for the current binding. It returns nothing,
// so a failure shows only in the log and in the handles left null.
void psx_netplay_rb_start() {
    RbBinding &bind = rb_binding();
    RbRing &ring = rb_ring();
    // Starting twice must not leak the earlier ring and session. The binding survives the
    // shutdown, so the test below still sees it.
    psx_netplay_rb_shutdown();
    if (!bind.bound || !rb_session()) return;
    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    // The ring comes before the rollback session because host_save_state fails without it.
    bind.snaps = kyt_snap_ring_create(kRbSnapRingEntries);
    ring.tip_dense_head = ring.tip_dense_n = 0;
    // Without a ring there is nothing to roll back to, so VRAM tracking is switched off again and
    // no session is created.
    if (!bind.snaps) {
        rb_log("psxtovrel: rb snap ring create FAILED — rewind disabled");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    const VLoxRbConfig config = episode_config();
    const VLoxRbCallbacks callbacks = episode_callbacks();
    bind.rb = vlox_rb_create(&config, &callbacks);
    if (!bind.rb) {
        rb_log("psxtovrel: rb session create FAILED");
        // The ring is given back and its pointer cleared, so the later shutdown does not destroy
        // it a second time.
        kyt_snap_ring_destroy(bind.snaps);
        bind.snaps = nullptr;
        return;
    }
    rb_log("psxtovrel: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u", kyt_snap_ring_depth(bind.snaps),
           rb_snap_interval(), rb_snap_dense());
}

void psx_netplay_rb_reserve_snapshots() {
    // Reserves only once psx_netplay_rb_start has made a ring. The spare buffers come on top of
    // one for each ring entry.
    if (rb_binding().snaps) snap_pool_reserve(kRbSnapRingEntries + kRbPoolSpare, boot_state_raw_bytes());
}

// Clears what a run has gathered while the binding, the ring and the rollback session stay in
// place. The episode, abort and commit records are not touched here; during a shutdown reset_state
// clears them afterwards.
void psx_netplay_rb_cold_reset() {
    RbRing &ring = rb_ring();
    RbStash &stash = rb_stash();
    RbStats &stats = rb_stats();
    RbFmv &fmv = rb_fmv();
    ring.tip_dense_head = ring.tip_dense_n = 0;
    // This may still drop an open keyframe probe on the session, so it needs the binding intact.
    clear_episode_wire_state();
    rb_free_pin();
    rb_boot_gate() = RbBootGate{};
    rb_nack() = RbFollowNack{};
    for (RbBaselineStash &st : stash.baselines) st = RbBaselineStash{};
    stash.baselines_logged = 0;
    stats.replay_ticks = stats.replay_ticks_total = 0;
    rb_pending() = RbPending{};
    fmv.was_in_fmv = 0;
    fmv.settle_until = fmv.lockstep_until = 0;
    fmv.lockstep_released = 0;
    fmv.media_end_sim = fmv.media_lo = fmv.media_hi = fmv.dense_through = fmv.core_match_streak = 0;
    fmv.end_primes = 0;
    fmv.media_sample_valid = fmv.media_sample = 0;
    fmv.media_sample_tick = fmv.media_start_noted = fmv.media_end_noted = 0;
    fmv.unmatched_desync = 0;
    fmv.unmatched_desync_arm_sim = 0;
    rb_heal() = RbHeal{};
    rb_platform() = RbPlatform{};
    ring.last_good_bb_pc = 0;
}

// Safe to repeat in order only: the handles are destroyed and cleared first, then the run's state,
// and the whole record is reset last, since that assignment would otherwise lose the pointers
// still to be freed.
int psx_netplay_rb_shutdown() {
    RbBinding &bind = rb_binding();
    vlox_rb_destroy(bind.rb);
    bind.rb = nullptr;
    kyt_snap_ring_destroy(bind.snaps);
    bind.snaps = nullptr;
    psx_irq_clear_resume_latches();
    psx_netplay_rb_cold_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    rb_free_pin();
    reset_state();
    return 0;
}

// Ends the handshake and keyframe exchange of an episode. Both an abort and a cold reset come
// through here.
void clear_episode_wire_state() {
    RbHandshake &handshake = rb_handshake();
    RbKeyframe &keyframe = rb_keyframe();
    // A keyframe probe this episode left open would keep the session busy
    // (no inputs sent) on both sides; a transfer under way runs to its end.
    if (keyframe.episode && !keyframe.sending) vlox_session_state_probe_drop(rb_session(), kRbKeyframeKind);
    keyframe = RbKeyframe{};
    // The logged mark is carried across the wipe, so the end of an episode does not rearm it.
    const int export_logged = handshake.seal_export_logged;
    handshake = RbHandshake{};
    handshake.seal_export_logged = export_logged;
}

// The session call takes the kind near the end, after the seat; this wrapper puts it first and
// narrows it to a byte.
int rb_send_sync(VLoxSession *session, RbSync kind, uint32_t epoch, uint32_t a, uint32_t b, int32_t c, uint8_t seat,
                 uint8_t flags) {
    return vlox_session_send_rb_sync(session, epoch, a, b, c, seat, uint8_t(kind), flags);
}

// Abandons the current episode and tells the peer if the abort began here. The order matters: the
// epoch, phase and load tick are read from the rollback session, so it is reset only at the very
// end. With no active episode the message and the session reset are skipped, but the local fields
// are still cleared.
void abort_episode(const char *reason) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbAborts &aborts = rb_aborts();
    RbOwnership &ownership = rb_ownership();
    rb_log("psxtovrel: rb episode ABORT — %s", reason ? reason : "");
    VLoxSession *session = rb_session();
    // Remembers the last eight aborted epochs that this side began; a ninth overwrites the first.
    // Episodes opened by a peer's notice are left out.
    if (vlox_rb_is_active(bind.rb) && !vlox_rb_is_from_peer_notify(bind.rb)) {
        aborts.aborted_own[aborts.aborted_own_next] = vlox_rb_get_epoch_id(bind.rb);
        aborts.aborted_own_next = (aborts.aborted_own_next + 1) % 8;
    }
    // An abort that came from the peer is not echoed back. Otherwise the message goes out three
    // times, so losing one copy does not hide the abort. It must be sent before the class and
    // realign tick are reset below.
    if (vlox_rb_is_active(bind.rb) && session && !aborts.from_peer)
        for (int i = 0; i < 3; i++)
            rb_send_sync(session, RbSync::abort, vlox_rb_get_epoch_id(bind.rb), aborts.wire_class,
                         aborts.wire_realign_tick, 0, 0, 0);
    aborts.wire_class = 1;
    aborts.wire_realign_tick = 0;
    // The episode's snapshot was loaded and no replay tick ran: the machine
    // holds the load tick's state. The tick after it runs next, and the
    // frames since run again on their inputs, as after a live realign. Left
    // at the live tick, the machine ran the loaded state as that tick (the
    // baseline exchange given up after its peer left the episode, a
    // tie-break lost after the load).
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    // This has to run before snap_applied is cleared further down and before the phase becomes
    // aborted. With load tick 100, the simulation continues at 101.
    if (episode.snap_applied && session && (phase == VLOX_RB_SEAL || phase == VLOX_RB_BASELINE)) {
        const uint32_t load = vlox_rb_get_load_tick(bind.rb);
        if (rb_sim_tick() != load + 1)
            rb_log("psxtovrel: rb abort after the load of %u \u2192 sim=%u (was %u)", load, load + 1, rb_sim_tick());
        vlox_session_set_sim_tick(session, load + 1);
    }
    psx_netplay_timesync_on_episode_boundary();
    // A queued live realign uses the same load fields for its own request, so they are cleared
    // only when none is waiting.
    if (!pending.live_realign) {
        pending.load_valid = 0;
        pending.load_tick = 0;
    }
    // A pending resume stays: a snapshot was loaded and the guest must
    // restart at its pc once no episode holds it. Dropped, the guest ran on
    // from where it stood before the load with the loaded registers (a live
    // realign applied while a followed episode still sealed, then that
    // episode's seal timeout, sent the guest to an address in its stack).
    episode.empty_span_verify_pending = episode.snap_applied = episode.needs_advance = episode.baseline_matched = 0;
    rb_stats().episode_cpu_t0_us = 0;
    rb_heal().kf = 0;
    rb_clear_tip_hold_fields();
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    ownership.skip_snap = 0;
    episode.replay_catchup_cap = 0;
    ownership.chain_hops = ownership.chain_origin_tip = 0;
    rb_agreed().peer_ahead_light_episode = 0;
    // The session is still active up to this point. Marking it aborted and then resetting it makes
    // psx_netplay_rb_active report the end of the episode.
    if (vlox_rb_is_active(bind.rb)) {
        vlox_rb_set_phase(bind.rb, VLOX_RB_ABORTED);
        vlox_rb_session_reset(bind.rb);
    }
}

int psx_netplay_rb_active() {
    const RbBinding &bind = rb_binding();
    return bind.rb && vlox_rb_is_active(bind.rb);
}
int psx_netplay_rb_is_resimulating() {
    const RbBinding &bind = rb_binding();
    return bind.rb && vlox_rb_is_resimulating(bind.rb);
}
// Gives 0 when no episode is active, so the result alone does not tell a target of 0 from none.
uint32_t psx_netplay_rb_episode_target() {
    return psx_netplay_rb_active() ? vlox_rb_get_target_tick(rb_binding().rb) : 0;
}
uint32_t psx_netplay_rb_phase() { return vlox_rb_get_phase(rb_binding().rb); }
uint32_t psx_netplay_rb_episode_count() { return rb_episode().count; }
// Reading uses the count up: the next call reports only ticks added since. The running total is a
// separate field and is left alone.
uint64_t psx_netplay_rb_take_replay_ticks() {
    RbStats &stats = rb_stats();
    const uint64_t n = stats.replay_ticks;
    stats.replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return rb_stats().replay_ticks_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return rb_stats().rtt_ema_ms; }
// True while a snapshot load, a guest restart or a live realign is outstanding.
int psx_netplay_rb_load_pending() {
    const RbPending &pending = rb_pending();
    return pending.load_valid || pending.resume_valid || pending.live_realign;
}
// True only when the restart is all that remains: the load is done, no realign waits and no
// episode holds the machine.
int psx_netplay_rb_live_resume_pending() {
    const RbPending &pending = rb_pending();
    return pending.resume_valid && !pending.load_valid && !pending.live_realign && !psx_netplay_rb_active();
}
// A realign counts as queued only while its load is still to be done.
int psx_netplay_rb_live_realign_queued() {
    const RbPending &pending = rb_pending();
    return pending.live_realign && pending.load_valid;
}
int psx_netplay_rb_episode_state_loaded() { return psx_netplay_rb_active() && rb_episode().snap_applied; }
// The cooldown ends on its tick: with a limit of 124, tick 123 is suppressed and 124 is not.
// Without a session there is no tick to compare, so any nonzero limit suppresses.
int psx_netplay_rb_rewind_suppressed() {
    const RbAborts &aborts = rb_aborts();
    VLoxSession *s = rb_session();
    if (!s) return aborts.rewind_cooldown_until != 0;
    return vlox_session_sim_tick(s) < aborts.rewind_cooldown_until;
}
// Returns early when no cooldown runs, which keeps the log quiet and leaves a requested promote
// sweep standing. Ending a running cooldown cancels that sweep.
void psx_netplay_rb_end_rewind_cooldown(const char *why) {
    RbAborts &aborts = rb_aborts();
    if (!aborts.rewind_cooldown_until) return;
    aborts.rewind_cooldown_until = 0;
    aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", why);
}
// Hands the request over once; a second call gets 0 until it is set again.
int psx_netplay_rb_take_promote_sweep() {
    RbAborts &aborts = rb_aborts();
    const int v = aborts.promote_sweep;
    aborts.promote_sweep = 0;
    return v;
}
int psx_netplay_rb_tip_holding() {
    const RbBinding &bind = rb_binding();
    return bind.rb && vlox_rb_is_tip_holding(bind.rb);
}
uint32_t psx_netplay_rb_tip_runway() { return vlox_rb_get_tip_runway(rb_binding().rb); }
uint32_t psx_netplay_rb_baseline_fork_cap() { return rb_agreed().bl_fork_cap; }
