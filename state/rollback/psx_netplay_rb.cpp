// The rollback coordinator's binding, life cycle, host callbacks, common
// abort and queries.
#include "state/rollback/psx_netplay_rb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "state/rollback/psx_netplay_rb_internal.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

PsxRbState g_rbs;

// The switch's number (its row: digits only, within its range), else
// `fallback`.
uint32_t rb_decimal_setting(PsxEnv id, uint32_t fallback) {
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

void read_settings() {
    if (s_settings.read) return;
    s_settings.read = 1;
    s_settings.interval = uint32_t(psx_env_int(PsxEnv::PSX_NET_SNAP_INTERVAL));
    s_settings.dense = uint32_t(psx_env_int(PsxEnv::PSX_NET_SNAP_DENSE));
    s_settings.media_kf = psx_env_flag(PsxEnv::PSX_NET_FMV_MEDIA_KF);
    const bool fmv = psx_env_is_set(PsxEnv::PSX_NET_FMV_SNAP_INTERVAL);
    s_settings.fmv_interval = fmv                   ? uint32_t(psx_env_int(PsxEnv::PSX_NET_FMV_SNAP_INTERVAL))
                              : s_settings.media_kf ? 2
                                                    : 4;
}

int host_save_state(void *, uint32_t tick) {
    PsxRbState &s = g_rbs;
    CPUState *cpu = rb_cpu();
    if (!s.bind.bound || !cpu || !s.bind.snaps || !s.bind.slots.bios_id || !s.bind.slots.entry_pc) return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    return pc && rb_ring_save(cpu, tick, pc) ? 0 : -1;
}

int host_load_state(void *, uint32_t tick) {
    g_rbs.pending.load_tick = tick;
    g_rbs.pending.load_valid = 1;
    return 0;
}

int host_advance_sim(void *) { return 0; }

uint32_t host_state_digest(void *) {
    CPUState *cpu = rb_cpu();
    return g_rbs.bind.bound && cpu ? netplay_core_digest(cpu) : 0;
}

bool host_hash_confirm_through(void *, uint32_t tick) {
    return g_rbs.bind.slots.hash_confirm && kyt_hc_confirm_through(g_rbs.bind.slots.hash_confirm, tick);
}

bool host_hash_confirm_promote(void *tick) {
    if (!tick || !g_rbs.bind.slots.hash_confirm) return false;
    return kyt_hc_confirm_through(g_rbs.bind.slots.hash_confirm, *static_cast<uint32_t *>(tick));
}

// The wire's input when it carries a pad (promoted into the history), else
// the history's row, else an idle invention.
bool host_get_input_row(void *, int seat, uint32_t tick, KytInputRow *out) {
    KytInputHistory *h = g_rbs.bind.slots.history;
    if (!h || !out) return false;
    if (rb_promote_wire_row(seat, tick, out)) return true;
    if (kyt_ih_get(h, seat, tick, out)) return true;
    return kyt_ih_invent_idle(h, seat, tick, out);
}

VLoxRbConfig episode_config() {
    const PsxNetplayRbBinding &b = g_rbs.bind.slots;
    VLoxRbConfig c{};
    c.local_seat = b.local_seat && *b.local_seat > 0 ? uint32_t(*b.local_seat) : 0;
    c.input_delay = b.input_delay ? uint32_t(*b.input_delay < 0 ? 0 : *b.input_delay) : 2;
    c.ring_ticks = 0;
    const int32_t seats = b.seat_count ? *b.seat_count : 2;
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
    const PsxNetplayRbBinding b = g_rbs.bind.slots;
    const int bound = g_rbs.bind.bound;
    std::memset(&g_rbs, 0, sizeof g_rbs);
    g_rbs.bind.slots = b;
    g_rbs.bind.bound = bound;
    g_rbs.episode.last_begin_mismatch = -1;
    g_rbs.aborts.peer_last_epoch = -1;
    g_rbs.commits.last_epoch = -1;
    g_rbs.commits.peer_epoch = -1;
    g_rbs.aborts.wire_class = 1;
}

}  // namespace

bool rb_promote_wire_row(int seat, uint32_t tick, KytInputRow *out) {
    KytInputHistory *h = g_rbs.bind.slots.history;
    VLoxSession *session = rb_session();
    if (!h || !out || !session || seat < 0) return false;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    VLoxInputFrame f{};
    const bool local = g_rbs.bind.slots.local_seat && seat == *g_rbs.bind.slots.local_seat;
    const int got = local ? vlox_session_peek_input(session, seat, wire, &f)
                          : vlox_session_peek_remote_input(session, seat, wire, &f);
    if (!got || f.length <= 7) return false;
    const PsxNetPad pad{uint16_t(f.data[0] | f.data[1] << 8), f.data[2], f.data[3], f.data[4], f.data[5], f.data[6], 1};
    KytInputRow row{};
    netplay_ih_pad_to_frame(&pad, tick, 0, &row);
    if (!kyt_ih_promote(h, seat, &row)) return false;
    *out = row;
    return true;
}

