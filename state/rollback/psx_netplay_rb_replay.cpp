// Replay ticks of a rollback episode: whether a tick's sealed rows can be
// used, arming a tick (its sealed inputs put into the pads) and the per-tick
// audit line.
#include <cstdio>

#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/vlox/vlox_rollback.h"

namespace {

int seat_count() {
    const RbBinding &bind = rb_binding();
    return bind.rb ? int(bind.rb->config.seat_count) : 0;
}

// The core digest of the machine with a resumable pc: the sticky good PC
// stands in for a pc the guest could not be restarted at.
uint32_t audit_core(const CPUState *cpu) {
    const RbRing &ring = rb_ring();
    CPUState copy = *cpu;
    if (!psx_netplay_rb_safe_resume_pc(copy.pc) && psx_netplay_rb_safe_resume_pc(ring.last_good_bb_pc))
        copy.pc = ring.last_good_bb_pc;
    return netplay_core_digest(&copy);
}

// A seat's sealed row of a replay tick is the seat's real input. A peer's
// seal export marks a row as settled even when the peer sealed a prediction
// of it: replayed on it, the machines parted (the replay ran what no player
// pressed, and the wire's real input came after). Such a row is taken from
// the wire when it has come; until then the tick waits.
bool row_real(VLoxRb *rb, int seat, uint32_t tick) {
    KytInputRow row{};
    if (vlox_rb_seat_row_authoritative(rb, seat, tick) && vlox_rb_get_sealed_frame(rb, seat, tick, &row) &&
        !row.predicted)
        return true;
    vlox_rb_resign_slot_range(rb, seat, tick, tick);
    return vlox_rb_get_sealed_frame(rb, seat, tick, &row) && !row.predicted;
}

}  // namespace

bool rb_arm_rows_ready(uint32_t tick) {
    const RbBinding &bind = rb_binding();
    RbLogLimits &logs = rb_logs();
    if (!vlox_rb_inputs_sealed(bind.rb) || !vlox_rb_tick_in_sealed_span(bind.rb, tick)) return true;
    for (int seat = 0; seat < seat_count(); seat++) {
        if (row_real(bind.rb, seat, tick)) continue;
        if (!logs.arm_wait_logged || logs.arm_wait_logged_tick != tick) {
            logs.arm_wait_logged = 1;
            logs.arm_wait_logged_tick = tick;
            rb_log("psxtovrel: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer seals)",
                   tick, seat);
        }
        return false;
    }
    return true;
}

void arm_replay_tick(uint32_t tick) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbStats &stats = rb_stats();
    if (bind.rb && bind.slots.apply_seat_frame) {
        if (bind.slots.publish_history) bind.slots.publish_history(tick);
        for (int seat = 0; seat < seat_count(); seat++) {
            KytInputRow row{};
            if (!vlox_rb_get_sealed_frame(bind.rb, seat, tick, &row) || !row.valid) continue;  // the pad stays
            bind.slots.apply_seat_frame(seat, tick, row.buttons, uint8_t(row.stick_x), uint8_t(row.stick_y),
                                        row.analog);
        }
    }
    stats.replay_ticks++;
    stats.replay_ticks_total++;
    episode.needs_advance = 1;
    episode.replay_progress_ms = rb_now_ms();
    rb_log("psxtovrel: rb arm sim=%u (target=%u)", tick, vlox_rb_get_target_tick(bind.rb));
    log_resim_tick_audit(tick, "arm");
}

void log_resim_tick_audit(uint32_t tick, const char *name) {
    RbResim &resim = rb_resim();
    const RbCostScope cost(RbCost::digests);
    const bool fin = name[0] == 'f';
    const CPUState *cpu = rb_cpu();
    uint32_t core = 0;
    if (!fin && resim.audit_valid && resim.audit_sim + 1 == tick)
        core = resim.audit_core;
    else if (cpu)
        core = audit_core(cpu);
    if (fin) {
        resim.audit_valid = 1;
        resim.audit_sim = tick;
        resim.audit_core = core;
    }
    char seats[8 * 12 + 1] = "";
    int used = 0;
    for (int seat = 0; seat < seat_count(); seat++) {
        KytInputRow row{};
        const bool valid = vlox_rb_get_sealed_frame(rb_binding().rb, seat, tick, &row) && row.valid;
        used += valid ? std::snprintf(seats + used, sizeof seats - size_t(used), " s%d=%04x%s", seat, row.buttons,
                                      row.analog ? "A" : "")
                      : std::snprintf(seats + used, sizeof seats - size_t(used), " s%d=----", seat);
    }
    rb_log("psxtovrel: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu%s", name, tick, core,
           core, static_cast<unsigned long long>(psx_cycle_count), seats);
}
