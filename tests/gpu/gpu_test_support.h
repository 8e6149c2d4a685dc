#pragma once
// Shared set-up of the GPU tests: a powered-on GPU on the software backend
// with every double reset.
#include "devices/sio/sio.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_services.h"
#include "state/rollback/psx_netplay_rb.h"
#include "tests/support/diag_rings.h"

#include <gtest/gtest.h>

#include <initializer_list>

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend_table(nullptr);
        // The renderer's wide surface and the census switch live for the
        // process: another test may have left a surface configured (the
        // worker then stays idle) or the census off.
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        gpu_ws_census_set(1);
        interrupts_init();
        gpu_ws_engine_reset();
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
        pgxp_set_enabled(0);
        g_psx_netplay_active = 0;
        sio_init();
        fntrace_reset();
        psx_test::diag_rings_reset();
        psx_netplay_rb_cold_reset();  // no sticky resume PC
        gpu_vram_dirty_set_tracking(0);
        gpu_init();
    }
    void TearDown() override { gr_set_backend_table(nullptr); }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static void gp1(uint32_t word) { gpu_write_gp1(word); }
    // The widescreen engine in `mode` at 16:9: every frame engaged (full 2D),
    // or with nothing to engage it every frame shown plain 4:3.
    static void ws_engage(int mode, bool engaged = true) {
        gpu_ws_set_full_2d(engaged);  // first: configuring syncs the wide surface
        gpu_ws_configure(16, 9, 0, 0, mode);
    }
};
