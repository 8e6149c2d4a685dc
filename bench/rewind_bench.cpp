// Rewind capture cost on the demo: one capture is the uncompressed machine
// blob stored in the ring plus the 128 x 96 thumbnail, taken at each of 60
// VBlanks once the demo draws every frame. The time reported is per capture;
// "per_frame_us" spreads it over the default cadence (one capture every 15
// frames).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "runtime/machine/psx_machine.h"
#include "state/rollback/snap_ring.h"
#include "state/savestate/state_thumb.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

constexpr uint64_t kWarmUp = psx_test::kDemoSceneVblank + 30, kCaptures = 60;

void BM_RewindCapture(benchmark::State &state) {
    static uint32_t thumb[kStateThumbWidth * kStateThumbHeight];
    double total_us = 0;
    uint64_t captures = 0;
    for (auto _ : state) {
        std::string error;
        if (!psx_test::demo_boot(error)) {
            state.SkipWithError(("the demo's disc does not boot: " + error).c_str());
            return;
        }
        KytSnapRing *ring = kyt_snap_ring_create(50);
        double us = 0;
        guest_runner_run(kWarmUp + kCaptures, [&](uint64_t vblank) {
            if (vblank < kWarmUp) return;
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(netplay_snap_ring_save(ring, uint32_t(vblank), psx_machine_cpu(), 0, 0));
            state_thumb_capture(thumb, 0);
            us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            captures++;
        });
        kyt_snap_ring_destroy(ring);
        state.SetIterationTime(us / 1e6 / double(kCaptures));
        total_us += us;
    }
    if (captures) {
        state.counters["capture_us"] = total_us / double(captures);
        state.counters["per_frame_us"] = total_us / double(captures) / 15;
    }
}
BENCHMARK(BM_RewindCapture)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
