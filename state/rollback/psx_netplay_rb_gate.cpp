// The rollback coordinator's checks against the peers outside the replay's
// own steps: the boot gate holding the first admission until both machines
// ran tick 0 alike, the confirmed-input frontier, and the abort of a replay
// whose core digest left the peer's.
#include <cstdio>

#include "disc/hash/crc32.h"
#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// The bound is inclusive, so one call looks at up to 128 ticks: from start 10 it reads ticks 10 to
// 137.
constexpr uint32_t kFrontierSpan = 127;
constexpr uint32_t kDig0ResendMs = 100;

// The local tick-0 digest again, at most every 100 ms.
void resend_dig0() {
    RbBootGate &boot_gate = rb_boot_gate();
    const uint32_t now = uint32_t(rb_now_ms());
    // A zero time means nothing was sent yet, so the first call sends at once. The unsigned
    // subtraction stays right when the 32-bit clock wraps.
    if (boot_gate.last_rexmit_ms && now - boot_gate.last_rexmit_ms < kDig0ResendMs) return;
    vlox_session_send_rb_frame_commit(rb_session(), 0, boot_gate.local_core);
    // A clock reading of exactly 0 is stored as 1, since 0 would read as never sent and lift the
    // limit.
    boot_gate.last_rexmit_ms = now ? now : 1;
}

// The seat's input at tick is final: its wire pad promoted, or a real row.
bool input_confirmed(int seat, uint32_t tick) {
    KytInputRow row{};
    if (rb_promote_wire_row(seat, tick, &row)) return true;
    // With no wire pad to promote, the history row counts only if it is valid and not a
    // prediction, because a predicted pad may still change.
    return kyt_ih_get(rb_binding().slots.history, seat, tick, &row) && row.valid && !row.predicted;
}

uint32_t crc_words(const uint32_t *words, size_t n) { return crc32_compute(words, n * 4); }

// The CRC-32 of two arrays of words one after the other.
uint32_t crc_words(const uint32_t *a, size_t na, const uint32_t *b, size_t nb) {
    // The all-ones seed and the final inversion are applied once around both arrays, so the result
    // equals one CRC over them joined.
    return ~crc32_update(crc32_update(0xFFFFFFFFu, a, na * 4), b, nb * 4);
}

}  // namespace

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest) {
    RbBootGate &boot_gate = rb_boot_gate();
    boot_gate.local_valid = 1;
    boot_gate.local_core = digest;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest) {
    RbBootGate &boot_gate = rb_boot_gate();
    boot_gate.peer_valid = 1;
    boot_gate.peer_core = digest;
}

// Returns 1 to hold the admission and 0 to let it go on. The local digest is settled before the
// peer's, because every resend carries local_core. Once synced is set, later calls return 0 at
// once.
int psx_netplay_rb_boot_dig0_gate() {
    const RbBinding &bind = rb_binding();
    RbBootGate &boot_gate = rb_boot_gate();
    if (boot_gate.synced || !bind.bound || !bind.slots.hash_confirm || !bind.snaps) return 0;
    uint32_t d = 0;
    if (!boot_gate.local_valid && kyt_hc_local_digest(bind.slots.hash_confirm, 0, &d))
        psx_netplay_rb_boot_dig0_note_local(d);
    if (!boot_gate.local_valid) {
        // Bit 1 marks the local wait as logged and bit 2 the peer wait, so polling the gate logs
        // each kind once.
        if (!(boot_gate.wait_kind_logged & 1)) {
            boot_gate.wait_kind_logged |= 1;
            rb_log("psxtovrel: rb boot dig0 wait — local dig0 not published");
        }
        return 1;
    }
    if (!boot_gate.peer_valid && kyt_hc_peer_digest(bind.slots.hash_confirm, 0, &d))
        psx_netplay_rb_boot_dig0_note_peer(d);
    if (!boot_gate.peer_valid) {
        if (!(boot_gate.wait_kind_logged & 2)) {
            boot_gate.wait_kind_logged |= 2;
            rb_log("psxtovrel: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)", boot_gate.local_core);
        }
        resend_dig0();
        return 1;
    }
    // Both valid flags stay set here, so the gate no longer reads the hash confirm. Only a new
    // note call can change a digest and end the hold.
    if (boot_gate.local_core != boot_gate.peer_core) {
        resend_dig0();
        if (!boot_gate.mismatch_logged) {
            boot_gate.mismatch_logged = 1;
            rb_log("psxtovrel: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)",
                   boot_gate.local_core, boot_gate.peer_core);
        }
        return 1;
    }
    boot_gate.mismatch_logged = boot_gate.wait_kind_logged = 0;
    // Clearing the time lifts the 100 ms limit for the send below. After a send 30 ms ago it would
    // otherwise be skipped, and synced keeps this gate from sending again.
    boot_gate.last_rexmit_ms = 0;
    resend_dig0();
    boot_gate.synced = 1;
    rb_log("psxtovrel: rb boot dig0 synced core=%08x", boot_gate.local_core);
    return 0;
}

