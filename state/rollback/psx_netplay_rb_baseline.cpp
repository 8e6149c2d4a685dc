// The baseline exchange of a rollback episode: once both machines loaded the
// load tick's snapshot they send each other digests of that state, resend
// them every 40 ms, and acknowledge the peer's with a ready flag; the replay
// gate compares them and starts the replay.
#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Every burst repeats one identical message this many times, so the receiving side has to take
// duplicates; accept_peer_baseline does.
constexpr int kBurst = 8;
constexpr uint64_t kResendMs = 40;

// A zero time means nothing was sent yet and is due at once, which is how callers force a send.
// With last = 1000, a call at 1039 is refused and one at 1040 passes.
bool due(uint64_t last) {
    const uint64_t now = rb_now_ms();
    return !last || last > now || now - last >= kResendMs;
}

// Reads the digests from the handshake state, so first_send has to store them before it calls
// this.
void send(uint32_t ready, int copies) {
    const RbBinding &bind = rb_binding();
    const RbHandshake &handshake = rb_handshake();
    for (int i = 0; i < copies; i++)
        vlox_session_send_rb_baseline(rb_session(), vlox_rb_get_epoch_id(bind.rb), vlox_rb_get_load_tick(bind.rb),
                                      handshake.local_baseline_digest, ready, handshake.local_baseline_av,
                                      handshake.local_baseline_aux);
}

}  // namespace

// A burst every 40 ms; the first resend of an episode logs once.
void rb_baseline_burst(uint32_t ready) {
    RbHandshake &handshake = rb_handshake();
    // The one timestamp covers bursts with and without the ready flag: a ready burst called soon
    // after a plain one is dropped here, unless rb_baseline_ready_burst has cleared the time
    // first.
    if (!due(handshake.last_baseline_burst_ms)) return;
    if (handshake.last_baseline_burst_ms && !handshake.baseline_rexmit_logged) {
        handshake.baseline_rexmit_logged = 1;
        rb_log("psxtovrel: rb baseline rexmit load=%u dig=%08x ready=%u", vlox_rb_get_load_tick(rb_binding().rb),
               handshake.local_baseline_digest, ready);
    }
    send(ready, kBurst);
    handshake.last_baseline_burst_ms = rb_now_ms();
    // Reached only when a burst really went out; a call stopped by the interval leaves the flag as
    // it was.
    if (ready) handshake.local_baseline_ready_sent = 1;
}

// The first ready burst of an episode goes out at once, whatever was sent just before; later ones
// keep the 40 ms interval. Clearing the time also keeps that first one from being logged as a
// resend, and clearing the log flag lets the ready resends log once for themselves.
void rb_baseline_ready_burst() {
    RbHandshake &handshake = rb_handshake();
    if (!handshake.local_baseline_ready_sent) {
        rb_log("psxtovrel: rb baseline ready-ACK sent load=%u (burst=%d)", vlox_rb_get_load_tick(rb_binding().rb),
               kBurst);
        handshake.last_baseline_burst_ms = 0;
        handshake.baseline_rexmit_logged = 0;
    }
    rb_baseline_burst(1);
}