uint32_t rb_snap_interval() { return read_settings(), s_settings.interval; }
uint32_t rb_snap_dense() { return read_settings(), s_settings.dense; }
bool rb_fmv_media_kf() { return read_settings(), s_settings.media_kf; }
uint32_t rb_fmv_media_snap_interval() { return read_settings(), s_settings.fmv_interval; }
void rb_forget_settings() {
    s_settings = Settings{};
    psx_env_forget({PsxEnv::PSX_NET_SNAP_INTERVAL, PsxEnv::PSX_NET_SNAP_DENSE, PsxEnv::PSX_NET_FMV_MEDIA_KF,
                    PsxEnv::PSX_NET_FMV_SNAP_INTERVAL});
}

VLoxSession *rb_session() { return g_rbs.bind.bound && g_rbs.bind.slots.session ? *g_rbs.bind.slots.session : nullptr; }
CPUState *rb_cpu() { return g_rbs.bind.bound && g_rbs.bind.slots.cpu ? *g_rbs.bind.slots.cpu : nullptr; }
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

bool rb_once(RbOnce kind, uint32_t value) {
    const int k = int(kind);
    const uint32_t bit = 1u << k;
    if ((g_rbs.logs.once_set & bit) && g_rbs.logs.once_value[k] == value) return false;
    g_rbs.logs.once_set |= bit;
    g_rbs.logs.once_value[k] = value;
    return true;
}

uint32_t rb_abort_cooldown(uint32_t abort_class) {
    static const uint32_t ticks[] = {0, 24, 48, 90};
    return abort_class <= 3 ? ticks[abort_class] : 24;
}

uint32_t rb_next_epoch_id() {
    const uint32_t seat = g_rbs.bind.slots.local_seat ? uint32_t(*g_rbs.bind.slots.local_seat) : 0;
    return (++g_rbs.episode.epoch << 3) | (seat & 7);
}

void rb_free_pin() {
    snap_pool_release(g_rbs.pin.data);
    g_rbs.pin.data = nullptr;
    g_rbs.pin.valid = 0;
    g_rbs.pin.tick = 0;
    g_rbs.pin.size = 0;
}

void psx_netplay_rb_bind(const PsxNetplayRbBinding *binding) {
    if (binding) {
        g_rbs.bind.slots = *binding;
        g_rbs.bind.bound = 1;
    } else {
        g_rbs.bind.slots = PsxNetplayRbBinding{};
        g_rbs.bind.bound = 0;
    }
}

