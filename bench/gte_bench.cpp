// GTE command throughput: RTPT (three projections) and NCDS (one lit,
// depth-cued vertex) per host second, on a typical scene; plain, with
// geometry correction recording every projection, and with the widescreen
// X scale active (16:9, every frame engaged).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"

namespace {

struct Scene {
    uint32_t data[32] = {};
    uint32_t ctrl[32] = {};
    Scene() {
        ctrl[0] = 0xFE000F00, ctrl[1] = 0x01800100, ctrl[2] = 0xFD000E00, ctrl[3] = 0x0280FF00, ctrl[4] = 0x0F80;
        ctrl[5] = 100, ctrl[6] = 0xFFFFFFCE, ctrl[7] = 2000;
        ctrl[8] = 0xFC000800, ctrl[9] = 0x01000200, ctrl[10] = 0x03000C00, ctrl[11] = 0x0100FA00, ctrl[12] = 0x0900;
        ctrl[13] = 0x80, ctrl[14] = 0x40, ctrl[15] = 0x20;
        ctrl[16] = 0x04001000, ctrl[17] = 0x0800FE00, ctrl[18] = 0x01000C00, ctrl[19] = 0xFF000300, ctrl[20] = 0x0E00;
        ctrl[21] = 0x0F00, ctrl[22] = 0x0800, ctrl[23] = 0x0100;
        ctrl[24] = 160 << 16, ctrl[25] = 120 << 16, ctrl[26] = 300, ctrl[27] = 0xFFFFF300, ctrl[28] = 0x01400000;
        data[0] = 0xFF380064, data[1] = 300, data[2] = 0x01F4FC18, data[3] = 800, data[4] = 0x0BB80FA0, data[5] = 500;
        data[6] = 0x20806040, data[8] = 0x800;
    }
};

enum Extension { PLAIN, CORRECTION, X_SCALE };

// Sets one extension up for the run and takes it down again.
struct ExtensionScope {
    explicit ExtensionScope(Extension e) {
        if (e == CORRECTION) gte_geometry_correction_set(1);
        if (e == X_SCALE) {
            gpu_ws_configure(16, 9, 0, 0, 1);
            gpu_ws_set_full_2d(1);
            gte_set_display_aspect(16, 9);
        }
    }
    ~ExtensionScope() {
        gte_geometry_correction_set(0);
        gte_set_display_aspect(4, 3);
        gpu_ws_engine_reset();
    }
};

void BM_GteCommand(benchmark::State &state, uint32_t command, Extension extension) {
    ExtensionScope scope(extension);
    Scene s;
    for (auto _ : state) {
        gte_regs_execute(s.data, s.ctrl, command);
        benchmark::DoNotOptimize(s.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_GteCommand, rtpt, 0x00080030u, PLAIN);
BENCHMARK_CAPTURE(BM_GteCommand, ncds, 0x00080413u, PLAIN);
BENCHMARK_CAPTURE(BM_GteCommand, rtpt_correction, 0x00080030u, CORRECTION);
BENCHMARK_CAPTURE(BM_GteCommand, ncds_correction, 0x00080413u, CORRECTION);
BENCHMARK_CAPTURE(BM_GteCommand, rtpt_x_scale, 0x00080030u, X_SCALE);
BENCHMARK_CAPTURE(BM_GteCommand, ncds_x_scale, 0x00080413u, X_SCALE);

}  // namespace
