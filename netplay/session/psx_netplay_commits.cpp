// Frame commits: every finished tick's digest of the machine goes to the
// peers and meets theirs in the hash-confirm ring; a divergence is logged,
// and on the host in rollback mode one that persists starts a state-resync
// episode. A divergence never ends the match here.
//
// A tick's digest is noted and sent once the tick ran on the inputs it
// keeps: every seat's input of it known, and the one the tick ran on. The
// digest of a tick run on a prediction is of a machine the correction's
// replay throws away: compared with a peer's, it looked like a fork at
// every misprediction (and moved the host to a state resync when the replay
// came late), and the ring's mark held ticks no machine kept. Digests go out
// in tick order; a replay that runs a tick again sends its new digest.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "disc/hash/crc32.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_probe.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

constexpr uint32_t kFullDigestEvery = 32;
constexpr uint32_t kPersistTicks = 15;
constexpr uint32_t kRetryTicks = 32, kRetryTicksForkCap = 256;
// Each commit also carries the two before it again: a lost datagram would
// otherwise hold the hash-confirm ring's mark until its entry ages out.
constexpr uint32_t kCommitRepeats = 2;
// A tick that ran on an input its real one contradicts waits this many ticks
// for the replay that runs it again; its digest then goes out as it is (the
// machine kept it, and the peers are to see the difference).
constexpr uint32_t kReplayWaitTicks = 96;
// A peer's digest of a tick counts as lost for good once that peer's digest
// of a tick this much later has come: every copy was sent by then, with a
// margin for their reordering on the way (through the host's hub, twice).
constexpr uint32_t kLostAfter = kCommitRepeats + 6;

constexpr int kPorts = 4;

struct CommitEntry {
    uint32_t tick;
    NetplayCoreDigestParts parts;
    uint32_t av, cd, spu, mdec, aux;
    bool valid;
    bool full;  // av..aux taken
    bool sent;
    // The pads the tick ran on (bit s of `ran_known`: seat s had one).
    PsxNetPad ran[kPorts];
    uint8_t ran_known;
};

// Whether a tick ran on the inputs it keeps: every seat's row of the tick
// known (not predicted) and the pad the tick ran on. One that ran on a
// prediction the real input contradicts differs until a replay runs it again.
enum class Inputs { pending, final, differ };

Inputs inputs_of(const CommitEntry &e) {
    Inputs verdict = Inputs::final;
    for (int s = 0; s < g_np.seats && s < kPorts; s++) {
        KytInputRow row;
        if (!kyt_ih_get(&g_np.history, s, e.tick, &row) || !row.valid || row.predicted) return Inputs::pending;
        if (!(e.ran_known & (1u << s)) || !np_row_gives_pad(row, e.ran[s])) verdict = Inputs::differ;
    }
    return verdict;
}

constexpr int kPeerSeats = 8;

// One peer's digest of a tick, as it arrived. Stale: it came before this
// machine's ring was primed past an earlier tick (a rewind), so it may be of
// the machine before the peer's own rewind, or of the one after it.
struct PeerDigest {
    uint32_t tick, digest;
    bool valid, stale;
};

// A peer's digests of ticks past the load of an episode open here that came
// before the peer's baseline of it: they may have left the peer before it
// loaded the episode's snapshot, as digests of the machine it then rolls
// back. Held until that is known: dropped once its baseline comes (it runs
// those ticks again and sends them again), taken as they are when the
// episode ends without it (it refused, or never heard of it).
struct HeldDigests {
    PeerDigest ring[kKytTickRing];
    uint32_t epoch;
    bool any;
};