void psx_netplay_rb_start() {
    psx_netplay_rb_shutdown();
    if (!g_rbs.bind.bound || !rb_session()) return;
    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    g_rbs.bind.snaps = kyt_snap_ring_create(kRbSnapRingEntries);
    g_rbs.ring.tip_dense_head = g_rbs.ring.tip_dense_n = 0;
    if (!g_rbs.bind.snaps) {
        rb_log("psxtovrel: rb snap ring create FAILED — rewind disabled");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    const VLoxRbConfig config = episode_config();
    const VLoxRbCallbacks callbacks = episode_callbacks();
    g_rbs.bind.rb = vlox_rb_create(&config, &callbacks);
    if (!g_rbs.bind.rb) {
        rb_log("psxtovrel: rb session create FAILED");
        kyt_snap_ring_destroy(g_rbs.bind.snaps);
        g_rbs.bind.snaps = nullptr;
        return;
    }
    rb_log("psxtovrel: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u",
           kyt_snap_ring_depth(g_rbs.bind.snaps), rb_snap_interval(), rb_snap_dense());
}

void psx_netplay_rb_reserve_snapshots() {
    if (g_rbs.bind.snaps) snap_pool_reserve(kRbSnapRingEntries + kRbPoolSpare, boot_state_raw_bytes());
}

void psx_netplay_rb_cold_reset() {
    PsxRbState &s = g_rbs;
    s.ring.tip_dense_head = s.ring.tip_dense_n = 0;
    clear_episode_wire_state();
    rb_free_pin();
    s.boot_gate.local_valid = s.boot_gate.peer_valid = s.boot_gate.synced = 0;
    s.boot_gate.local_core = s.boot_gate.peer_core = 0;
    s.boot_gate.mismatch_logged = s.boot_gate.wait_kind_logged = 0;
    s.boot_gate.last_rexmit_ms = 0;
    s.nack.pending = 0;
    s.nack.epoch = s.nack.mismatch = s.nack.load = s.nack.target = 0;
    s.nack.slot = 0;
    s.nack.sends = 0;
    for (RbBaselineStash &st : s.stash.baselines) st = RbBaselineStash{};
    s.stash.baselines_logged = 0;
    s.stats.replay_ticks = s.stats.replay_ticks_total = 0;
    s.pending.save_valid = s.pending.load_valid = s.pending.resume_valid = s.pending.live_realign = 0;
    s.pending.save_tick = s.pending.load_tick = s.pending.resume_pc = 0;
    s.fmv.was_in_fmv = 0;
    s.fmv.settle_until = s.fmv.lockstep_until = 0;
    s.fmv.lockstep_released = 0;
    s.fmv.media_end_sim = s.fmv.media_lo = s.fmv.media_hi = s.fmv.dense_through = s.fmv.core_match_streak = 0;
    s.fmv.end_primes = 0;
    s.fmv.media_sample_valid = s.fmv.media_sample = 0;
    s.fmv.media_sample_tick = s.fmv.media_start_noted = s.fmv.media_end_noted = 0;
    s.fmv.unmatched_desync = 0;
    s.fmv.unmatched_desync_arm_sim = 0;
    s.heal.request = s.heal.kf = s.heal.loop_fork = s.heal.fork_kf = 0;
    s.heal.fork_tick = s.heal.loop_count = s.heal.sticky_until = 0;
    s.platform.nondet = 0;
    s.platform.keep_tick = s.platform.kf_next_sim = s.platform.kf_stream_count = 0;
    s.platform.accepted_fork = 0;
    s.platform.lockstep_before = 0;
    s.platform.lockstep_raised = 0;
    s.ring.last_good_bb_pc = 0;
}

int psx_netplay_rb_shutdown() {
    vlox_rb_destroy(g_rbs.bind.rb);
    g_rbs.bind.rb = nullptr;
    kyt_snap_ring_destroy(g_rbs.bind.snaps);
    g_rbs.bind.snaps = nullptr;
    psx_irq_clear_resume_latches();
    psx_netplay_rb_cold_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    rb_free_pin();
    reset_state();
    return 0;
}

void clear_episode_wire_state() {
    PsxRbState &s = g_rbs;
    const int export_logged = s.handshake.seal_export_logged;
    s.handshake.local_baseline_sent = s.handshake.local_baseline_ready_sent = 0;
    s.handshake.local_baseline_digest = s.handshake.local_baseline_av = s.handshake.local_baseline_aux = 0;
    rb_clear_peer_exchange();
    s.handshake.local_post_sent = 0;
    s.handshake.post_target = s.handshake.post_digest = s.handshake.post_av = 0;
    s.handshake.seal_wait_ms = s.handshake.verify_wait_ms = s.handshake.baseline_handshake_ms =
        s.handshake.last_baseline_burst_ms = 0;
    s.handshake.last_seal_rexmit_ms = s.handshake.last_begin_rexmit_ms = 0;
    s.handshake.baseline_rexmit_logged = s.handshake.post_rexmit_logged = s.handshake.ready_timeout_logged =
        s.handshake.wait_peer_bl_logged = 0;
    s.handshake.seal_rexmit_logged = s.handshake.seal_wait_logged = s.handshake.begin_rexmit_logged = 0;
    // A keyframe probe this episode left open would keep the session busy
    // (no inputs sent) on both sides; a transfer under way runs to its end.
    if (s.keyframe.episode && !s.keyframe.sending) vlox_session_state_probe_drop(rb_session(), kRbKeyframeKind);
    s.keyframe.episode = s.keyframe.ready = s.keyframe.host_armed = s.keyframe.sending = 0;
    s.handshake.verify_wait_logged = 0;
    s.handshake.begin_rexmits = 0;
    s.handshake.seal_export_logged = export_logged;
}

int rb_send_sync(VLoxSession *session, RbSync kind, uint32_t epoch, uint32_t a, uint32_t b, int32_t c, uint8_t seat,
                 uint8_t flags) {
    return vlox_session_send_rb_sync(session, epoch, a, b, c, seat, uint8_t(kind), flags);
}

void abort_episode(const char *reason) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb episode ABORT — %s", reason ? reason : "");
    VLoxSession *session = rb_session();
    if (vlox_rb_is_active(s.bind.rb) && session && !s.aborts.from_peer)
        for (int i = 0; i < 3; i++)
            rb_send_sync(session, RbSync::abort, vlox_rb_get_epoch_id(s.bind.rb), s.aborts.wire_class,
                         s.aborts.wire_realign_tick, 0, 0, 0);
    s.aborts.wire_class = 1;
    s.aborts.wire_realign_tick = 0;
    psx_netplay_timesync_on_episode_boundary();
    if (!s.pending.live_realign) {
        s.pending.load_valid = 0;
        s.pending.load_tick = 0;
    }
    // A pending resume stays: a snapshot was loaded and the guest must
    // restart at its pc once no episode holds it. Dropped, the guest ran on
    // from where it stood before the load with the loaded registers (a live
    // realign applied while a followed episode still sealed, then that
    // episode's seal timeout, sent the guest to an address in its stack).
    s.episode.empty_span_verify_pending = s.episode.snap_applied = s.episode.needs_advance =
        s.episode.baseline_matched = 0;
    s.stats.episode_cpu_t0_us = 0;
    s.heal.kf = 0;
    s.tip_hold.until = 0;
    s.tip_hold.quiet_t0_ms = 0;
    s.tip_hold.block_quiet = 0;
    s.tip_hold.enter_ms = 0;
    s.tip_hold.coalesce_n = 0;
    s.tip_extend.rereplay = 0;
    s.tip_extend.from_tick = 0;
    s.tip_hold.rereplay_pending = 0;
    s.tip_hold.rereplay_from = s.tip_hold.rereplay_mismatch = 0;
    s.tip_hold.rereplay_seat = -1;
    s.tip_extend.prime_tick = 0;
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    s.ownership.skip_snap = 0;
    s.episode.replay_catchup_cap = 0;
    s.ownership.chain_hops = s.ownership.chain_origin_tip = 0;
    s.agreed.peer_ahead_light_episode = 0;
    if (vlox_rb_is_active(s.bind.rb)) {
        vlox_rb_set_phase(s.bind.rb, VLOX_RB_ABORTED);
        vlox_rb_session_reset(s.bind.rb);
    }
}

