// What the machines of a rollback session agree on: the agreed watermark
// (every tick through it is identical everywhere), its advertisement and the
// peers' own, the wait of a begin for the peers' resolved tick, the pin taken
// from the live CPU, and the export of the local seat's sealed rows.
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint64_t kPeerResolvedWaitMs = 500;
constexpr uint64_t kTipHoldHoldoffMs = 300;
// Rows sent in one message. A chunk shorter than this also tells the export loop that it reached
// the end.
constexpr uint32_t kSealChunk = 24;
// The widest prediction window the session front allows.
constexpr uint32_t kPredictionWindowMax = 16;

// An interval of 0 or 1 puts each tick on the grid, which also keeps the remainder from dividing
// by zero. With interval 8, tick 120 is on the grid and 125 is not.
bool on_grid(uint32_t t, uint32_t interval) { return interval <= 1 || t % interval == 0; }

bool has(uint32_t t) { return kyt_snap_ring_has(rb_binding().snaps, t); }

bool confirmed(uint32_t t) { return kyt_hc_confirm_through(rb_binding().slots.hash_confirm, t); }

uint64_t stamp_now() {
    const uint64_t now = rb_now_ms();
    // A stamp of 0 means that no wait is running, so a clock reading of 0 is stored as 1.
    return now ? now : 1;
}

bool recent(uint64_t t0, uint64_t ms) {
    if (!t0) return false;
    const uint64_t now = rb_now_ms();
    // A stamp later than the present clock counts as recent, which avoids the wrapped difference.
    // A stamp of 0 has been ruled out above.
    return t0 > now || now - t0 < ms;
}

// Moves both ends of the agreed span to one tick without checking the direction. The callers make
// sure beforehand that the watermark doesn't go back.
void set_agreed(uint32_t t) {
    RbAgreement &agreed = rb_agreed();
    agreed.valid = 1;
    agreed.through = agreed.span_lo = t;
}

}  // namespace

bool rb_tip_hold_holdoff() { return recent(rb_tip_hold().holdoff_t0_ms, kTipHoldHoldoffMs); }

bool rb_peer_tick_plausible(uint32_t tick, int kind, const char *what) {
    RbLogLimits &logs = rb_logs();
    // Summed in 64 bits so that it can't wrap near the top of the tick range. At sim 1000 with a
    // runway of 8 the limit is 1024: a peer's tick of 1024 passes and 1025 is refused. Ticks in
    // the past pass.
    const uint64_t limit = uint64_t(rb_sim_tick()) + vlox_rb_get_tip_runway(rb_binding().rb) + kPredictionWindowMax;
    if (tick <= limit) return true;
    // One bit for each kind of message, so a stream of refused ticks logs once per kind while each
    // of them is still refused.
    const int bit = 1 << (kind & 15);
    if (!(logs.implausible_logged & bit)) {
        logs.implausible_logged |= bit;
        rb_log("psxtovrel: rb peer %s tick=%u refused — beyond the plausible window (sim=%u limit=%llu)", what, tick,
               rb_sim_tick(), static_cast<unsigned long long>(limit));
    }
    return false;
}

void advertise_agreed_resolved(uint32_t a) {
    const RbBinding &bind = rb_binding();
    RbAgreement &agreed = rb_agreed();
    if (!a || !bind.rb) return;
    vlox_rb_set_peer_convergence(bind.rb, a);
    const uint32_t before = agreed.local_advertised_through;
    if (VLoxSession *session = rb_session()) {
        // Three copies go out, so a single lost message doesn't hide the new watermark from the
        // peers. The advertised tick is recorded only when there is a session to send through.
        for (int i = 0; i < 3; i++) vlox_session_send_rb_resolved(session, a);
        agreed.local_advertised_through = a;
        agreed.peer_resolved_hb_last_ms = stamp_now();
    }
    // A higher advertisement that the peers haven't matched yet gives the begin gate a fresh wait.
    // Repeating the same tick leaves a running or expired wait alone.
    if (before < a && agreed.peer_resolved_through < a) {
        agreed.peer_resolved_gate_expired = 0;
        agreed.peer_resolved_wait_t0_ms = 0;
    }
}