struct Commits {
    CommitEntry ring[kKytTickRing];
    // Each peer's digests on their own: with more than two seats one peer's
    // matching digest must not hide another's differing one, nor confirm a
    // tick another has not reported yet. The hash-confirm ring's peer side
    // gets a tick's digest only when all of them say the same (or the first
    // one that differs from this machine's).
    PeerDigest peers[kPeerSeats][kKytTickRing];
    uint32_t newest_plus1[kPeerSeats];         // each peer's newest tick heard, + 1 (0: none yet)
    int64_t last_noted = -1, last_local = -1;  // the last ticks given to the ring's two sides
    // The first tick whose digest is not sent yet, and the newest one taken.
    int64_t unsent_from = -1, newest = -1;
    int64_t held_logged = -1;
    int64_t fork_tick = -1;
    uint32_t first_seen = 0, last_attempt = 0;
    bool first_logged = false;
    uint32_t first_tick = 0;
    int64_t last_healed = -1;
    HeldDigests held[kPeerSeats];
};
Commits s_commits;

int s_spu_parts = -1;
// The last lost digest logged (a line at most once per ring of ticks).
bool s_logged_lost = false;
uint32_t s_logged_lost_tick = 0;

bool spu_parts_on() {
    if (s_spu_parts < 0) {
        s_spu_parts = psx_env_flag(PsxEnv::PSX_RB_SPU_PARTS);
        if (s_spu_parts)
            std::fprintf(stderr, "psxtovrel: rb SPU part digests on (PSX_RB_SPU_PARTS=1 \u2014 regs/voices/tail)\n");
    }
    return s_spu_parts != 0;
}

// With PSX_RB_TICK_DIG=1 every published tick logs its core parts and the
// pads it ran on, so both sides' lines can be compared at any tick.
bool tick_dig_on() {
    static const bool on = psx_env_flag(PsxEnv::PSX_RB_TICK_DIG);
    return on;
}

void log_tick(const CommitEntry &e) {
    char pads[kPorts * 8 + 1] = "";
    int used = 0;
    for (int s = 0; s < kPorts; s++)
        used += std::snprintf(pads + used, sizeof pads - size_t(used), (e.ran_known >> s) & 1 ? " %04x" : " ----",
                              e.ran[s].buttons);
    std::fprintf(
        stderr, "psxtovrel: rb tick dig sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x pads%s\n",
        e.tick, e.parts.core, e.parts.cpu, e.parts.clock, e.parts.timers, e.parts.ram, e.parts.dirty_map, pads);
}

bool resimulating() { return g_np.rollback && psx_netplay_rb_is_resimulating(); }

void log_full(const char *side, const CommitEntry &e) {
    std::fprintf(stderr,
                 "psxtovrel: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x "
                 "cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                 side, e.tick, e.parts.core, e.parts.cpu, e.parts.clock, e.parts.timers, e.parts.ram, e.parts.dirty_map,
                 e.av, e.cd, e.spu, e.mdec, e.aux);
}

// The host's fork recovery may start only when nothing else is repairing
// the machine.
bool recovery_eligible(uint32_t tick) {
    if (!g_np.rollback || g_np.local_seat != 0) return false;
    if (psx_netplay_rb_platform_fork_accepted(tick, 1)) return false;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return false;
    if (psx_netplay_rb_rewind_suppressed()) return false;
    const bool fmv_excused = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    if (psx_netplay_rb_fmv_defer_rewind() && !fmv_excused) return false;
    if (psx_netplay_rb_lockstep_no_invent() && !fmv_excused) return false;
    return !psx_netplay_rb_fmv_episode_unsafe(tick);
}

void maybe_recover(uint32_t tick) {
    Commits &c = s_commits;
    const uint32_t now = vlox_session_sim_tick(g_np.session);
    if (c.fork_tick != int64_t(tick)) {
        c.fork_tick = tick;
        c.first_seen = now;
        return;
    }
    if (now - c.first_seen <= kPersistTicks) return;
    const bool cap = psx_netplay_rb_baseline_fork_cap() != 0;
    if (c.last_attempt && now - c.last_attempt < (cap ? kRetryTicksForkCap : kRetryTicks)) return;
    c.last_attempt = now;
    std::fprintf(stderr,
                 "psxtovrel: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \u2014 state resync "
                 "episode%s)\n",
                 tick, now - c.first_seen, cap ? "; fork_cap backoff" : "");
    psx_netplay_rb_request_fork_heal_kf();
    psx_netplay_rb_begin_rewind(tick, 1);
}