int psx_netplay_rb_active() { return g_rbs.bind.rb && vlox_rb_is_active(g_rbs.bind.rb); }
int psx_netplay_rb_is_resimulating() { return g_rbs.bind.rb && vlox_rb_is_resimulating(g_rbs.bind.rb); }
uint32_t psx_netplay_rb_episode_target() {
    return psx_netplay_rb_active() ? vlox_rb_get_target_tick(g_rbs.bind.rb) : 0;
}
uint32_t psx_netplay_rb_phase() { return vlox_rb_get_phase(g_rbs.bind.rb); }
uint32_t psx_netplay_rb_episode_count() { return g_rbs.episode.count; }
uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t n = g_rbs.stats.replay_ticks;
    g_rbs.stats.replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return g_rbs.stats.replay_ticks_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return g_rbs.stats.rtt_ema_ms; }
int psx_netplay_rb_load_pending() {
    return g_rbs.pending.load_valid || g_rbs.pending.resume_valid || g_rbs.pending.live_realign;
}
int psx_netplay_rb_live_resume_pending() {
    const PsxRbState &s = g_rbs;
    return s.pending.resume_valid && !s.pending.load_valid && !s.pending.live_realign && !psx_netplay_rb_active();
}
int psx_netplay_rb_live_realign_queued() { return g_rbs.pending.live_realign && g_rbs.pending.load_valid; }
int psx_netplay_rb_episode_state_loaded() { return psx_netplay_rb_active() && g_rbs.episode.snap_applied; }
int psx_netplay_rb_rewind_suppressed() {
    VLoxSession *s = rb_session();
    if (!s) return g_rbs.aborts.rewind_cooldown_until != 0;
    return vlox_session_sim_tick(s) < g_rbs.aborts.rewind_cooldown_until;
}
void psx_netplay_rb_set_target_ceiling(uint32_t t) { g_rbs.episode.target_ceiling = t; }
void psx_netplay_rb_end_rewind_cooldown(const char *why) {
    if (!g_rbs.aborts.rewind_cooldown_until) return;
    g_rbs.aborts.rewind_cooldown_until = 0;
    g_rbs.aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", why);
}
int psx_netplay_rb_take_promote_sweep() {
    const int v = g_rbs.aborts.promote_sweep;
    g_rbs.aborts.promote_sweep = 0;
    return v;
}
int psx_netplay_rb_tip_holding() { return g_rbs.bind.rb && vlox_rb_is_tip_holding(g_rbs.bind.rb); }
uint32_t psx_netplay_rb_tip_runway() { return vlox_rb_get_tip_runway(g_rbs.bind.rb); }
uint32_t psx_netplay_rb_baseline_fork_cap() { return g_rbs.agreed.bl_fork_cap; }
