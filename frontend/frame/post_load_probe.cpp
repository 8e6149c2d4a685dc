/*
 * Logs how the machine runs during the VBlanks after a savestate load. Arming takes a baseline of
 * the counters and clears the totals; each VBlank then subtracts the baseline from a new reading,
 * moves it on and prints a line when one is due. A VBlank in which the GP0 count stands still is a
 * stall, and the PCs seen during it collect in two small tables until the count moves again or the
 * probe ends. State is kept in s_probe, while g_plp_cycle_diag is raised for the length of a
 * probe.
 */
#include "frontend/frame/post_load_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "disc/cdrom/vsync_query.h"
#include "frontend/frame/host_time.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace {

constexpr int kTable = 8;  // distinct PCs kept per table

// Counters reported as differences between probes.
struct Counters {
    uint64_t gp0, cycles, svc;
    uint64_t chk[6];  // entries, fast sr, fast none, total, evaluations, deliveries
    uint64_t hz_hits, hz_cycles;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
    uint64_t idle_skips, idle_cycles;
};

// Two parallel arrays of which the first `used` entries are valid, in the order the PCs were first
// seen and not sorted by count.
struct PcTable {
    uint32_t pc[kTable];
    uint32_t n[kTable];
    int used;
};

struct Probe {
    int enabled = -1;  // -1: switch not read yet
    int left = 0;
    // VBlanks probed so far. It rises as `left` falls, so the two add up to kPostLoadProbeVblanks
    // while a probe runs.
    int index = 0;
    // The reading of the previous VBlank, not of the moment of arming, which is why each line
    // shows the work of a single VBlank.
    Counters base{};
    uint64_t gp0_total = 0;
    uint64_t swap_total = 0, skip_total = 0, dirty_total = 0;
    uint64_t last_ms = 0;
    PcTable stall{}, live{};
    // Carries a stall over from one VBlank to the next, so that its end can be recognised.
    bool stalled = false;
    int stalled_vblanks = 0;
};

Probe s_probe;

// Returns running totals, not differences; the caller subtracts an earlier reading.
Counters read_counters() {
    Counters c{};
    c.gp0 = gpu_get_gp0_count();
    c.cycles = psx_get_cycle_count();
    c.svc = g_plp_svc_calls;
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    psx_vsync_query_hle_horizon_totals(&c.hz_hits, &c.hz_cycles);
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pumps = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_skips = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    return c;
}

void note_pc(PcTable &t, uint32_t pc) {
    for (int i = 0; i < t.used; i++) {
        if (t.pc[i] != pc) continue;
        // The count stops at its maximum, since wrapping to 0 would make the busiest PC look like
        // the rarest.
        if (t.n[i] != 0xFFFFFFFFu) t.n[i]++;
        return;
    }
    if (t.used == kTable) return;  // a ninth distinct PC is not recorded
    t.pc[t.used] = pc;
    t.n[t.used++] = 1;
}

void print_table(const char *kind, const char *why, const PcTable &t) {
    if (!t.used) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", kind, why);
    for (int i = 0; i < t.used; i++) std::fprintf(stderr, " 0x%08X\xC3\x97%u", t.pc[i], t.n[i]);
    std::fprintf(stderr, "\n");
}

// Empties both tables after printing, so the next stall starts with its own PCs.
void print_tables(const char *why) {
    print_table("stall_pcs", why, s_probe.stall);
    print_table("live_pcs", why, s_probe.live);
    s_probe.stall = PcTable{};
    s_probe.live = PcTable{};
}

// Keeps the log short without losing detail where it matters: every stalled VBlank, the first 32,
// then each multiple of 15 (45, 60 and so on). The last VBlank is named on its own, so the closing
// line does not depend on the length being a multiple of 15.
bool line_due(int index, bool stalled) {
    return stalled || index <= 32 || index % 15 == 0 || index == kPostLoadProbeVblanks;
}

}  // namespace

