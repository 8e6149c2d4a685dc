/*
 * Puts the emulated devices back to a known starting state before each test and counts the VBlanks
 * the GPU reports. SetUp resets the cycle clock, installs the overlay doubles and initialises the
 * hardware modules; a plain function then bumps a shared counter through the GPU's callback.
 * Counter and module state are process-wide globals, so a derived fixture that overrides SetUp has
 * to call this one too.
 */
#pragma once
// Fresh interrupt controller, counters and device stand-ins for each test.
#include <gtest/gtest.h>

#include "disc/cdrom/cdrom.h"

#include "devices/audio/audio_trace.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/ws_engine.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/diag_rings.h"
#include "tests/support/doubles/overlay_capture_double.h"
#include "tests/support/doubles/overlay_loader_double.h"

// VBlanks the GPU passed on to the front end's callback.
inline int g_device_test_vblanks;
inline void device_test_count_vblank() { g_device_test_vblanks++; }

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        // Places the next service at cycle 1,073,741,824, far beyond what a short test charges, so
        // a test that wants a service sets its own deadline.
        psx_next_service_cycle = 1u << 30;
        g_event_step_conservative = 0;  // a setting some tests switch on
        g_shadow_mmio_hits = 0;
        cdrom_init("");  // an empty path closes any disc an earlier test mounted
        gpu_ws_engine_reset();
        g_psx_netplay_active = 0;
        gpu_init();
        g_device_test_vblanks = 0;
        gpu_set_vblank_callback(device_test_count_vblank);
        sio_init();
        spu_init();
        audio_trace_init();
        mdec_init();
        overlay_loader_double_install();
        overlay_capture_double_install();
        fntrace_reset();
        psx_test::diag_rings_reset();
        psx_irq_delivery_reset();
        vblank_cycles = kVblankCycles60Hz;
        psx_set_midframe_audio_pump(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        psx_io_reset();
        interrupts_init();
        timers_init();
        dma_init();
    }
    // The callback is global: left installed, it would go on counting under later tests that do
    // not use this fixture.
    void TearDown() override { gpu_set_vblank_callback(nullptr); }
};
