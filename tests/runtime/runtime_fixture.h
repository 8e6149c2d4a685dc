#pragma once
// Shared set-up for execution-core tests: a zeroed CPUState bound to the bus,
// a fresh cycle model and steerable stand-in devices.
#include <gtest/gtest.h>

#include "disc/cdrom.h"

#include <cstring>

#include "devices/sio.h"
#include "doubles/diagnostics/diagnostics_double.h"
#include "doubles/netplay/psx_netplay_double.h"
#include "doubles/overlay/overlay_loader_double.h"
#include "doubles/runtime/precise_slice_double.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/io_registers.h"
#include "runtime/timers.h"
#include "runtime/memory.h"
#include "runtime/memory_internal.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"

extern int g_selfcheck_double_enabled;

namespace psx_test {

// Resets every stand-in and the cycle model; the bus storage is cleared.
inline void reset_execution_core(CPUState &ctx) {
    cdrom_init(nullptr);
    precise_slice_double_reset();
    diagnostics_double_reset();
    overlay_loader_double_reset();
    sio_init();
    g_netplay_double = NetplayDouble{};
    g_selfcheck_double_enabled = 0;
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    g_ds_recording = 0;
    g_psx_load_delay = 1;
    g_psx_mmio_wait = 1;
    g_psx_poll_proof = 0;
    g_druv_card_evcb_protect = 0;
    g_event_step_conservative = 0;
    g_debug_last_store_pc = 0;

    std::memset(&ctx, 0, sizeof ctx);
    psx_cpu_bind_bus(&ctx);
    std::memset(ram, 0, PSX_RAM_SIZE);
    std::memset(scratchpad, 0, PSX_SCRATCHPAD_SIZE);
    std::memset(bios_rom, 0, PSX_BIOS_SIZE);
    cache_ctrl = 0;
    memory_reset_mod_windows_for_test();
    dirty_ram_reset_for_boot();
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    psx_cycles_reset_for_boot();
    psx_io_reset();
    interrupts_init();
    timers_init();
    dma_init();
    psx_cycles_resync_after_restore(&ctx);
    // Far away, so plain charges stay in the batch unless a test moves it.
    psx_next_service_cycle = 1u << 30;
    psx_icache_reset();
}

class ExecutionCoreTest : public ::testing::Test {
protected:
    void SetUp() override { reset_execution_core(ctx); }
    // Committed plus batched cycles.
    uint64_t cycles() const { return psx_get_cycle_count(); }
    CPUState ctx;
};

}  // namespace psx_test