// Arming during a running probe starts it over with the full number of VBlanks. The switch is read
// on the first call and remembered.
void post_load_probe_arm() {
    Probe &p = s_probe;
    if (p.enabled < 0) p.enabled = psx_env_flag(PsxEnv::PSX_POST_LOAD_PROBE);
    if (!p.enabled) {
        p.left = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    p.base = read_counters();
    p.left = kPostLoadProbeVblanks;
    p.index = 0;
    p.gp0_total = p.swap_total = p.skip_total = p.dirty_total = 0;
    gl_renderer_present_probe_reset();
    p.stall = PcTable{};
    p.live = PcTable{};
    p.stalled = false;
    p.stalled_vblanks = 0;
    // Without this the first line's host_ms would count from an old or zero time instead of from
    // arming.
    p.last_ms = psx_host_mono_ms();
    g_plp_cycle_diag = 1;
    // The baseline was read before this counter is cleared, so its copy is cleared as well. Left
    // at its old value, it would make the first unsigned difference wrap to a huge number.
    g_plp_svc_calls = 0;
    p.base.svc = 0;
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

int post_load_probe_left() { return s_probe.left; }

void post_load_probe_reset() {
    // A new Probe has `enabled` at -1, so the next arming asks for the switch again.
    s_probe = Probe{};
    psx_env_forget(PsxEnv::PSX_POST_LOAD_PROBE);
    g_plp_cycle_diag = 0;
}

// Ends at once unless a probe is running. The first call after arming is #1 and the last is #300.
void post_load_probe_on_vblank(int turbo, int presented) {
    Probe &p = s_probe;
    if (p.left <= 0) return;
    p.index++;
    p.left--;
    const Counters now = read_counters();
    // The subtractions are unsigned, so a counter that wraps once between two VBlanks still gives
    // the right difference.
    Counters d{};
    d.gp0 = now.gp0 - p.base.gp0;
    d.cycles = now.cycles - p.base.cycles;
    d.svc = now.svc - p.base.svc;
    for (int i = 0; i < 6; i++) d.chk[i] = now.chk[i] - p.base.chk[i];
    d.hz_hits = now.hz_hits - p.base.hz_hits;
    d.hz_cycles = now.hz_cycles - p.base.hz_cycles;
    d.dirty_blocks = now.dirty_blocks - p.base.dirty_blocks;
    d.dirty_insns = now.dirty_insns - p.base.dirty_insns;
    d.dirty_pumps = now.dirty_pumps - p.base.dirty_pumps;
    d.stores = now.stores - p.base.stores;
    d.idle_skips = now.idle_skips - p.base.idle_skips;
    d.idle_cycles = now.idle_cycles - p.base.idle_cycles;
    // The same reading closes this VBlank and opens the next, so no count falls between two lines.
    p.base = now;
    p.gp0_total += d.gp0;
    uint64_t skips = 0, swaps = 0, marks = 0;
    int forced = 0;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    p.skip_total += skips;
    p.swap_total += swaps;
    p.dirty_total += marks;
    const uint64_t ms = psx_host_mono_ms();
    const double host_ms = double(ms - p.last_ms);
    p.last_ms = ms;

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int rect_dirty = gl_renderer_present_rect_dirty(info.display_x, info.display_y, info.width, info.height);
    CdromDebugState cd;
    cdrom_debug_snapshot(&cd);
    // On MIPS, register 31 is the return address, and coprocessor 0 registers 12 and 13 are status
    // and cause. Without a CPU they are all logged as 0.
    const CPUState *cpu = psx_machine_cpu();
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->r[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[12] : 0, cause = cpu ? cpu->cop0[13] : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    uint32_t in_exc = 0;
    // Only the exception flag is wanted here; null is passed for the other outputs.
    psx_get_freeze_diag(nullptr, nullptr, &in_exc, nullptr, nullptr, nullptr);

    if (d.gp0 == 0) {
        p.stalled = true;
        p.stalled_vblanks++;
        // The PC of the last interrupt check is preferred; when it is 0, the compiled code's
        // resume PC stands in.
        note_pc(p.stall, irq_pc ? irq_pc : resume);
        note_pc(p.live, live);
    } else if (p.stalled) {
        // The first VBlank with GPU commands closes the stall. If #10 to #14 were idle, #15 prints
        // this line with "after 5 vblanks", then the tables.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.index, p.stalled_vblanks, irq_pc, resume, func, live, ra, g_call_unit_depth,
                     g_psx_dispatch_depth);
        print_tables("end");
        p.stalled = false;
        p.stalled_vblanks = 0;
    }
    if (line_due(p.index, d.gp0 == 0)) {
        // iec is bit 0 of the status register and im2 is bit 10, so sr=0x00000401 shows both as 1.
        // Counts taken from `d` cover this VBlank only, while the register, CD and display fields
        // are the state at the moment of printing.
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
            "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            p.index, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc, g_call_unit_depth,
            g_psx_dispatch_depth, turbo, presented, (unsigned long long)swaps, (unsigned long long)skips,
            (unsigned long long)marks, forced, rect_dirty, unsigned(info.width), unsigned(info.height),
            unsigned(info.display_x), unsigned(info.display_y), info.disabled, info.depth24, (unsigned long long)d.gp0,
            cd.pending_active, cd.read_cmd, int(cd.pending_cycles), cd.reading, int(cd.read_delay),
            cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(),
            int(in_exc), 0, i_stat, i_mask, 0ull, 0ull, 0ull, psx_sched_current_tcb(), 0, 0,
            (unsigned long long)d.dirty_blocks, (unsigned long long)d.dirty_insns, (unsigned long long)d.dirty_pumps,
            (unsigned long long)d.stores, sr, int(sr & 1), int(sr >> 10 & 1), cause, (unsigned long long)d.cycles,
            host_ms, (unsigned long long)d.chk[0], (unsigned long long)d.chk[1], (unsigned long long)d.chk[2],
            (unsigned long long)d.chk[3], (unsigned long long)d.chk[4], (unsigned long long)d.chk[5], 0ull, 0ull, 0ull,
            0ull, 0ull, 0ull, 0ull, 0ull, 0u, (unsigned long long)d.svc, (unsigned long long)d.idle_skips,
            (unsigned long long)d.idle_cycles, (unsigned long long)d.hz_hits, (unsigned long long)d.hz_cycles);
    }
    if (p.left > 0) return;
    // A stall still open at the last VBlank never reaches the STALL_END branch, so its tables are
    // printed here or they would be lost.
    if (p.stalled) print_tables("done-still-stalled");
    // Lowered at the end of the probe; the totals below are sums over all its VBlanks.
    g_plp_cycle_diag = 0;
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                 p.index, (unsigned long long)p.swap_total, (unsigned long long)p.skip_total,
                 (unsigned long long)p.dirty_total, (unsigned long long)p.gp0_total);
}
