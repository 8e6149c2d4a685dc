#pragma once
// Shared set-up for execution-core tests: a powered-on machine with a zeroed
// CPUState bound to the bus and steerable stand-in services.
#include <gtest/gtest.h>

#include "disc/cdrom/cdrom.h"

#include <cstring>

#include "devices/sio/sio.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"
#include "tests/support/diag_rings.h"
#include "tests/support/dispatch_log.h"
#include "tests/support/doubles/overlay_capture_double.h"
#include "tests/support/doubles/overlay_loader_double.h"

#include <vector>

namespace psx_test {

// Powers the machine on and resets every stand-in and test switch.
inline void reset_execution_core(CPUState &ctx) {
    psx_machine_power_on(&ctx);
    precise_slice_reset();
    fntrace_reset();
    psx_test::dispatches_clear();  // the ring starts again at 0: so does the mark
    psx_test::diag_rings_reset();
    overlay_loader_double_install();
    overlay_capture_double_install();
    g_psx_netplay_active = 0;
    g_psx_selfcheck_active = 0;
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    g_ds_recording = 0;
    g_psx_load_delay = 1;
    g_psx_mmio_wait = 1;
    g_psx_poll_proof = 0;
    g_druv_card_evcb_protect = 0;
    g_event_step_conservative = 0;
    // No nested call being unwound, and the bail counters at zero.
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
    memory_reset_mod_windows_for_test();
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    // Far away, so plain charges stay in the batch unless a test moves it.
    psx_next_service_cycle = 1u << 30;
}

class ExecutionCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_execution_core(ctx);
        unknown_seq_at_setup = crash_trace_unknown_seq_get();
    }
    // The interrupt controller and the bus keep pointers into ctx: a later
    // test that raises an interrupt or stores must not reach it once freed.
    ~ExecutionCoreTest() override {
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }
    // Committed plus batched cycles.
    uint64_t cycles() const { return psx_get_cycle_count(); }
    // Targets the unknown-dispatch ring received during this test.
    std::vector<uint32_t> unknown_dispatches() const {
        std::vector<uint32_t> out;
        for (uint64_t s = unknown_seq_at_setup; s < crash_trace_unknown_seq_get(); s++) {
            UnknownDispatchRecord r;
            out.push_back(crash_trace_unknown_get(&r, s)->addr);
        }
        return out;
    }
    CPUState ctx;
    uint64_t unknown_seq_at_setup = 0;
};

}  // namespace psx_test