// Returns the last tick up to which every seat's input is final without a gap, or start - 1 if
// start itself is not. From start 100, with one seat still predicted at 103, the result is 102.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
    const RbBinding &bind = rb_binding();
    const uint32_t none = start ? start - 1 : 0;
    if (!bind.slots.history) return none;
    const int32_t n = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    const int seats = n > 0 ? n : 2;
    uint32_t f = none;
    for (uint32_t t = start; t <= start + kFrontierSpan; t++) {
        // At the highest tick, t++ would wrap to 0, and with the bound also at 0xFFFFFFFF the loop
        // condition would never turn false.
        if (t == 0xFFFFFFFFu) return t;
        for (int seat = 0; seat < seats; seat++)
            if (!input_confirmed(seat, t)) return f;
        f = t;
    }
    return f;
}

// The ticks that can still run on final input, capped by the episode's target. At tick 50 with
// inputs confirmed through 58 and target 55, the result is 5.
uint32_t psx_netplay_rb_confirmed_remaining() {
    const RbBinding &bind = rb_binding();
    if (!bind.bound || !rb_session() || !psx_netplay_rb_active()) return 0;
    const uint32_t sim = rb_sim_tick();
    if (sim == 0xFFFFFFFFu) return 0;
    const uint32_t f = psx_netplay_rb_confirmed_frontier(sim + 1);
    const uint32_t r = f > sim ? f - sim : 0;
    const uint32_t target = vlox_rb_get_target_tick(bind.rb);
    // Checked before the subtraction below, which would wrap to a huge count for a target already
    // passed.
    if (target <= sim) return 0;
    return target - sim < r ? target - sim : r;
}

void log_cpu_digest_split(const CPUState *cpu, const char *name) {
    if (!cpu) return;
    const uint32_t hi_lo[2] = {cpu->hi, cpu->lo};
    const uint32_t cop0[3] = {cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
    rb_log("psxtovrel: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x", name, cpu->pc,
           rb_ring().last_good_bb_pc, crc_words(cpu->r, 32), crc_words(hi_lo, 2), crc_words(cop0, 3),
           crc_words(cpu->gte_data, 32, cpu->gte_ctrl, 32));
    const char kind = name[0];
    // The first letter of name selects the long form: only names starting with f, a or p, such as
    // "abort" below, add the register dump and the interrupt log.
    if (kind != 'f' && kind != 'a' && kind != 'p') return;
    // Each register prints 13 characters, a space, "rNN=" and eight hex digits, and the last byte
    // holds the terminator.
    char regs[32 * 13 + 1];
    int used = 0;
    for (int i = 0; i < 32; i++)
        used += std::snprintf(regs + used, sizeof regs - size_t(used), " r%02d=%08x", i, cpu->r[i]);
    rb_log("psxtovrel: rb gpr-dump %s%s", name, regs);
    interrupts_log_last_vblank_irqctx(name);
}

// Returns 1 only when it aborted the episode. Outside replay and verify, for a peer commit that is
// to be ignored, or for a tick before the load tick, it changes nothing and returns 0.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer) {
    const RbBinding &bind = rb_binding();
    if (!psx_netplay_rb_active()) return 0;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (phase != VLOX_RB_REPLAY && phase != VLOX_RB_VERIFY) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(tick, peer) || tick < vlox_rb_get_load_tick(bind.rb)) return 0;
    const RbAbortReason reason = rb_reason_resim_core(tick, local, peer);
    rb_log("psxtovrel: rb ABORT — %s (no false POST commit)", reason.text);
    if (const CPUState *cpu = rb_cpu()) {
        log_cpu_digest_split(cpu, "abort");
        // The digest parts are taken from a copy with pc zeroed, so the program counter does not
        // affect them and the live CPU state keeps its own.
        CPUState copy = *cpu;
        copy.pc = 0;
        NetplayCoreDigestParts p{};
        netplay_core_digest_parts(&copy, &p);
        uint32_t sio[5] = {};
        netplay_sio_digest_parts(sio);
        rb_log(
            "psxtovrel: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x "
            "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x",
            tick, p.cpu, p.clock, p.timers, p.ram, p.dirty_map, netplay_spad_digest(), netplay_dma_digest().value,
            netplay_sio_digest().value, sio[0], sio[1], sio[2], sio[3], sio[4], netplay_aux_digest().value,
            netplay_cdrom_digest().value, netplay_av_digest().value);
    }
    vlox_rb_on_post_diverge(bind.rb);
    abort_episode_realign(reason);
    return 1;
}
