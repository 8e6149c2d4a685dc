#include "tests/support/netplay_probe/psx_netplay_test_stop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_input_frame.h"
#include "netplay/transport/vlox_session.h"
#include "platform/host_clock.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_common.h"
#include "tests/support/netplay_probe/stop_machine.h"
#include "tests/support/netplay_probe/stop_marks.h"

namespace {

// The sides of a rollback match print their stop line only when all are
// done: each says so with a frame commit at the stop tick with the top bit
// set (a tick no one runs), its seat in the three bits below it, carrying the
// digest of its machine at the stop (the four values of the stop line) and,
// once it printed its line, with one at the tick after it; these marks are
// taken here before the frame commits see them. The machine itself is
// compared, not the digest ring's entry of the last tick: an episode that
// ends at the stop primes the ring past that tick and drops the entry, and a
// fork the host's recovery healed stays in the ring beside equal machines.
constexpr uint32_t kMarkBit = 0x80000000u;
constexpr int kMarkSeatShift = 28;
constexpr uint32_t kMarkSeatMask = 0x7u << kMarkSeatShift;
constexpr uint64_t kMarkEveryMs = 50;
// A peer's done mark that differs from this side's machine is taken as
// final only after this long (a mark sent before the peer followed a last
// episode can arrive after it).
constexpr uint64_t kDifferForMs = 1500;
// Silence after which a peer counts as gone.
constexpr uint32_t kPeerGoneMs = 5000;
// A correction put off during the match that cannot begin at the stop (its
// tick older than every snapshot) is given up after this long; the digests
// then tell whether it mattered.
constexpr uint64_t kCorrectionWaitMs = 3000;

uint32_t stop_tick() {
    static long tick = -1;
    if (tick < 0) {
        const char *v = std::getenv("PSX_TEST_NET_STOP_TICK");
        tick = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
        if (tick < 0) tick = 0;
    }
    return uint32_t(tick);
}

StopMarks s_peers;  // by seat
// This side's machine at the stop, taken once it is done (not known while
// frames may still run).
struct MachineAtStop : StopMachine {
    bool known = false;
};
MachineAtStop s_machine;
uint64_t s_differ_since;
uint64_t s_correction_since;
bool s_correction_given_up;
uint64_t s_next_mark_ms;
uint64_t s_settle_until;
// The earliest tick at which a peer's mark said it stopped, short of this
// side's stop (0: none).
uint32_t s_peer_stop_short;

// Every peer asked to admit tick n: its input of n + delay is here.
bool peers_reached(uint32_t n) {
    VLoxInputFrame f;
    const uint32_t w = n + uint32_t(psx_netplay_input_delay());
    for (int s = 0; s < g_np.seats; s++)
        if (s != g_np.local_seat && !vlox_session_peek_remote_input(g_np.session, s, w, &f)) return false;
    return true;
}

// Rollback: every remote row the machine ran on through tick n - 1 is final
// (the wire reconciliation promoted it).
bool remote_rows_final(uint32_t n) {
    const uint32_t from = n > 65 ? n - 65 : 0;
    for (int s = 0; s < g_np.seats; s++) {
        if (s == g_np.local_seat) continue;
        for (uint32_t u = from; u < n; u++) {
            KytInputRow row;
            if (!kyt_ih_get(&g_np.history, s, u, &row) || !row.valid || row.predicted) return false;
        }
    }
    return true;
}

// An episode that needs frames run (anything but the hold at the tip) or a
// pending load.
bool episode_needs_frames() {
    return psx_netplay_rb_load_pending() || (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding());
}

// An episode open here (its hold at the tip too) or its load pending: the
// peers' done marks so far no longer count.
void note_episode() {
    if (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) s_peers.episode_open(psx_host_mono_ms());
}

// A correction waits (and may still begin).
bool correction_waits(uint32_t n) {
    uint32_t t = 0;
    if (s_correction_given_up || !np_reconcile_deferred_tick(&t, nullptr)) return false;
    const uint64_t now = psx_host_mono_ms();
    if (!s_correction_since) s_correction_since = now;
    if (now - s_correction_since < kCorrectionWaitMs) return true;
    s_correction_given_up = true;
    std::printf("psxtovrel: test netplay stop tick %u: the correction at tick %u could not begin\n", n, t);
    return false;
}

// This side's machine is final: every input it ran on is, no episode is open
// and no correction waits.
bool locally_done(uint32_t n) { return !psx_netplay_rb_active() && !correction_waits(n) && remote_rows_final(n); }

// This side's machine at the stop, taken once (the machine does not change
// while the stop settles; a begun episode forgets it): the machine after tick
// n - 1, on every side the same tick. Live where it stands at n; where an
// episode replayed past the live tick, as this side's snapshot of n - 1
// holds it (the snapshot of the final machine there).
const MachineAtStop &machine_at_stop() {
    if (s_machine.known) return s_machine;
    s_machine.known = true;
    const uint32_t n = stop_tick();
    const RbBinding &bind = rb_binding();
    StopMachine &m = s_machine;
    if (!g_np.rollback || psx_netplay_sim_tick() == n ||
        !stop_machine_from_snapshot(bind.snaps, n - 1, g_np.cpu, g_np.bios_checksum, g_np.entry_pc, &m)) {
        if (g_np.rollback && psx_netplay_sim_tick() != n)
            std::printf("psxtovrel: test netplay stop tick %u: no snapshot of tick %u; the machine at sim=%u\n", n,
                        n - 1, psx_netplay_sim_tick());
        m = stop_machine_now(g_np.cpu);
    }
    return s_machine;
}

// This side's inputs and confirms go out again (nothing new is sampled for
// a tick already prepared).
// Rollback: the digest of the last tick too, or, when `mark` is set, the
// mark at that tick with this machine's digest, every 50 ms (a lost one
// would keep the peers waiting).
void resend(uint32_t n, uint32_t mark = 0) {
    if (!g_np.rollback) {
        vlox_session_try_admit(g_np.session, n);
        return;
    }
    vlox_session_prepare_local_tip(g_np.session, n);
    const uint64_t now = psx_host_mono_ms();
    if (now < s_next_mark_ms) return;
    uint32_t digest = 0;
    if (mark) {
        const uint32_t seat = uint32_t(g_np.local_seat) << kMarkSeatShift & kMarkSeatMask;
        vlox_session_send_rb_frame_commit(g_np.session, kMarkBit | seat | mark, machine_at_stop().digest);
    } else if (n && kyt_hc_local_digest(&g_np.hc, n - 1, &digest)) {
        vlox_session_send_rb_frame_commit(g_np.session, n - 1, digest);
    }
    s_next_mark_ms = now + kMarkEveryMs;
}

bool peer_gone() { return psx_netplay_peer_disconnected(kPeerGoneMs) != 0; }

// The seats of the other players.
template <typename F>
bool every_peer(F &&f) {
    for (int s = 0; s < g_np.seats && s < StopMarks::kSeats; s++)
        if (s != g_np.local_seat && !f(s_peers[s])) return false;
    return true;
}

// The outcome of a done side against the peers' marks: 1 every peer is done
// with the same machine, 0 not yet known, -1 the machines differ (for
// longer than a stale mark could explain); *differing gets the first peer's
// digest that differs.
int against_peers(uint32_t *differing) {
    const uint32_t local = machine_at_stop().digest;
    if (!every_peer([](const StopMark &p) { return p.done; })) return 0;
    uint32_t other = local;
    every_peer([&](const StopMark &p) {
        if (p.digest != local) other = p.digest;
        return p.digest == local;
    });
    if (differing) *differing = other;
    if (other == local) {
        s_differ_since = 0;
        return 1;
    }
    const uint64_t now = psx_host_mono_ms();
    if (!s_differ_since) s_differ_since = now;
    return now - s_differ_since >= kDifferForMs ? -1 : 0;
}

// Frames run again (an episode began): this side's machine and the peers'
// word on theirs are no longer final.
void forget_machine() {
    s_machine.known = false;
    s_differ_since = 0;
}

}  // namespace