void apply_peer_resolved(uint32_t a) {
    const RbBinding &bind = rb_binding();
    const RbHandshake &handshake = rb_handshake();
    RbAgreement &agreed = rb_agreed();
    if (!bind.rb || !a || !rb_peer_tick_plausible(a, 0, "RESOLVED")) return;
    // Only a rise in the peers' tick reopens the gate. A repeated or older message must not
    // restart the wait or undo its expiry.
    if (a > agreed.peer_resolved_through) {
        agreed.peer_resolved_through = a;
        agreed.peer_resolved_gate_expired = 0;
        agreed.peer_resolved_wait_t0_ms = 0;
        agreed.past_frontier_sticky = 0;
    }
    vlox_rb_set_peer_convergence(bind.rb, a);
    // A peer that resolved the tick under verify has passed its own check there, so the tip hold
    // can start without its POST. With a post target of 240, a resolved tick of 240 or 243 is
    // enough and 239 is not. The local POST must already be out.
    if (vlox_rb_is_active(bind.rb) && vlox_rb_get_phase(bind.rb) == VLOX_RB_VERIFY && handshake.local_post_sent &&
        handshake.post_target && a >= handshake.post_target) {
        rb_log("psxtovrel: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)",
               handshake.post_target, handshake.local_post_sent);
        enter_tip_hold(handshake.post_target);
    }
}

bool peer_resolved_gate_blocks(uint32_t w) {
    RbAgreement &agreed = rb_agreed();
    // Nothing heard from the peers yet means nothing to compare with, so the begin is let through.
    if (!agreed.peer_resolved_through) return false;
    if (agreed.peer_resolved_through >= w) {
        agreed.past_frontier_sticky = 0;
        return false;
    }
    // Checked before the expiry, so while this flag is set the time limit doesn't open the gate.
    // Only a peer tick that rises or already covers the wanted one clears it here.
    if (agreed.past_frontier_sticky) return true;
    if (agreed.peer_resolved_gate_expired) return false;
    // The first blocked call starts the clock and later calls measure against it, so the caller
    // has to keep asking for the wait to end.
    if (!agreed.peer_resolved_wait_t0_ms) {
        agreed.peer_resolved_wait_t0_ms = stamp_now();
        return true;
    }
    if (recent(agreed.peer_resolved_wait_t0_ms, kPeerResolvedWaitMs)) return true;
    rb_log("psxtovrel: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK recoverable)",
           unsigned(kPeerResolvedWaitMs), w, agreed.peer_resolved_through);
    // Stays set, so later begins pass without a new wait until a higher tick from either side
    // clears it.
    agreed.peer_resolved_gate_expired = 1;
    agreed.peer_resolved_wait_t0_ms = 0;
    return false;
}

void advance_agreed_watermark_from_hc() {
    const RbBinding &bind = rb_binding();
    const RbPending &pending = rb_pending();
    const RbAgreement &agreed = rb_agreed();
    KytHashConfirm *hc = bind.slots.hash_confirm;
    // Only moves a watermark that already exists. The first one is set elsewhere, for example by
    // the bootstrap in heal_agreed_watermark_if_aged_out.
    if (!agreed.valid || !bind.snaps || !hc || !bind.rb) return;
    // While an episode, a tip hold or a load is in progress, the newest snapshots may be about to
    // be replaced, so the watermark waits until the machine is plainly live.
    if (vlox_rb_is_active(bind.rb) || vlox_rb_is_tip_holding(bind.rb)) return;
    if (pending.load_valid || pending.resume_valid || pending.live_realign) return;
    if (rb_tip_hold_holdoff() || kyt_snap_ring_count(bind.snaps) == 0) return;
    const uint32_t c = kyt_hc_resolved_through(hc);
    if (agreed.through >= c || !confirmed(c)) return;
    const uint32_t interval = rb_snap_interval();
    const uint32_t newest = kyt_snap_ring_newest_tick(bind.snaps), oldest = kyt_snap_ring_oldest_tick(bind.snaps);
    uint32_t i = newest < c ? newest : c;
    // Walks down to the highest tick that has a snapshot, lies on the interval grid and is
    // confirmed. With the watermark at 100, interval 8, newest 130 and hashes resolved through
    // 125, it starts at 125 and stops at 120 if that one is held. Reaching the oldest snapshot or
    // the old watermark changes nothing.
    for (; i > agreed.through; i--) {
        if (has(i) && on_grid(i, interval) && confirmed(i)) break;
        if (i <= oldest) return;
    }
    if (i <= agreed.through) return;
    const uint32_t before = agreed.through;
    set_agreed(i);
    rb_log("psxtovrel: rb agreed ADVANCE %u→%u (hc=%u live confirm)", before, i, c);
    advertise_agreed_resolved(i);
}