bool peer_seat(int k) { return k != g_np.local_seat && k < kPeerSeats && vlox_session_seat_played(g_np.session, k); }

// The engine primes the ring when an episode moves its mark (a rewind or a
// verified tip): the digests noted past the mark are gone there. The peers'
// digests of those ticks are kept as stale: one of the machine before the
// peer's rewind would raise a false divergence, but one a peer sent after
// its own replay, ahead of this machine's, is the one that confirms the tick
// (the peer does not send it again, and forgotten it left the tick
// unconfirmed until the ring came round, a movie's lockstep waiting on it).
// A stale digest counts once this machine's own digest of the tick equals it.
void forget_if_primed() {
    Commits &c = s_commits;
    const bool peer_kept = c.last_noted < 0 || kyt_hc_peer_digest(&g_np.hc, uint32_t(c.last_noted), nullptr);
    const bool local_kept = c.last_local < 0 || kyt_hc_local_digest(&g_np.hc, uint32_t(c.last_local), nullptr);
    if (peer_kept && local_kept) return;
    const bool marked = kyt_hc_confirm_through(&g_np.hc, kyt_hc_resolved_through(&g_np.hc));
    const uint32_t mark = kyt_hc_resolved_through(&g_np.hc);
    for (auto &seat : c.peers)
        for (PeerDigest &d : seat)
            if (d.valid && (!marked || d.tick > mark)) d.stale = true;
    c.last_noted = c.last_local = -1;
}

void note_peer(uint32_t tick, uint32_t digest) {
    kyt_hc_note_peer(&g_np.hc, tick, digest);
    s_commits.last_noted = tick;
    if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
}

bool lost_by(int seat, uint32_t t) { return s_commits.newest_plus1[seat] > t + kLostAfter; }

// What a peer whose digest of t is lost for good says of the machines after
// t: its digest of the next tick after t that this machine has one of too
// (within the ring), and whether the two agree; false when there is none.
bool next_common(int seat, uint32_t t, uint32_t *peer, bool *agree) {
    for (uint32_t u = t + 1; u < t + kKytTickRing; u++) {
        const PeerDigest &d = s_commits.peers[seat][u % kKytTickRing];
        uint32_t local = 0;
        if (!d.valid || d.tick != u || d.stale || !kyt_hc_local_digest(&g_np.hc, u, &local)) continue;
        *peer = d.digest;
        *agree = d.digest == local;
        return true;
    }
    return false;
}

// Gives the ring's peer side what the peers say of tick t: a digest that
// differs from this machine's as soon as one peer sends it, else the one
// digest every peer sent. With `past_lost`, a peer whose digest of t is lost
// for good stands for what its next digest says: when that one meets this
// machine's, the others' digests (or this machine's, when every copy is
// lost) stand for t; when it differs, so does t (the machines parted at t
// or just after it). Taken as this machine's either way, t counted as
// confirmed ahead of a fork, and an episode could load it as common ground.
void fold_peers(uint32_t t, bool past_lost = false) {
    uint32_t local = 0;
    const bool have_local = kyt_hc_local_digest(&g_np.hc, t, &local);
    bool all = true, agree = true, any = false;
    uint32_t common = 0;
    for (int k = 0; k < g_np.seats; k++) {
        if (!peer_seat(k)) continue;
        const PeerDigest &d = s_commits.peers[k][t % kKytTickRing];
        if (!d.valid || d.tick != t || (d.stale && (!have_local || d.digest != local))) {
            uint32_t next = 0;
            bool next_agrees = false;
            if (past_lost && (!d.valid || d.tick != t) && lost_by(k, t) && next_common(k, t, &next, &next_agrees)) {
                if (!next_agrees && have_local) return note_peer(t, next == local ? ~local : next);
                continue;
            }
            all = false;
            continue;
        }
        if (have_local && d.digest != local) return note_peer(t, d.digest);
        if (any && d.digest != common) agree = false;
        common = d.digest;
        any = true;
    }
    if (all && agree && any) return note_peer(t, common);
    if (all && past_lost && have_local) note_peer(t, local);
}

