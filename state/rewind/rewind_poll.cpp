// The rewind at the interrupt safe point: a pending load restores a snapshot
// and restarts the guest there (a long jump); otherwise a due capture stores
// the machine's state and a thumbnail.
//
// The poll's frame holds plain data only: the load leaves it by a long jump.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom/cdrom.h"
#include "netplay/session/psx_netplay.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/blob/machine_blob.h"
#include "state/blob/resume_pc.h"
#include "state/rewind/rewind_internal.h"
#include "state/rollback/snap_ring.h"
#include "state/state_front_hooks.h"

namespace {

CPUState *machine_cpu(CPUState *cpu) { return psx_machine_cpu() ? psx_machine_cpu() : cpu; }

void keep_thumbnail(uint32_t frame) {
    RewindState &s = s_rw;
    uint32_t i = 0;
    while (i < s.count && s.ticks[i] != frame) i++;
    if (i == s.count) {
        if (s.count == s.depth) {  // drop the oldest
            std::memmove(&s.thumbs[0], &s.thumbs[1], sizeof(RewindThumb) * (s.count - 1));
            std::memmove(&s.ticks[0], &s.ticks[1], sizeof(uint32_t) * (s.count - 1));
            s.count--;
        }
        i = s.count++;
        s.sel = i;
    }
    s.thumbs[i].frame = frame;
    s.ticks[i] = frame;
    state_thumb_capture(s.thumbs[i].px, 0);
}

void capture(CPUState *cpu, uint32_t hint) {
    RewindState &s = s_rw;
    const ResumeChoice c = choose_resume_pc(cpu, hint);
    if (!c.pc || !c.safe) return;  // stays due
    CPUState *bound = machine_cpu(cpu);
    if (!bound) return;
    const uint32_t live_pc = bound->pc;
    bound->pc = c.pc;
    uint8_t *blob = nullptr;
    size_t size = 0;
    const bool built = boot_state_save_buffer_raw(s.bios, s.entry, &blob, &size) != 0;
    bound->pc = live_pc;
    if (!built || !kyt_snap_ring_store(s.ring, s.frame, blob, size)) return;  // the ring freed a refused blob
    keep_thumbnail(s.frame);
    s.panel_dirty = 1;
    s.capture_due = 0;
    s.last_capture_frame = s.frame;
}

// Restores the requested snapshot; the PC to resume at, or 0.
uint32_t load(CPUState *cpu) {
    RewindState &s = s_rw;
    s.load_pending = 0;
    s.open = 0;
    s.anim_dir = -1;
    s.anim_t0 = 0;
    if (!cpu) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::printf("psxtovrel: rewind load needs HLE scheduler\n");
        return 0;
    }
    const uint32_t tick = s.load_tick;
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(s.ring, tick, &size);
    if (!blob || !size) return 0;
    if (!boot_state_load_buffer(blob, size_t(size), s.bios, s.entry)) return 0;
    CPUState *restored = machine_cpu(cpu);
    const uint32_t pc = restored->pc;
    if (!resume_pc_usable(pc)) return 0;

    kyt_snap_ring_drop_after(s.ring, tick);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.count; i++) {
        if (s.ticks[i] > tick) continue;
        if (kept != i) {
            std::memcpy(&s.thumbs[kept], &s.thumbs[i], sizeof(RewindThumb));
            s.ticks[kept] = s.ticks[i];
        }
        kept++;
    }
    s.count = kept;
    if (s.sel >= s.count) s.sel = s.count ? s.count - 1 : 0;
    s.frame = tick;
    s.last_capture_frame = tick;
    s.capture_due = 0;
    s.panel_dirty = 1;

    cdrom_accelerate_after_savestate();
    state_after_savestate_load();
    state_front_toast("Rewind loaded", 1200);
    return pc;
}

}  // namespace

void psx_rewind_poll(CPUState *ctx, uint32_t resume_pc) {
    RewindState &s = s_rw;
    if (!s.configured) return;
    if (s.load_pending) {
        const uint32_t pc = load(ctx);
        if (pc) psx_scheduler_resume_at(pc);
        return;
    }
    if (s.capture_due && !s.open && !psx_netplay_active()) capture(ctx, resume_pc);
}
