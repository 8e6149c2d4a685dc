// The self-check's frame-end steps: starting a window, recording the span,
// replaying it with the recorded pads, comparing the replays and the verdict.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio/sio.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/savestate/savestate.h"
#include "state/selfcheck/selfcheck_internal.h"

namespace {

using ull = unsigned long long;

// Zeroing also clears the present marks, so a seat that is not noted in a frame is skipped when
// the pads are replayed.
void clear_staged() { std::memset(s_sc.staged, 0, sizeof s_sc.staged); }

void rearm() {
    // The interval runs from the end of a window, and replayed frames advance the boundary too.
    // With span 32, prime 1, interval 600 and a snapshot at 900, recording ends at 932; if each
    // load comes before the next frame end, four replays end at 1060 and the next window is due at
    // 1660.
    s_sc.next_window = s_sc.boundary + s_sc.interval;
    selfcheck_set_phase(kScArmed);
}

void start_window() {
    SelfcheckState &s = s_sc;
    s.window_no++;
    clear_staged();
    // Overlay loads stay frozen from before the snapshot until selfcheck_release_window, so each
    // way out of a window has to go through that function.
    overlay_loader_set_load_freeze(1);
    // The deadline frame itself still counts: a window started at 900 has the deadline 910 and is
    // aborted at 911.
    s.arm_deadline = s.boundary + kSelfcheckDeadlineFrames;
    selfcheck_set_phase(kScSnapPending);
}

bool window_may_start(int hold) {
    const SelfcheckState &s = s_sc;
    // A window that is due but held back is not skipped; it starts at the first later boundary
    // where all the conditions hold.
    return s.boundary >= s.next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() &&
           !savestate_pending();
}

void record() {
    SelfcheckState &s = s_sc;
    if (savestate_pending()) {
        selfcheck_abort("user savestate during record");
        return;
    }
    // The boundary was already raised for this frame, so the first frame end after a snapshot at
    // 900 is 901 and gives index 0. With a span of 32 the last index is 31, at 932.
    const uint32_t i = s.boundary - s.snap_boundary - 1;
    // The span setting must stay within kSelfcheckMaxSpan, the length of both rec and r1.
    if (i < s.span) selfcheck_take_sample(&s.rec[i], s.staged);
    clear_staged();
    if (s.boundary - s.snap_boundary < s.span) return;
    s.pass = 0;
    // With no priming asked for, warming stays 0 and the first load already starts counted pass 1.
    s.prime_left = s.prime;
    s.warming = s.prime != 0;
    selfcheck_schedule_load();
}

void apply_recorded_pads(const SelfcheckEntry &e) {
    for (uint32_t seat = 0; seat < kSelfcheckSeats; seat++) {
        const SelfcheckPad &p = e.pads[seat];
        // An absent seat is left as it is rather than set to a neutral pad.
        if (!p.present) continue;
        sio_set_pad_state_slot(int(seat), p.buttons);
        sio_set_pad_sticks(int(seat), p.stick[0], p.stick[1], p.stick[2], p.stick[3]);
        sio_request_pad_type(int(seat), p.analog != 0);
    }
}

// Where the machine stands now, beside a sample.
SelfcheckRef reference_now(const SelfcheckSample &sample) {
    SelfcheckRef r;
    r.s = sample;
    const CPUState *cpu = selfcheck_cpu();
    std::memcpy(r.gpr, cpu->r, sizeof r.gpr);
    r.cycles = psx_get_cycle_count();
    r.csv = interrupts_get_cycles_since_vblank();
    r.pc = cpu->pc;
    return r;
}

void warm_step() {
    SelfcheckState &s = s_sc;
    // Warming passes replay the same pads, but their samples are dropped. With prime 2, prime_left
    // goes from 2 to 1 after the first pass and to 0 after the second, which hands over to the
    // counted passes.
    if (++s.replay_idx < s.span) return;
    if (s.prime_left > 0) s.prime_left--;
    if (s.prime_left == 0) {
        std::fprintf(stderr, "psxtovrel: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                     s.window_no);
        s.warming = 0;
        // A pass number of 0 makes the next restore() clear the window's counters and begin pass
        // 1.
        s.pass = 0;
    } else {
        std::fprintf(stderr, "psxtovrel: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window_no,
                     s.prime_left);
    }
    selfcheck_schedule_load();
}

void compare_cold(uint32_t i, const SelfcheckRef &now, const char *parts) {
    SelfcheckState &s = s_sc;
    // Every differing frame of pass 2 is counted, but only the first is printed with its
    // registers. These counts appear in the verdict line without deciding it.
    if (s.cold_mismatches++ == 0) {
        s.cold_first = i;
        std::fprintf(stderr, "psxtovrel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window_no, i,
                     parts, s.r1[i].pc, now.pc);
        char label[64];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window_no, i);
        selfcheck_dump_gpr_diff(label, s.r1[i].gpr, now.gpr);
        interrupts_log_last_vblank_irqctx(label);
    }
}

void report_divergence(uint32_t i, const SelfcheckRef &now, const char *parts) {
    // Unlike the cold comparison, this prints a line for each differing frame; the register dump
    // is still limited to the first, since later differences may just follow from it.
    SelfcheckState &s = s_sc;
    const SelfcheckRef &ref = s.r1[i];
    const SelfcheckEntry &a = ref.s.e, &b = now.s.e;
    std::fprintf(stderr,
                 "psxtovrel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                 "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                 "host_f=%llu raw_pc=%08x/%08x\n",
                 s.window_no, i, parts, a.core.core, b.core.core, a.core.ram, b.core.ram, a.core.cpu, b.core.cpu,
                 a.core.clock, b.core.clock, a.av, b.av, a.cd, b.cd, a.sio[3], b.sio[3], ull(ref.cycles),
                 ull(now.cycles), (long long)(now.cycles - ref.cycles), ref.csv, now.csv, ull(s_frame_count), ref.pc,
                 now.pc);
    if (s.mismatches++ == 0) {
        s.mismatch_first = i;
        char label[64];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s.window_no, i);
        selfcheck_dump_gpr_diff(label, ref.gpr, now.gpr);
        interrupts_log_last_vblank_irqctx(label);
    }
}