// The tick after the mark, held by a peer whose digest of it will not come
// any more, is folded without it; then the ticks after it, as the mark moves.
void fold_past_lost() {
    for (uint32_t n = 0; n < kKytTickRing; n++) {
        const uint32_t mark = kyt_hc_resolved_through(&g_np.hc);
        const bool marked = kyt_hc_confirm_through(&g_np.hc, mark);
        const uint32_t t = marked ? mark + 1 : 0;
        if (!kyt_hc_local_digest(&g_np.hc, t, nullptr) || kyt_hc_peer_digest(&g_np.hc, t, nullptr)) return;
        fold_peers(t, true);
        uint32_t peer = 0, local = 0;
        if (!kyt_hc_peer_digest(&g_np.hc, t, &peer)) return;
        kyt_hc_local_digest(&g_np.hc, t, &local);
        if (!s_logged_lost || s_logged_lost_tick + kKytTickRing <= t) {
            s_logged_lost = true;
            s_logged_lost_tick = t;
            std::fprintf(stderr, "psxtovrel: rb frame commit of sim=%u lost on its way — %s\n", t,
                         peer == local ? "the later ticks confirm" : "the peer's next one differs");
        }
        if (!kyt_hc_confirm_through(&g_np.hc, t)) return;
    }
}

void store_peer(int seat, uint32_t tick, uint32_t digest) {
    s_commits.peers[seat][tick % kKytTickRing] = PeerDigest{tick, digest, true, false};
    if (s_commits.newest_plus1[seat] < tick + 1) s_commits.newest_plus1[seat] = tick + 1;
    fold_peers(tick);
}

// True when the digest is held back (see HeldDigests).
bool hold_peer(int seat, uint32_t tick, uint32_t digest) {
    uint32_t epoch = 0, load = 0;
    if (!g_np.rollback || psx_netplay_rb_peer_in_episode(seat, &epoch, &load) != 1 || tick <= load) return false;
    HeldDigests &h = s_commits.held[seat];
    if (h.any && h.epoch != epoch) return false;
    h.ring[tick % kKytTickRing] = PeerDigest{tick, digest, true, false};
    h.epoch = epoch;
    h.any = true;
    return true;
}

// The held digests of a seat whose standing in their episode is known.
void settle_held(int seat) {
    HeldDigests &h = s_commits.held[seat];
    if (!h.any) return;
    uint32_t epoch = 0;
    const int standing = psx_netplay_rb_peer_in_episode(seat, &epoch, nullptr);
    if (standing == 1 && epoch == h.epoch) return;
    const bool loaded = standing == 2 && epoch == h.epoch;
    h.any = false;
    for (PeerDigest &d : h.ring) {
        if (d.valid && !loaded) store_peer(seat, d.tick, d.digest);
        d.valid = false;
    }
}

}  // namespace

void np_commit_bookkeeping_reset() {
    s_commits = Commits{};
    s_logged_lost = false;
    s_logged_lost_tick = 0;
    np_reconcile_reset();
    np_applied_pads_reset();
}