void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t start, uint32_t interval, const char *label,
                                          uint32_t h) {
    const RbAgreement &agreed = rb_agreed();
    // The decrement sits in the test, so the loop covers start down to oldest, both included, and
    // doesn't wrap when oldest is 0.
    for (uint32_t t = start + 1; t-- > oldest;) {
        if (!has(t) || !on_grid(t, interval)) continue;
        // The first match is the highest candidate, so if the watermark is already there or
        // beyond, no lower one can help. The tick is taken without asking for a hash confirmation,
        // and it is not advertised to the peers.
        if (agreed.valid && agreed.through >= t) return;
        const uint32_t before = agreed.valid ? agreed.through : 0;
        set_agreed(t);
        rb_log("psxtovrel: rb agreed %s %u→%u (hc=%u oldest=%u)", label, before, t, h, oldest);
        return;
    }
}

void heal_agreed_watermark_if_aged_out() {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    KytHashConfirm *hc = bind.slots.hash_confirm;
    if (!bind.snaps || !hc || kyt_snap_ring_count(bind.snaps) == 0) return;
    const uint32_t oldest = kyt_snap_ring_oldest_tick(bind.snaps), newest = kyt_snap_ring_newest_tick(bind.snaps);
    const uint32_t interval = rb_snap_interval();
    kyt_hc_heal_stale_gap(hc);
    const uint32_t h = kyt_hc_resolved_through(hc);
    if (!agreed.valid) {
        // The bootstrap takes a snapshot without confirmation only when the confirmed ticks don't
        // reach into the ring. Otherwise the watermark is left unset here.
        if (!(confirmed(h) && h >= oldest))
            raise_agreed_to_newest_interval_snap(oldest, newest, interval, "BOOTSTRAP", h);
        return;
    }
    const uint32_t top = agreed.through < newest ? agreed.through : newest;
    // A single snapshot held at or below the watermark is still something to load, so nothing
    // needs healing.
    for (uint32_t t = top + 1; t-- > oldest;)
        if (has(t)) return;
    if (confirmed(h) && agreed.through < h) {
        // A confirmed snapshot is preferred, and since the peers can confirm it too it is
        // advertised. Nothing is held from the oldest tick up to the watermark, so a match here
        // lies above the old value.
        for (uint32_t n = (h < newest ? h : newest) + 1; n-- > 0;) {
            if (!has(n) || !on_grid(n, interval) || !confirmed(n)) continue;
            const uint32_t before = agreed.through;
            set_agreed(n);
            rb_log("psxtovrel: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)", before, n, h, oldest);
            advertise_agreed_resolved(n);
            return;
        }
    }
    // The last resort when no confirmed snapshot was found and the watermark lies below the whole
    // ring: it jumps to the newest grid snapshot.
    if (agreed.through < oldest) raise_agreed_to_newest_interval_snap(oldest, newest, interval, "HEAL-FORCE", h);
}