void print_verdict() {
    SelfcheckState &s = s_sc;
    char drift[192];
    if (s.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.span,
                      s.drift_first, s.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.span);
    char mash[32] = "";
    if (s.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s.mash_edges);
    // Only differences between passes 2 and 3 decide the result. Drift from the recording and cold
    // mismatches are printed for information.
    if (!s.mismatches)
        std::fprintf(stderr,
                     "psxtovrel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)%s\n",
                     s.window_no, s.span, s.span, s.cold_mismatches, s.span, drift, s.windows_pass, s.windows_fail,
                     mash);
    else
        std::fprintf(stderr,
                     "psxtovrel: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
                     s.window_no, s.mismatches, s.span, s.mismatch_first, s.cold_mismatches, s.span, s.cold_first,
                     drift, s.windows_pass, s.windows_fail, mash);
    std::fflush(stderr);
    if (!s.mismatches)
        s.windows_pass++;
    else
        s.windows_fail++;
}

void end_of_counted_pass() {
    SelfcheckState &s = s_sc;
    if (s.pass == 1) {
        if (s.fault) {
            const uint32_t at = s.span / 2;
            // The references of pass 1 are complete at this point, so flipping one RAM digest bit
            // shows up in the cold comparison of pass 2. With a span of 32 the index is 16.
            s.r1[at].s.e.core.ram ^= 1u;
            std::fprintf(stderr, "psxtovrel: selfcheck win#%u fault injected idx=%u\n", s.window_no, at);
        }
        selfcheck_schedule_load();
    } else if (s.pass == 2) {
        selfcheck_schedule_load();
    } else {
        print_verdict();
        // The blob is needed until the third pass has ended, so it is released here and not after
        // a load.
        selfcheck_release_window();
        rearm();
    }
}