void np_check_core_diverge() {
    uint32_t tick = 0, local = 0, peer = 0;
    if (!kyt_hc_peek_mismatch(&g_np.hc, &tick, &local, &peer)) {
        // A fork the recovery could not repair in time (a cooldown, a movie)
        // ages out of the ring and the peek sees nothing more: the recovery
        // goes on at the tick after the stuck mark.
        if (kyt_hc_peek_aged_fork(&g_np.hc, &tick)) {
            if (recovery_eligible(tick)) maybe_recover(tick);
            return;
        }
        s_commits.fork_tick = -1;
        return;
    }
    if (psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer)) return;
    if (recovery_eligible(tick)) maybe_recover(tick);
    if (s_commits.first_logged) return;
    s_commits.first_logged = true;
    s_commits.first_tick = tick;
    const CommitEntry &e = s_commits.ring[tick % kKytTickRing];
    if (e.valid && e.tick == tick)
        std::fprintf(stderr,
                     "psxtovrel: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                     "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
                     "dig at same sim)\n",
                     tick, local, peer, e.parts.cpu, e.parts.clock, e.parts.timers, e.parts.ram, e.parts.dirty_map,
                     e.av, e.cd, e.spu, e.mdec, e.aux);
    else
        std::fprintf(
            stderr,
            "psxtovrel: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring \u2014 "
            "see prior rb live dig lines)\n",
            tick, local, peer);
}

namespace {

// Notes and sends the digest of tick t (its inputs are final).
void publish(CommitEntry &e) {
    const uint32_t t = e.tick;
    e.sent = true;
    forget_if_primed();
    kyt_hc_note_local(&g_np.hc, t, e.parts.core);
    s_commits.last_local = t;
    fold_peers(t);
    fold_past_lost();
    vlox_session_send_rb_frame_commit(g_np.session, t, e.parts.core);
    if (tick_dig_on()) log_tick(e);
    for (uint32_t k = 1; k <= kCommitRepeats && k <= t; k++) {
        const CommitEntry &old = s_commits.ring[(t - k) % kKytTickRing];
        if (old.valid && old.sent && old.tick == t - k)
            vlox_session_send_rb_frame_commit(g_np.session, old.tick, old.parts.core);
    }
    kyt_hc_heal_stale_gap(&g_np.hc);
    if (e.full) {
        log_full("local", e);
        if (spu_parts_on()) {
            SpuSnapshotDigests d{};
            spu_snapshot_part_digests(&d);
            std::fprintf(stderr, "psxtovrel: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", t, d.regs,
                         d.voices, d.global);
        }
    }
}

}  // namespace

// Sends, in tick order, the digests whose ticks ran on their final inputs.
// A tick whose inputs are not all known yet holds the ones after it; so does
// one that ran on a contradicted prediction, until a replay runs it again
// or it waited too long.
void np_send_final_commits() {
    if (!g_np.rollback || !g_np.session) return;
    Commits &c = s_commits;
    if (c.unsent_from < 0) return;
    const uint32_t sim = vlox_session_sim_tick(g_np.session);
    if (c.newest - c.unsent_from >= int64_t(kKytTickRing)) c.unsent_from = c.newest - (kKytTickRing - 1);
    for (; c.unsent_from <= c.newest; c.unsent_from++) {
        const uint32_t t = uint32_t(c.unsent_from);
        CommitEntry &e = c.ring[t % kKytTickRing];
        if (!e.valid || e.tick != t || e.sent) continue;
        const Inputs inputs = inputs_of(e);
        if (inputs == Inputs::pending) return;
        if (inputs == Inputs::differ) {
            if (sim < t + kReplayWaitTicks) return;
            if (c.held_logged != int64_t(t)) {
                c.held_logged = t;
                std::fprintf(stderr,
                             "psxtovrel: rb frame commit of sim=%u sent as it ran \u2014 its inputs differ from the "
                             "real ones and no replay ran it again\n",
                             t);
            }
        }
        publish(e);
    }
}

