// The self-check's snapshot at the interrupt safe point and its loads (after
// presentation, or at the safe point when none is marked for the present).
//
// A load leaves by a long jump (psx_scheduler_resume_at): the frames here hold
// plain data only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/ws_frame_state.h"
#include "netplay/session/psx_netplay.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/blob/machine_blob.h"
#include "state/selfcheck/selfcheck_internal.h"
#include "state/state_front_hooks.h"

namespace {

using ull = unsigned long long;

// A PC the guest can be restarted at after a load: dispatchable, aligned, no
// exception vector, in the BIOS window or in RAM above the kernel's low page;
// and not inside an interrupted resume context that forbids a snapshot there.
bool resumable(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3)) return false;
    if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    // Dropping the segment bits lets one RAM test serve the mirrors: 0x80010000 becomes 0x10000
    // and passes, 0x80000F00 becomes 0xF00 and fails. The BIOS test uses the full address, so
    // 0x9FC00000 is refused.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool bios = pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu;
    const bool ram = phys >= 0x1000u && phys <= 0x1FFFFFu;
    return (bios || ram) && psx_irq_resume_context_snapshot_safe_at(pc);
}

uint32_t pick_resume_pc(const CPUState *ctx, uint32_t current) {
    // Ordered by preference: the safe point's own PC first, then the PCs kept by the interrupt
    // code, then the return address register and the CPU's stored PC. The first resumable one
    // wins.
    const uint32_t candidates[] = {current, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), ctx->r[31], ctx->pc};
    for (uint32_t pc : candidates)
        if (resumable(pc)) return pc;
    return 0;
}

void snapshot(CPUState *ctx, uint32_t current) {
    SelfcheckState &s = s_sc;
    const uint32_t pc = pick_resume_pc(ctx, current);
    // The phase stays at snapshot pending, so retries go on until psx_selfcheck_finish_frame finds
    // the deadline passed.
    if (!pc) return;  // the next safe point tries again
    CPUState *bound = selfcheck_cpu();
    const uint32_t live_pc = bound->pc;
    // The save call takes no PC, so the chosen one stands in the bound CPU record while the blob
    // is built. The live PC goes back right after, whether or not the save worked.
    bound->pc = pc;
    std::free(s.blob);
    s.blob = nullptr;
    s.blob_len = 0;
    const bool built = boot_state_save_buffer_raw(s.bios_checksum, s.entry_pc, &s.blob, &s.blob_len) != 0;
    bound->pc = live_pc;
    std::free(s.snap_ws);
    // Stays null when the blob was not built, so the one test below covers a failed save and a
    // failed allocation. The abort then frees whatever was made.
    s.snap_ws = built ? static_cast<uint8_t *>(std::malloc(gpu_ws_frame_state_bytes())) : nullptr;
    if (!s.snap_ws) {
        selfcheck_abort("snap save failed");
        return;
    }
    gpu_ws_frame_state_save(s.snap_ws);
    // These values are kept beside the blob because restore() puts the VBlank cycles and the frame
    // counter back itself. The boundary is what record() counts its index from.
    s.snap_boundary = s.boundary;
    s.snap_csv = interrupts_get_cycles_since_vblank();
    s.snap_host_frame = s_frame_count;
    selfcheck_set_phase(kScRecording);
    std::fprintf(stderr,
                 "psxtovrel: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s.window_no, s.snap_boundary, pc, s.blob_len, s.span, s.snap_csv, ull(s.snap_host_frame),
                 pc != current ? " (picked)" : "");
}

void print_ambient(const char *via) {
    // Called before anything is restored, so the line shows the values that the recording or the
    // previous pass left behind.
    const SelfcheckState &s = s_sc;
    PsxKernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "psxtovrel: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s.window_no, s.pass, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), ull(psx_last_irq_check_cycle()), ull(psx_interrupt_total_checks()),
                 unsigned(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen, ull(g_guest_store_count),
                 ull(g_irqctx_seq), g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled,
                 int(overlay_loader_registered_count()), dirty_ram_text_diverged_pages(), ull(kb.verifies),
                 ull(kb.invalidations));
}

void reset_window_counters() {
    // Runs at the first counted load only, so the totals gather over passes 1 to 3 and are still
    // there for the verdict.
    SelfcheckState &s = s_sc;
    s.drift = s.drift_first = 0;
    s.drift_parts[0] = '\0';
    s.cold_mismatches = s.cold_first = 0;
    s.mismatches = s.mismatch_first = 0;
    s.post_load_r1.valid = 0;
}

// Names of the core parts that differ, "none" when all match.
void core_part_names(const NetplayCoreDigestParts &a, const NetplayCoreDigestParts &b, char *out, size_t size) {
    // Both samples start zeroed, so the parts outside the core are equal and known, and only core
    // parts can be named.
    SelfcheckSample x{}, y{};
    x.e.core = a;
    y.e.core = b;
    if (!selfcheck_diff(x, y, out, size)) std::snprintf(out, size, "none");
}