void replay() {
    SelfcheckState &s = s_sc;
    if (savestate_pending()) {
        selfcheck_abort("user savestate during replay");
        return;
    }
    if (s.replay_idx >= s.span) {
        selfcheck_release_window();
        rearm();
        return;
    }
    const uint32_t i = s.replay_idx;
    // The pads go in before the sample, because the SIO digests are among the compared parts.
    apply_recorded_pads(s.rec[i].e);
    SelfcheckSample sample;
    selfcheck_take_sample(&sample, s.rec[i].e.pads);
    if (s.warming) {
        warm_step();
        return;
    }
    const SelfcheckRef now = reference_now(sample);
    char parts[128];
    if (s.pass == 1) {
        // Pass 1 is held against the recording itself. The first differing frame keeps its index
        // and part names for the verdict; later ones only raise the count.
        if (selfcheck_diff(s.rec[i], sample, parts, sizeof parts) && s.drift++ == 0) {
            s.drift_first = i;
            std::memcpy(s.drift_parts, parts, sizeof parts);
        }
        s.r1[i] = now;
    } else if (s.pass == 2) {
        if (selfcheck_diff(s.r1[i].s, sample, parts, sizeof parts)) compare_cold(i, now, parts);
        // Pass 2 replaces the reference once it has been compared, so pass 3 is judged against
        // pass 2 and not against pass 1.
        s.r1[i] = now;
    } else if (selfcheck_diff(s.r1[i].s, sample, parts, sizeof parts)) {
        report_divergence(i, now, parts);
    }
    // The index moves only after the frame is handled, and reaching the span ends the pass. The
    // next load sets it back to 0.
    if (++s.replay_idx == s.span) end_of_counted_pass();
}

}  // namespace

// May be called with nothing held, as freeing a null pointer does nothing; clearing the pointers
// keeps a second call harmless.
void selfcheck_release_window() {
    std::free(s_sc.blob);
    s_sc.blob = nullptr;
    s_sc.blob_len = 0;
    std::free(s_sc.snap_ws);
    s_sc.snap_ws = nullptr;
    overlay_loader_set_load_freeze(0);
}

void selfcheck_abort(const char *reason) {
    // The window counts neither as a pass nor as a fail, and the next one waits a full interval.
    SelfcheckState &s = s_sc;
    std::fprintf(stderr, "psxtovrel: selfcheck win#%u aborted (%s)\n", s.window_no, reason);
    selfcheck_release_window();
    s.load_after_present = 0;
    s.warming = 0;
    rearm();
}

void selfcheck_schedule_load() {
    // The mark makes psx_selfcheck_poll leave this load alone, so it waits for
    // psx_selfcheck_flush_load. The deadline starts afresh for each load.
    s_sc.load_after_present = 1;
    s_sc.arm_deadline = s_sc.boundary + kSelfcheckDeadlineFrames;
    selfcheck_set_phase(kScLoadPending);
}

void psx_selfcheck_finish_frame(int hold) {
    SelfcheckState &s = s_sc;
    if (s.phase == kScOff) return;
    if (psx_netplay_active()) {
        std::fprintf(stderr, "psxtovrel: selfcheck off (netplay active)\n");
        selfcheck_release_window();
        selfcheck_set_phase(kScOff);
        // Keeps a later psx_selfcheck_init from arming the check again; only psx_selfcheck_reset
        // clears it.
        s.retired = 1;
        return;
    }
    if (s.phase == kScReplaying) psx_scheduler_top_level_resume_clear();
    // Raised before the switch, so the steps below see the number of the boundary just reached;
    // record() and the deadline tests rely on this.
    s.boundary++;
    switch (s.phase) {
        case kScArmed:
            if (window_may_start(hold)) start_window();
            break;
        case kScSnapPending:
            // Drops the pads of a frame that passed without a snapshot, so the first recorded
            // entry holds only pads from its own frame.
            clear_staged();
            if (s.boundary > s.arm_deadline) selfcheck_abort("no BB-edge save opportunity");
            break;
        case kScRecording: record(); break;
        case kScLoadPending:
            if (s.boundary > s.arm_deadline) selfcheck_abort("no BB-edge load opportunity");
            break;
        case kScReplaying: replay(); break;
    }
}
