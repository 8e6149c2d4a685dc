#pragma once
// Shared set-up of the GPU tests: a powered-on GPU on the software backend
// with every double reset.
#include "devices/sio.h"
#include "doubles/diagnostics/diagnostics_double.h"
#include "doubles/gpu/widescreen_double.h"
#include "doubles/gpu/precise_services_double.h"
#include "gpu/pgxp.h"
#include "doubles/gpu/ws_gpu_double.h"
#include "doubles/gpu/ws_gpu_prim_double.h"
#include "doubles/mods/mods_double.h"
#include "doubles/netplay/psx_netplay_double.h"
#include "runtime/interrupt_check.h"
#include "runtime/interrupts.h"
#include "doubles/state/psx_rollback_double.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_vram_dirty.h"

#include <gtest/gtest.h>

#include <initializer_list>

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend_table(nullptr);
        interrupts_init();
        widescreen_double_reset();
        ws_gpu_double_reset();
        ws_gpu_prim_double_reset();
        precise_services_double_reset();
        pgxp_set_enabled(0);
        mods_double_reset();
        g_netplay_double = NetplayDouble{};
        sio_init();
        diagnostics_double_reset();
        rollback_double_reset();
        gpu_vram_dirty_set_tracking(0);
        gpu_init();
    }
    void TearDown() override { gr_set_backend_table(nullptr); }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static void gp1(uint32_t word) { gpu_write_gp1(word); }
};
