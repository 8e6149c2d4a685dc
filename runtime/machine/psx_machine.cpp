#include "runtime/machine/psx_machine.h"

#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "disc/cdrom/cdrom.h"
#include "disc/image/iso_reader_c.h"
#include "gpu/gte/gte.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "runtime/bios_hle/guest_tty.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/lockstep.h"
#include "runtime/scheduler/psx_scheduler.h"

static CPUState *s_cpu = nullptr;

namespace {

// The clock and the debug words back at zero.
void reset_clock() {
    psx_cycles_reset_for_boot();
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
}

void init_memory(const PsxMachineBoot &boot) {
    if (boot.bios_path && boot.bios_image) {
        memory_init_image(boot.bios_image, boot.bios_image_size, boot.bios_path);
    } else if (boot.bios_path) {
        memory_init(boot.bios_path);
    } else {
        memory_init_without_bios();
    }
}

void init_bus_devices() {
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
}

void init_disc(const PsxMachineBoot &boot) {
    if (boot.disc_image) {
        cdrom_init_image(boot.disc_image);
        return;
    }
    const bool none = !boot.disc_path || !boot.disc_path[0];
    if (none && boot.keep_inserted_disc) {
        cdrom_init(nullptr);
        return;
    }
    // An empty path also closes a disc an earlier session inserted.
    cdrom_init(none ? "" : boot.disc_path);
}

void init_memory_cards(const PsxMachineBoot &boot) {
    if (boot.memcard_slots) {
        memcard_init_slots(boot.memcard_dir, boot.memcard_slots);
    } else if (boot.memcard_dir) {
        memcard_init(boot.memcard_dir);
    }
}

// A zeroed CPU bound to the bus, with no load in flight and both units free.
// Its GTE registers are held in the canonical form a state load leaves them
// in (the zero LZCS counts 32 leading zeros), so that a state saved before
// the guest's first GTE write loads back to the same bytes.
void power_on_cpu(CPUState *cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    gte_cpu_canonicalize_backing(cpu);
    cpu->ld_previous = PSX_LD_NONE;
    cpu->ld_pending = PSX_LD_NONE;
    psx_cpu_bind_bus(cpu);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    psx_icache_reset();
    psx_cycles_resync_after_restore();
}

void init_cpu(CPUState *cpu) {
    power_on_cpu(cpu);
    s_cpu = cpu;
    // No interpreted run, no thread to return to and no pending escape: a run
    // stopped from a VBlank leaves the interpreter's run state behind.
    psx_scheduler_reset_for_boot();
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    precise_slice_reset();
}

int run_step(int (*step)(void *), void *ctx) { return step ? step(ctx) : -1; }

// A power-on that ends before the drive closes the image it was handed.
int end_before_disc(const PsxMachineBoot &boot, int code) {
    if (boot.disc_image) iso_close(boot.disc_image);
    return code;
}

}  // namespace

int psx_machine_power_on(CPUState *cpu, const PsxMachineBoot &boot) {
    const PsxMachineHostSteps &h = boot.steps;
    reset_clock();
    psx_guest_tty_reset();
    init_memory(boot);
    gr_set_backend_table(boot.renderer);
    if (int code = run_step(h.before_gpu, h.ctx); code >= 0) return end_before_disc(boot, code);
    gpu_init();
    if (int code = run_step(h.after_gpu, h.ctx); code >= 0) return end_before_disc(boot, code);
    init_bus_devices();
    if (int code = run_step(h.before_spu, h.ctx); code >= 0) return end_before_disc(boot, code);
    spu_init();
    init_disc(boot);
    if (int code = run_step(h.after_disc, h.ctx); code >= 0) return code;
    init_memory_cards(boot);
    if (int code = run_step(h.before_cpu, h.ctx); code >= 0) return code;
    init_cpu(cpu);
    return -1;
}

CPUState *psx_machine_cpu() { return s_cpu; }