void psx_netplay_test_fault_step() {
    static long tick = -1;
    static bool done = false;
    if (tick < 0) {
        const char *v = std::getenv("PSX_TEST_NET_FAULT_TICK");
        tick = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
    }
    if (done || tick <= 0 || !psx_netplay_is_running() || psx_netplay_sim_tick() != uint32_t(tick)) return;
    done = true;
    constexpr uint32_t kFaultByte = 0x180000;
    memory_get_ram_ptr()[kFaultByte] ^= 0xFF;
    dirty_ram_note_host_write(kFaultByte, 1);
    std::printf("psxtovrel: test netplay fault at tick %ld (RAM byte 0x%06x flipped)\n", tick, kFaultByte);
    std::fflush(stdout);
}

bool psx_netplay_test_stop_holds_live() {
    const uint32_t n = stop_tick();
    if (!n || !g_np.rollback || !psx_netplay_is_running() || psx_netplay_sim_tick() < n) return false;
    return !psx_netplay_rb_is_resimulating() && !psx_netplay_rb_load_pending();
}

bool psx_netplay_test_stop_due() {
    const uint32_t n = stop_tick();
    if (n && g_np.rollback) note_episode();
    if (!n || !psx_netplay_is_running() || psx_netplay_sim_tick() < n) return false;
    return !(g_np.rollback && episode_needs_frames());
}

bool psx_netplay_test_stop_take_commit(uint32_t tick, uint32_t digest) {
    const uint32_t n = stop_tick();
    if (!n || !g_np.rollback || !(tick & kMarkBit)) return false;
    const uint32_t seat = (tick & kMarkSeatMask) >> kMarkSeatShift;
    tick &= ~(kMarkBit | kMarkSeatMask);
    if ((tick == n || tick == n + 1) && int(seat) != g_np.local_seat) {
        note_episode();
        s_peers.take(seat, tick == n + 1, digest, psx_host_mono_ms(), psx_netplay_rb_rtt_estimate_ms());
    } else if (tick && tick < n && int(seat) != g_np.local_seat && (!s_peer_stop_short || tick < s_peer_stop_short)) {
        s_peer_stop_short = tick;
    }
    return true;
}

