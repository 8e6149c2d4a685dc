#pragma once
// The machine a rollback match's stop compares across its sides: CRC-32s of
// RAM, VRAM and sound RAM, the core digest and one digest over those and the
// display, drive, sound and video decoder digests. Every side measures the
// machine after the same tick, the last one before the stop, whether it
// stands there live or only its snapshot of that tick holds it; the CPU
// record is measured as the frame commits measure it, without the pc (a
// snapshot holds the resume PC it was saved with, the live record whatever
// the guest last left there), so both measures of one machine agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu.h"
#include "disc/hash/crc32.h"
#include "gpu/processor/gpu_display.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/blob/machine_blob.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/snap_ring.h"

struct StopMachine {
    uint32_t ram = 0, vram = 0, spu_ram = 0, core = 0, digest = 0;
    bool operator==(const StopMachine &) const = default;
};

// The machine as it stands, `cpu` its CPU record.
inline StopMachine stop_machine_now(const CPUState *cpu) {
    StopMachine m;
    m.ram = crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE);
    m.vram = crc32_compute(gpu_get_vram(), gpu_get_vram_bytes());
    m.spu_ram = crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes());
    CPUState measured;
    m.core = netplay_core_digest(psx_netplay_rb_cpu_for_present_digest(&measured, cpu));
    const uint32_t values[8] = {m.ram,
                                m.vram,
                                m.spu_ram,
                                m.core,
                                netplay_av_digest().value,
                                netplay_cdrom_digest().value,
                                netplay_spu_digest().value,
                                netplay_mdec_digest().value};
    m.digest = crc32_compute(reinterpret_cast<const uint8_t *>(values), sizeof values);
    return m;
}

// The machine after `tick` as the ring's snapshot of it holds it, measured
// with the snapshot loaded into the machine and `cpu`; the live machine is
// put back after. False (nothing changed) when the ring has no snapshot of
// the tick or it does not load.
inline bool stop_machine_from_snapshot(KytSnapRing *ring, uint32_t tick, CPUState *cpu, uint32_t bios_id,
                                       uint32_t entry_pc, StopMachine *out) {
    if (!ring || !cpu || !kyt_snap_ring_has(ring, tick)) return false;
    uint8_t *live = nullptr;
    size_t live_bytes = 0;
    bool taken = false;
    if (boot_state_save_buffer_raw(bios_id, entry_pc, &live, &live_bytes) &&
        netplay_snap_ring_load(ring, tick, cpu, bios_id, entry_pc)) {
        *out = stop_machine_now(cpu);
        boot_state_load_buffer(live, live_bytes, bios_id, entry_pc);
        std::memcpy(cpu, psx_machine_cpu(), PSX_CPU_SAVED_BYTES);
        taken = true;
    }
    std::free(live);
    return taken;
}