namespace {

// Runs once per episode, guarded by local_baseline_sent. Only the core, av and ext digests travel
// to the peers; the other parts go to the log, where two machines' lines can be compared to find
// the component that differs.
void first_send(CPUState *cpu) {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    const RbCostScope cost(RbCost::digests);
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(cpu, &p);
    handshake.local_baseline_digest = p.core;
    handshake.local_baseline_av = netplay_av_digest().value;
    handshake.local_baseline_aux = netplay_baseline_ext_digest().value;
    handshake.local_baseline_sent = 1;
    handshake.baseline_handshake_ms = rb_now_ms();
    const bool light = vlox_rb_recommend_light_tip(bind.rb);
    // A light episode sends a single copy. If it is lost, the resends from maybe_send_baseline
    // make up for it 40 ms later.
    send(0, light ? 1 : kBurst);
    // This send bypasses rb_baseline_burst, so its time is recorded by hand; otherwise the next
    // call could burst again at once.
    handshake.last_baseline_burst_ms = handshake.baseline_handshake_ms;
    uint32_t sio[5] = {};
    netplay_sio_digest_parts(sio);
    rb_log(
        "psxtovrel: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts cpu=%08x "
        "clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x sio=%08x "
        "sioP=%08x/%08x/%08x/%08x/%08x",
        vlox_rb_get_load_tick(bind.rb), handshake.local_baseline_digest, handshake.local_baseline_av,
        handshake.local_baseline_aux, netplay_cdrom_digest().value, light ? 1 : kBurst, light ? 1u : 0u, p.cpu, p.clock,
        p.timers, p.ram, p.dirty_map, netplay_spu_digest().value, netplay_mdec_digest().value,
        netplay_aux_digest().value, netplay_spad_digest(), netplay_dma_digest().value, netplay_sio_digest().value,
        sio[0], sio[1], sio[2], sio[3], sio[4]);
}

}  // namespace

// Clears what the previous episode left, then marks the load as pending. Until the snapshot is
// applied and load_valid is cleared, maybe_send_baseline returns without sending.
void enter_awaiting_baseline() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbHandshake &handshake = rb_handshake();
    vlox_rb_set_phase(bind.rb, VLOX_RB_BASELINE);
    handshake.local_baseline_sent = handshake.local_baseline_ready_sent = 0;
    handshake.local_baseline_digest = 0;
    episode.snap_applied = pending.live_realign = pending.resume_valid = 0;
    episode.empty_span_verify_pending = handshake.baseline_rexmit_logged = handshake.wait_peer_bl_logged = 0;
    pending.load_tick = vlox_rb_get_load_tick(bind.rb);
    pending.load_valid = 1;
    rb_log("psxtovrel: rb episode load_tick=%u (snap pending)", pending.load_tick);
    // Comes last because applying a stashed baseline runs the send and replay checks, which must
    // see the fields reset above.
    if (vlox_rb_is_active(bind.rb)) apply_stashed_baseline();
}

// Takes the exchange one step further per call and is meant to be called repeatedly. Digests taken
// before the snapshot is applied would describe the wrong state, hence the checks on snap_applied
// and load_valid.
void maybe_send_baseline() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    CPUState *cpu = rb_cpu();
    if (!bind.bound || !rb_session() || !cpu || !bind.rb || !rb_episode().snap_applied || rb_pending().load_valid)
        return;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (vlox_rb_is_active(bind.rb) && vlox_rb_inputs_sealed(bind.rb) && !rb_all_peer_posts() &&
        due(handshake.last_seal_rexmit_ms)) {
        if (handshake.last_seal_rexmit_ms && !handshake.seal_rexmit_logged) {
            handshake.seal_rexmit_logged = 1;
            rb_log("psxtovrel: rb seal rexmit base=%u span=%u", vlox_rb_get_seal_base_tick(bind.rb),
                   vlox_rb_get_seal_span(bind.rb));
        }
        export_local_seals();
        handshake.last_seal_rexmit_ms = rb_now_ms();
        // A clock reading of 0 would look like "never sent" to due(), so 1 is stored instead.
        if (!handshake.last_seal_rexmit_ms) handshake.last_seal_rexmit_ms = 1;
    }
    maybe_rexmit_begin();
    // The first send ends the call even if the peers' baselines are already here; the ready flag
    // follows on a later call.
    if (!handshake.local_baseline_sent) return first_send(cpu);
    if (!rb_all_peer_baselines()) {
        if (!handshake.wait_peer_bl_logged) {
            handshake.wait_peer_bl_logged = 1;
            rb_log("psxtovrel: rb waiting peer baseline (local core=%08x)", handshake.local_baseline_digest);
        }
        return rb_baseline_burst(0);
    }
    const bool handshaking = phase == VLOX_RB_BASELINE || phase == VLOX_RB_REPLAY;
    // This side acknowledges as soon as it holds all peer baselines, while the other side first
    // waits for the peers' ready flags. If both waited, neither would ever send one.
    if (vlox_rb_is_from_peer_notify(bind.rb)) {
        if (!handshake.local_baseline_ready_sent || handshaking) rb_baseline_ready_burst();
        return;
    }
    if (!rb_peers_ready()) return rb_baseline_burst(0);
    if (!rb_all_peer_posts() && (handshaking || phase == VLOX_RB_VERIFY)) rb_baseline_ready_burst();
}