void np_emit_frame_commit(uint32_t t) {
    if (!g_np.cpu || !g_np.session) return;
    if (g_np.rollback && psx_netplay_rb_tip_holding() && !psx_netplay_rb_is_resimulating()) return;
    if (gpu_display_is_depth24() && mdec_recently_active(8) && !resimulating()) return;
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_np.cpu);
    CommitEntry e{};
    e.tick = t;
    netplay_core_digest_parts(&copy, &e.parts);
    e.full = t % kFullDigestEvery == 0;
    if (e.full) {
        e.av = netplay_av_digest().value;
        e.cd = netplay_cdrom_digest().value;
        e.spu = netplay_spu_digest().value;
        e.mdec = netplay_mdec_digest().value;
        uint8_t pair[8];
        std::memcpy(pair, &e.spu, 4);
        std::memcpy(pair + 4, &e.mdec, 4);
        e.aux = ~crc32_update(0xFFFFFFFFu, pair, sizeof pair);
    }
    e.valid = true;
    for (int s = 0; s < kPorts; s++)
        if (np_applied_pad(s, t, &e.ran[s])) e.ran_known |= uint8_t(1u << s);
    Commits &c = s_commits;
    // A tick run again (the replay after a load) leaves the later ticks'
    // entries those of the machine before the load: sent once the replayed
    // tick confirmed their inputs, they were digests of the abandoned run (a
    // peer saw a divergence the machines did not have). Each comes again
    // when the replay or the live run reaches it.
    for (int64_t u = int64_t(t) + 1; u <= c.newest && u <= int64_t(t) + kKytTickRing; u++) {
        CommitEntry &later = c.ring[u % kKytTickRing];
        if (later.tick == uint32_t(u)) later.valid = false;
    }
    c.ring[t % kKytTickRing] = e;
    if (c.unsent_from < 0 || int64_t(t) < c.unsent_from) c.unsent_from = t;
    c.newest = t;
    if (t == 0) psx_netplay_rb_boot_dig0_note_local(e.parts.core);
    // Delay-sync runs only on final inputs.
    if (!g_np.rollback) {
        publish(c.ring[t % kKytTickRing]);
        c.unsent_from = t + 1;
    } else {
        np_send_final_commits();
    }
    np_check_core_diverge();
}

void np_drain_peer_frame_commits() {
    if (!g_np.session) return;
    uint32_t tick = 0, digest = 0;
    uint8_t seat = 0;
    forget_if_primed();
    for (int k = 0; k < kPeerSeats; k++) settle_held(k);
    const PsxNetplayProbe *probe = psx_netplay_probe();
    while (vlox_session_take_rb_frame_commit_from(g_np.session, &seat, &tick, &digest)) {
        if (probe && probe->take_commit(tick, digest)) continue;
        if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
        if (!peer_seat(seat) || hold_peer(seat, tick, digest)) continue;
        store_peer(seat, tick, digest);
    }
    np_send_final_commits();
    fold_past_lost();
    if (kyt_hc_heal_stale_gap(&g_np.hc)) {
        const uint32_t resolved = kyt_hc_resolved_through(&g_np.hc);
        if (s_commits.last_healed != int64_t(resolved)) {
            s_commits.last_healed = resolved;
            std::fprintf(stderr, "psxtovrel: rb hash_confirm heal stale gap \u2192 resolved=%u\n", resolved);
        }
    }
    np_check_core_diverge();
}

int np_first_divergence_tick(uint32_t *tick) {
    if (!s_commits.first_logged) return 0;
    if (tick) *tick = s_commits.first_tick;
    return 1;
}

int np_hash_confirm_promote_gate(const KytHashConfirm *hc, uint32_t tick) { return kyt_hc_confirm_through(hc, tick); }

void psx_netplay_hc_fork_recovery_restart() {
    const uint32_t sim = psx_netplay_sim_tick();
    s_commits.first_seen = sim;
    s_commits.last_attempt = sim;
    std::fprintf(stderr, "psxtovrel: rb hc-fork recovery restart (sim=%u \u2014 fresh persist)\n", sim);
}

void psx_netplay_hc_fork_recovery_clear() {
    s_commits.fork_tick = -1;
    s_commits.first_seen = 0;
    s_commits.last_attempt = 0;
}