bool pin_baseline_from_cpu(uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbRing &ring = rb_ring();
    RbPin &pin = rb_pin();
    const RbResim &resim = rb_resim();
    RbLogLimits &logs = rb_logs();
    const RbCostScope cost(RbCost::pin);
    CPUState *cpu = rb_cpu();
    if (!bind.bound || !cpu || !bind.slots.bios_id || !bind.slots.entry_pc) return false;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc) return false;
    // The resume PC is put into a copy, so the snapshot resumes at a usable place while the live
    // CPU keeps its own PC.
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t *blob = nullptr;
    size_t size = 0;
    // Saved into the ring over the closest snapshot the ring let go of, and
    // pinned as the same buffer: nothing of the machine is copied twice.
    const bool in_ring =
        bind.snaps && netplay_snap_ring_save(bind.snaps, t, &copy, *bind.slots.bios_id, *bind.slots.entry_pc);
    if (in_ring) {
        uint64_t held = 0;
        blob = snap_pool_share(kyt_snap_ring_peek(bind.snaps, t, &held));
        size = size_t(held);
    }
    // Used when there is no ring, the ring save failed or the buffer couldn't be shared. It makes
    // a separate blob that belongs to the pin.
    if (!blob && !netplay_snap_blob_save(&copy, *bind.slots.bios_id, *bind.slots.entry_pc, &blob, &size)) {
        rb_log("psxtovrel: rb baseline pin from CPU FAILED tick=%u (the old pin stays)", t);
        return false;
    }
    // The old pin is released only once the new buffer exists, so each failure above leaves a
    // usable pin behind.
    rb_free_pin();
    pin.data = blob;
    pin.size = size;
    pin.tick = t;
    pin.valid = 1;
    uint32_t dropped = 0;
    if (bind.snaps) {
        // The ring gets the same bytes.
        if (!in_ring) {
            if (auto *ring_copy = static_cast<uint8_t *>(std::malloc(size))) {
                std::memcpy(ring_copy, blob, size);
                // The ring keeps the copy when the store succeeds. On failure it is still owned
                // here and has to be freed.
                if (!kyt_snap_ring_store(bind.snaps, t, ring_copy, size)) std::free(ring_copy);
            }
        }
        // Snapshots after the pinned tick belong to the timeline being replaced, and a later load
        // must not pick one of them.
        dropped = kyt_snap_ring_drop_after(bind.snaps, t);
    }
    if (ring.auth_snap_through < t) ring.auth_snap_through = t;
    const uint32_t core = netplay_core_digest(&copy);
    // Compares the pin with the digest audited for the same tick. A difference is logged once in a
    // row per tick and doesn't stop the pin, since the replaced PC alone can change the digest.
    if (resim.audit_valid && resim.audit_sim == t && resim.audit_core != core &&
        !(logs.pin_skew_logged && logs.pin_skew_logged_tick == t)) {
        logs.pin_skew_logged = 1;
        logs.pin_skew_logged_tick = t;
        rb_log(
            "psxtovrel: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
            "substitution shifts digest at save",
            t, core, resim.audit_core, cpu->pc, pc);
    }
    rb_log("psxtovrel: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)", t,
           pin.size, core, dropped);
    return true;
}

void export_local_seals() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    VLoxSession *session = rb_session();
    if (!bind.bound || !session || !bind.rb) return;
    const int seat = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    KytInputRow rows[kSealChunk];
    uint32_t total = 0, valid = 0, start = 0, n = 0;
    do {
        // The start is a row index into the sealed span, not a tick. A span of 50 rows goes out as
        // 24, 24 and 2. One of 48 needs a third call, which yields no rows and ends the loop.
        if (!vlox_rb_export_seal_rows_chunk(bind.rb, seat, start, kSealChunk, rows, &n) || n == 0) break;
        vlox_session_send_rb_seal_rows(session, vlox_rb_get_epoch_id(bind.rb), vlox_rb_get_seal_base_tick(bind.rb),
                                       vlox_rb_get_target_tick(bind.rb), uint8_t(seat), start, rows, int(n));
        for (uint32_t k = 0; k < n; k++) valid += rows[k].valid ? 1 : 0;
        total += n;
        start += n;
    } while (n == kSealChunk);
    // Only the log is limited to once. The rows are sent again on each call, which makes up for
    // lost messages.
    if (total && !handshake.seal_export_logged) {
        handshake.seal_export_logged = 1;
        rb_log("psxtovrel: rb seal export slot=%d rows=%u valid=%u span=%u", seat, total, valid,
               vlox_rb_get_seal_span(bind.rb));
    }
}

void host_prefresh_seal_range(int seat, uint32_t first, uint32_t last) {
    const RbBinding &bind = rb_binding();
    if (!bind.bound || !rb_session() || !bind.slots.history) return;
    KytInputRow row{};
    // The second condition ends the loop if the counter wraps past the top of the range, for a
    // first tick above 0. A range whose last tick is before its first does nothing.
    for (uint32_t t = first; t <= last && t >= first; t++) rb_promote_wire_row(seat, t, &row);
}

void apply_pending_peer_resolved() {
    VLoxSession *session = rb_session();
    uint32_t tick = 0;
    while (session && vlox_session_take_rb_resolved(session, &tick)) apply_peer_resolved(tick);
}