// The epoch and load are only logged here, so a caller must match the epoch beforehand, as
// apply_stashed_baseline does. A repeat overwrites the stored digests with its own.
void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext) {
    RbLogLimits &logs = rb_logs();
    if (!rb_is_peer_seat(seat)) return;
    RbPeerExchange &p = rb_handshake().peers[seat];
    p.baseline_ok = 1;
    p.baseline_digest = core;
    p.baseline_av = av;
    p.baseline_aux = ext;
    // Once set, ready stays set: a late copy with ready=0 does not take it back.
    if ((ready & 1) && !p.baseline_ready) {
        p.baseline_ready = 1;
        rb_log("psxtovrel: rb peer baseline ready-ACK received load=%u slot=%d", load, seat);
    }
    const uint32_t seen[7] = {epoch, load, core, av, ext, ready, uint32_t(seat)};
    // The copies of one burst are equal in all seven values and log a single line.
    bool changed = !logs.peer_bl_logged_valid;
    for (int i = 0; i < 7; i++) changed |= seen[i] != logs.peer_bl_logged[i];
    if (changed) {
        for (int i = 0; i < 7; i++) logs.peer_bl_logged[i] = seen[i];
        logs.peer_bl_logged_valid = 1;
        rb_log(
            "psxtovrel: rb peer baseline epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u slot=%d "
            "(local_applied=%d phase=%d)",
            epoch, load, core, av, ext, ready, seat, rb_episode().snap_applied,
            int(vlox_rb_get_phase(rb_binding().rb)));
    }
    maybe_send_baseline();
    maybe_enter_replay();
}

// Returns 0 when no episode runs with that seat, 1 while its baseline is awaited and 2 once it has
// arrived. Either pointer may be null, and on 0 neither is written.
int psx_netplay_rb_peer_in_episode(int seat, uint32_t *epoch, uint32_t *load) {
    const RbBinding &bind = rb_binding();
    if (!bind.rb || !vlox_rb_is_active(bind.rb) || !rb_is_peer_seat(seat) || seat >= kRbSeats) return 0;
    if (epoch) *epoch = vlox_rb_get_epoch_id(bind.rb);
    if (load) *load = vlox_rb_get_load_tick(bind.rb);
    return rb_handshake().peers[seat].baseline_ok ? 2 : 1;
}

void apply_stashed_baseline() {
    const RbBinding &bind = rb_binding();
    if (!bind.rb) return;
    for (int seat = 0; seat < kRbSeats; seat++) {
        RbBaselineStash &st = rb_stash().baselines[seat];
        // An entry for another epoch is skipped but stays in the stash.
        if (!st.valid || st.epoch != vlox_rb_get_epoch_id(bind.rb)) continue;
        // Spent before it is applied, so a call that came back here through accept_peer_baseline
        // would not apply it twice.
        st.valid = 0;
        rb_log("psxtovrel: rb baseline unstash epoch=%u dig=%08x ready=%u slot=%d", st.epoch, st.core, st.ready, seat);
        accept_peer_baseline(seat, st.epoch, st.load, st.core, st.ready, st.av, st.ext);
        if (!bind.rb || vlox_rb_get_epoch_id(bind.rb) != st.epoch) return;  // the episode ended on it
    }
}
