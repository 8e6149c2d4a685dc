// The savestate executor at the interrupt safe point: a pending save picks a
// resume PC the dispatcher can re-enter (or waits for one), a pending load
// restores the machine and restarts the guest at the restored PC.
//
// A load leaves by a long jump (psx_scheduler_resume_at): the work that needs
// strings runs in helpers that have returned before the jump, so the poll's
// own frame holds plain data only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/cdrom/cdrom.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/blob/machine_blob.h"
#include "state/blob/resume_pc.h"
#include "state/savestate/savestate.h"
#include "state/savestate/savestate_internal.h"
#include "state/state_front_hooks.h"

namespace {

// Without a hint the save goes ahead only at the CPU's own pc.
bool save_may_go_ahead(const ResumeChoice &c, const CPUState *cpu, uint32_t hint) {
    if (!c.pc || !c.safe) return false;
    if (hint) return true;
    const uint32_t cpu_pc = cpu ? cpu->pc : 0;
    return cpu_pc && (c.pc & 0x1FFFFFFFu) == (cpu_pc & 0x1FFFFFFFu);
}

void finish(bool load, int slot, bool ok) {
    SavestateRequests &r = s_ss_req;
    r.status_generation++;
    r.status_pending = 0;
    r.status_last_ok = ok;
    if (!ok) {
        if (load) {
            r.load_failed = 1;
        } else {
            r.last_save_pc = 0;
            r.save_failed = 1;
        }
    }
    state_front_savestate_done(load, slot, ok);
}

void print_defer_line(const char *prefix, int slot, const ResumeChoice &c) {
    std::fprintf(stderr,
                 "%s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 prefix, slot, c.candidates[1], c.candidates[2], c.candidates[3], c.candidates[4], c.candidates[5],
                 c.candidates[6], c.safe, c.site);
}

void save_now(CPUState *cpu, uint32_t hint, int slot, uint32_t pc) {
    SavestateRequests &r = s_ss_req;
    r.save_pending = -1;
    r.save_defer_slot = -1;
    const std::string path = savestate_slot_file(slot, ".pst");
    if (path.empty() || !cpu) {
        finish(false, slot, false);
        return;
    }
    if (!hint) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    savestate_make_dirs(s_savestate.dir);
    // The blob stores the machine's CPU record; it is saved with the resume
    // PC and put back as it was.
    CPUState *bound = psx_machine_cpu() ? psx_machine_cpu() : cpu;
    const uint32_t live_pc = bound->pc;
    bound->pc = pc;
    const bool ok = boot_state_save(s_savestate.bios_checksum, s_savestate.entry_pc, path.c_str()) != 0;
    bound->pc = live_pc;
    // The slot is saved without a thumbnail that cannot be written; the
    // line after the save's says why.
    char thumb_failure[512] = "";
    if (ok) {
        r.last_save_pc = pc;
        r.save_failed = 0;
        savestate_capture_thumb(slot, thumb_failure, sizeof thumb_failure);
    }
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc,
                 path.c_str());
    if (thumb_failure[0]) std::fprintf(stderr, "savestate: slot %d has no thumbnail: %s\n", slot, thumb_failure);
    finish(false, slot, ok);
}

// False while the save waits for a safe resume PC (a pending load waits too).
bool serve_save(CPUState *cpu, uint32_t hint) {
    SavestateRequests &r = s_ss_req;
    const int slot = r.save_pending;
    if (!s_savestate.configured || !savestate_slot_valid(slot)) {
        r.save_pending = -1;
        r.save_defer_slot = -1;
        finish(false, slot, false);
        return true;
    }
    const ResumeChoice c = choose_resume_pc(cpu, hint);
    if (save_may_go_ahead(c, cpu, hint)) {
        save_now(cpu, hint, slot, c.pc);
        return true;
    }
    const double now = savestate_now_ms();
    if (r.save_defer_slot != slot) {
        r.save_defer_slot = slot;
        r.save_defer_t0 = now;
        print_defer_line("savestate: deferring", slot, c);
    }
    if (now - r.save_defer_t0 < kSavestateDeferMs) return false;
    r.save_pending = -1;
    r.save_defer_slot = -1;
    print_defer_line("savestate: SAVE FAILED", slot, c);
    finish(false, slot, false);
    return true;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Restores the pending load; the PC to resume at, or 0 after a failure
// (already reported).
uint32_t serve_load(CPUState *cpu) {
    SavestateRequests &r = s_ss_req;
    const auto t0 = std::chrono::steady_clock::now();
    const int slot = r.load_pending;
    r.load_pending = -1;
    const bool from_blob = r.load_blob != nullptr;
    bool ok = false;
    if (from_blob) {
        char why[256];
        ok = boot_state_load_buffer(r.load_blob, r.load_blob_len, s_savestate.bios_checksum, s_savestate.entry_pc, why,
                                    sizeof why) != 0;
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", r.load_blob_len,
                         s_savestate.entry_pc);
        std::free(r.load_blob);
        r.load_blob = nullptr;
        r.load_blob_len = 0;
    } else {
        const std::string path = savestate_slot_file(slot, ".pst");
        char why[256] = "";
        if (path.empty()) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        } else {
            ok = boot_state_load(path.c_str(), s_savestate.bios_checksum, s_savestate.entry_pc, why, sizeof why) != 0;
            // The reason may name the file itself already.
            if (!ok && std::strstr(why, path.c_str()))
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d (%s)\n", slot, why);
            else if (!ok)
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s (%s)\n", slot, path.c_str(), why);
        }
    }
    CPUState *restored = psx_machine_cpu() ? psx_machine_cpu() : cpu;
    const uint32_t pc = restored ? restored->pc : 0;
    if (ok && !resume_pc_usable(pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, pc,
                     from_blob ? " [blob]" : "");
        ok = false;
    }
    if (!ok) {
        finish(true, slot, false);
        return 0;
    }
    const double boot_ms = ms_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    cdrom_accelerate_after_savestate();
    r.status_generation++;
    r.load_completed = 1;
    r.status_pending = 0;
    r.status_last_ok = 1;
    state_after_savestate_load();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, pc, boot_ms, ms_since(t1), ms_since(t0), from_blob ? " [blob]" : "");
    state_front_savestate_done(1, slot, 1);
    return pc;
}

}  // namespace

void savestate_poll(CPUState *cpu, uint32_t hint) {
    if (s_ss_req.save_pending >= 0 && !serve_save(cpu, hint)) return;
    if (s_ss_req.load_pending < 0) return;
    const uint32_t pc = serve_load(cpu);
    if (pc) psx_scheduler_resume_at(pc);
}
