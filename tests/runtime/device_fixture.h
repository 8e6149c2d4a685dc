#pragma once
// Fresh interrupt controller, counters and device doubles for each test.
#include <gtest/gtest.h>

#include "disc/cdrom.h"

#include "doubles/overlay/overlay_loader_double.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/audio_trace.h"
#include "doubles/diagnostics/diagnostics_double.h"
#include "doubles/gpu/gpu_double.h"
#include "doubles/netplay/psx_netplay_double.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "runtime/interrupt_delivery.h"
#include "devices/mdec.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "overlay/overlay_loader.h"
#include "runtime/io_registers.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

// VBlanks the GPU passed on to the front end's callback.
inline int g_device_test_vblanks;
inline void device_test_count_vblank() { g_device_test_vblanks++; }

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = 1u << 30;
        cdrom_init("");  // an empty path closes any disc an earlier test mounted
        gpu_double_reset();
        g_netplay_double = NetplayDouble{};
        gpu_init();
        g_device_test_vblanks = 0;
        gpu_set_vblank_callback(device_test_count_vblank);
        sio_init();
        spu_init();
        audio_trace_init();
        mdec_init();
        overlay_loader_double_reset();
        diagnostics_double_reset();
        psx_irq_delivery_reset();
        vblank_cycles = kVblankCycles60Hz;
        psx_set_midframe_audio_pump(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        psx_io_reset();
        interrupts_init();
        timers_init();
        dma_init();
    }
    void TearDown() override { gpu_set_vblank_callback(nullptr); }
};