void note_post_load(const CPUState *cpu) {
    // Checks that each counted load lands in the same state. Pass 1 becomes the reference and
    // passes 2 and 3 are held against it; a mismatch here is printed but does not enter the
    // verdict.
    SelfcheckState &s = s_sc;
    SelfcheckPostLoad now{};
    selfcheck_core_parts(cpu, &now.core);
    std::memcpy(now.gpr, cpu->r, sizeof now.gpr);
    now.pc = cpu->pc;
    now.cycles = psx_get_cycle_count();
    now.host_frame = s_frame_count;
    now.valid = 1;
    const int ovl = int(overlay_loader_registered_count()), freeze = overlay_loader_load_frozen();
    if (s.pass == 1 || !s.post_load_r1.valid) {
        s.post_load_r1 = now;
        std::fprintf(stderr,
                     "psxtovrel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s.window_no, now.pc, s.span, now.core.core, now.core.ram, now.core.cpu, now.core.clock,
                     ull(now.cycles), ull(now.host_frame), ovl, freeze);
        return;
    }
    const SelfcheckPostLoad &r = s.post_load_r1;
    // Compares the whole structure, including the combined core digest that the list of part names
    // leaves out.
    const bool match = r.core == now.core;
    char parts[128];
    core_part_names(r.core, now.core, parts, sizeof parts);
    std::fprintf(stderr,
                 "psxtovrel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                 "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                 s.window_no, s.pass, now.pc, s.span, match ? "MATCH" : "MISMATCH", parts, r.core.core, now.core.core,
                 r.core.ram, now.core.ram, r.core.cpu, now.core.cpu, r.core.clock, now.core.clock, ull(r.cycles),
                 ull(now.cycles), ull(r.host_frame), ull(now.host_frame), ovl, freeze);
    if (!match || std::memcmp(r.gpr, now.gpr, sizeof r.gpr) != 0) {
        char label[48];
        std::snprintf(label, sizeof label, "win#%u post_load", s.window_no);
        selfcheck_dump_gpr_diff(label, r.gpr, now.gpr);
    }
    // The PC needs its own comparison, since the core digests are taken with it set to 0.
    if (r.pc != now.pc)
        std::fprintf(stderr, "psxtovrel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window_no, r.pc, now.pc);
}

// Restores the window's snapshot; the PC to resume at, or 0 after an abort.
uint32_t restore(const char *via) {
    SelfcheckState &s = s_sc;
    // Taken down at the start, so the mark covers one load; selfcheck_schedule_load sets it again
    // for the next.
    s.load_after_present = 0;
    CPUState *cpu = selfcheck_cpu();
    if (!cpu) {
        selfcheck_abort("load with null cpu");
        return 0;
    }
    print_ambient(via);
    // The frame counter and the widescreen state keyed to it go back first:
    // the load's own resync (the UI prepass of a display list in flight)
    // judges the frame by them. A refused load puts the live ones back.
    uint8_t *live_ws = static_cast<uint8_t *>(std::malloc(gpu_ws_frame_state_bytes()));
    // Tested before any live state is touched, so running out of memory here needs nothing undone.
    if (!live_ws) {
        selfcheck_abort("snap load failed");
        return 0;
    }
    gpu_ws_frame_state_save(live_ws);
    const uint64_t live_frame = s_frame_count;
    s_frame_count = s.snap_host_frame;
    gpu_ws_frame_state_restore(s.snap_ws);
    const bool loaded = boot_state_load_buffer(s.blob, s.blob_len, s.bios_checksum, s.entry_pc) != 0;
    if (!loaded) {
        // Both go back together, because the widescreen state is keyed to the frame counter.
        s_frame_count = live_frame;
        gpu_ws_frame_state_restore(live_ws);
    }
    std::free(live_ws);
    if (!loaded) {
        selfcheck_abort("snap load failed");
        return 0;
    }
    CPUState *restored = selfcheck_cpu();
    // A zero PC has to count as a failure, because 0 is also how this function tells load() not to
    // resume.
    if (!restored->pc) {
        selfcheck_abort("snap load failed");
        return 0;
    }
    // From here on the order matters: what lies outside the blob is set only after the load has
    // succeeded, and before the guest resumes.
    interrupts_set_cycles_since_vblank(s.snap_csv);
    // Written a second time, so the snapshot's count holds whatever the load did to the counter.
    s_frame_count = s.snap_host_frame;
    overlay_loader_clear_lazy_miss();
    state_after_snapshot_load();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    // Each pass starts again at the first recorded frame.
    s.replay_idx = 0;
    // Warming loads leave the pass number alone, so the counted passes are 1 to 3 whatever the
    // prime setting. With prime 1 a window loads four times: once to warm up, then three times
    // counted.
    if (s.warming) {
        selfcheck_set_phase(kScReplaying);
        std::fprintf(stderr, "psxtovrel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window_no,
                     restored->pc, s.span, via);
    } else {
        // The pass is still 0 only on the window's first counted load; clearing later would lose
        // the drift and cold results of earlier passes.
        if (s.pass == 0) reset_window_counters();
        s.pass++;
        // The phase must be set before the jump, as nothing after psx_scheduler_resume_at runs. It
        // locks out live pads and sends the next frame end to replay().
        selfcheck_set_phase(kScReplaying);
        note_post_load(restored);
    }
    std::fflush(stderr);
    return restored->pc;
}

void load(const char *via) {
    const uint32_t pc = restore(via);
    // A zero PC means that restore() has aborted and re-armed already, so control returns to the
    // caller in the normal way.
    if (pc) psx_scheduler_resume_at(pc);
}

}  // namespace

void psx_selfcheck_poll(CPUState *ctx, uint32_t resume_pc) {
    SelfcheckState &s = s_sc;
    // Netplay stops the work here at once; the phase itself is switched off at the next frame end.
    if (!ctx || psx_netplay_active()) return;
    if (s.phase == kScSnapPending)
        snapshot(ctx, resume_pc);
    else if (s.phase == kScLoadPending && !s.load_after_present)
        load("poll");
}

void psx_selfcheck_flush_load() {
    SelfcheckState &s = s_sc;
    // Can be called at every present, since it does nothing unless selfcheck_schedule_load has
    // marked a load.
    if (s.phase != kScLoadPending || !s.load_after_present) return;
    if (!s.blob) {
        selfcheck_abort("no snap blob");
        return;
    }
    load("present");
}