bool psx_netplay_test_stop_out_of_reach() {
    return s_peer_stop_short && g_np.rollback && psx_netplay_is_running() &&
           psx_netplay_sim_tick() >= s_peer_stop_short;
}

bool psx_netplay_test_stop_settle(uint32_t max_ms) {
    if (!g_np.rollback) return true;
    const uint32_t n = stop_tick();
    if (!s_settle_until) s_settle_until = psx_host_mono_ms() + max_ms;
    while (psx_host_mono_ms() < s_settle_until) {
        psx_netplay_pump();
        note_episode();
        if (episode_needs_frames()) {
            forget_machine();
            return false;
        }
        if (peer_gone()) {
            std::printf("psxtovrel: test netplay stop tick %u: the peer is gone (no datagram for %u ms)\n", n,
                        kPeerGoneMs);
            return true;
        }
        // The tick no longer moves at the stop: a correction the cooldown
        // put off would wait for good.
        if (np_reconcile_deferred_tick(nullptr, nullptr) && psx_netplay_rb_rewind_suppressed())
            psx_netplay_rb_end_rewind_cooldown("test stop");
        if (locally_done(n)) {
            uint32_t peer = 0;
            const int outcome = against_peers(&peer);
            uint32_t fork = 0, fork_local = 0, fork_peer = 0;
            const bool mismatch = kyt_hc_peek_mismatch(&g_np.hc, &fork, &fork_local, &fork_peer);
            if (outcome > 0) {
                // Equal machines: a fork the frame commits found on the way
                // was healed (the ring may still hold a differing pair); the
                // first one of the match is named.
                if (np_first_divergence_tick(&fork) || mismatch)
                    std::printf(
                        "psxtovrel: test netplay stop tick %u: the fork at sim=%u was healed (machines "
                        "equal at the stop)\n",
                        n, fork);
                return true;
            }
            if (outcome < 0) {
                if (mismatch)
                    std::printf(
                        "psxtovrel: test netplay DESYNC at stop tick %u: first mismatch sim=%u local=%08x "
                        "peer=%08x\n",
                        n, fork, fork_local, fork_peer);
                else
                    std::printf(
                        "psxtovrel: test netplay DESYNC at stop tick %u: last tick sim=%u local=%08x "
                        "peer=%08x\n",
                        n, n - 1, machine_at_stop().digest, peer);
                return true;
            }
            resend(psx_netplay_sim_tick(), n);
        } else {
            forget_machine();
            resend(psx_netplay_sim_tick());
        }
        vlox_session_wait_recv(g_np.session, 1);
    }
    const bool peers_done = every_peer([](const StopMark &p) { return p.done; });
    const bool equal = locally_done(n) && against_peers(nullptr) > 0;
    std::printf(
        "psxtovrel: test netplay stop tick %u not settled (inputs final=%d, episode=%d, correction pending=%d, peer "
        "done=%d, machines %s)\n",
        n, remote_rows_final(n) ? 1 : 0, psx_netplay_rb_active(), correction_waits(n) ? 1 : 0, peers_done ? 1 : 0,
        equal ? "equal" : "not known equal");
    return true;
}

void psx_netplay_test_stop(uint32_t max_ms) {
    const uint32_t n = psx_netplay_sim_tick();
    const MachineAtStop &m = machine_at_stop();
    std::printf("psxtovrel: test netplay stop tick %u ram=%08x vram=%08x spu_ram=%08x core=%08x\n", stop_tick(), m.ram,
                m.vram, m.spu_ram, m.core);
    std::fflush(stdout);
    // The peers may still need this side's inputs, confirms and digests of
    // the last ticks (in rollback also its answers to an episode's messages
    // and its mark): asking to admit tick n resends them (the tick itself
    // never runs). Delay-sync: until every peer asked for tick n too;
    // rollback: until the peer printed its line. They go out at least once:
    // the side that stops last is the one whose input of tick n + delay
    // (rollback: whose stopped mark) the others still wait for.
    s_next_mark_ms = 0;
    const uint64_t until = psx_host_mono_ms() + max_ms;
    const auto all_stopped = [] { return every_peer([](const StopMark &p) { return p.stopped; }); };
    for (;;) {
        if (g_np.rollback)
            psx_netplay_pump();
        else
            vlox_session_pump(g_np.session);
        resend(n, g_np.rollback ? stop_tick() + 1 : 0);
        if (psx_host_mono_ms() >= until || (g_np.rollback ? all_stopped() || peer_gone() : peers_reached(n))) break;
        vlox_session_wait_recv(g_np.session, 1);
    }
}
