// Rollback cost on the translated demo under the coordinator, as live play
// runs it (every tick snapshotted, interval 16, dense window 8):
// - ring save: the coordinator's own saves into the ring, with the
//   incremental VRAM mirror, over 60 frames of play;
// - ring load: a snapshot four ticks back restored, then the newest one;
// - rollback N: a realign N ticks back queued at the end of a frame, until
//   the guest has replayed the N frames with the same pads (and taken the
//   snapshots the coordinator takes on the way): load, resyncs, resume,
//   emulation. The dense window is 24 here, so the ring holds every tick
//   loaded.
// Each rollback runs in three ways (the second argument, "program"):
// 0 the game never started, as this benchmark always ran it: the demo's
//   pages keep their load-time marks, so once the interpreter runs the
//   starfield the demo reads from its disc, it goes on interpreting the
//   demo's own code the starfield returns to;
// 1 the game started at its entry, as the program starts it: its code runs
//   translated and only the starfield is interpreted, as a run without the
//   overlay cache has it;
// 2 as 1 with the starfield compiled, as the program runs the demo by
//   default once its shard cache holds it (a first run captures and compiles
//   it): the shard loaded when the code is first entered and run natively in
//   live frames and replayed ones alike. This way first makes that cache with
//   a run of its own (the toolchain beside the programs).
// Goals (reported, never tested): save and load within 0.5 ms, an 8-frame
// rollback within 4 ms on one core.
// For instruction counts, run one rollback benchmark under callgrind with
// --dump-before=bench_rollback_span_mark: every second part after the first
// is one rollback (from its queueing to the frame that rolled back again).
// The ring benchmarks mark the end of their warm-up the same way (with
// --toggle-collect=netplay_snap_ring_save* or netplay_snap_ring_load*, the
// second part holds the measured saves or loads).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/starfield_shard.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/snap_ring.h"
#include "tests/support/rollback_demo.h"

// Called where each timed rollback starts and ends; kept out of line so a
// profiler can cut its profile there.
extern "C" [[gnu::noinline]] void bench_rollback_span_mark(uint32_t tick) { benchmark::DoNotOptimize(tick); }

namespace {

using Clock = std::chrono::steady_clock;
// Play after the intro movie (its sound stream ends late).
constexpr uint32_t kWarmUp = 280, kFrames = 60;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool boot(psx_test::RollbackDemo &demo, benchmark::State &state) {
    // A dense window of 24 keeps every tick a 24-frame rollback loads.
    setenv("PSX_NET_SNAP_DENSE", "24", 1);
    rb_forget_settings();
    std::string error;
    if (demo.boot(error)) return true;
    state.SkipWithError(("the demo does not run under the coordinator: " + error).c_str());
    return false;
}

void BM_RingSave(benchmark::State &state) {
    for (auto _ : state) {
        psx_test::RollbackDemo demo;
        if (!boot(demo, state)) return;
        SnapRingTelemetry before{};
        demo.on_frame_end = [&](uint32_t t) {
            if (t != kWarmUp) return;
            before = netplay_snap_ring_telemetry();
            bench_rollback_span_mark(t);
        };
        demo.run(kWarmUp + kFrames + 1);
        const SnapRingTelemetry &after = netplay_snap_ring_telemetry();
        const double saves = double(after.saves - before.saves);
        const double ms = (after.total_ms - before.total_ms) / saves;
        state.SetIterationTime(ms / 1e3);
        state.counters["save_ms"] = ms;
        state.counters["kbytes"] = double(after.total_bytes - before.total_bytes) / saves / 1024;
        state.counters["dirty_rows"] = double(after.dirty_rows_sum - before.dirty_rows_sum) / saves;
        state.counters["incremental"] = double(after.incremental_saves - before.incremental_saves) / saves;
    }
}
BENCHMARK(BM_RingSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RingLoad(benchmark::State &state) {
    for (auto _ : state) {
        psx_test::RollbackDemo demo;
        if (!boot(demo, state)) return;
        double ms = 0;
        int loads = 0;
        // At a frame's end its own snapshot is not taken yet: the newest is the
        // previous tick's, and reloading it puts the frame back as it was.
        demo.on_frame_end = [&](uint32_t t) {
            if (t == kWarmUp) bench_rollback_span_mark(t);
            if (t < kWarmUp || t >= kWarmUp + kFrames) return;
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(
                netplay_snap_ring_load(rb_binding().snaps, t - 4, demo.cpu(), demo.bios_id, demo.entry_pc));
            benchmark::DoNotOptimize(
                netplay_snap_ring_load(rb_binding().snaps, t - 1, demo.cpu(), demo.bios_id, demo.entry_pc));
            ms += ms_since(t0);
            loads += 2;
        };
        demo.run(kWarmUp + kFrames + 1);
        state.SetIterationTime(ms / loads / 1e3);
        state.counters["load_ms"] = ms / loads;
    }
}
BENCHMARK(BM_RingLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Rollback(benchmark::State &state) {
    const uint32_t n = uint32_t(state.range(0));
    const int64_t program = state.range(1);
    constexpr int kRollbacks = 5;
    constexpr uint32_t kSpacing = 40;
    for (auto _ : state) {
        bench_starfield::CompiledStarfield starfield(program == 2);
        if (!starfield.cache_ready(state)) return;
        psx_test::RollbackDemo demo;
        if (!boot(demo, state)) return;
        if (program >= 1) guest_harness_set_game_range();
        if (!starfield.start(state)) return;
        uint64_t native_at = 0, native_replayed = 0;
        double ms = 0;
        int done = 0;
        uint32_t at = kWarmUp;  // the tick whose end queues the next rollback
        bool replaying = false;
        Clock::time_point t0;
        demo.on_frame_end = [&](uint32_t t) {
            if (replaying && t == at) {  // the replay is back at the tick that rolled back
                ms += ms_since(t0);
                native_replayed += bench_starfield::native_calls() - native_at;
                bench_rollback_span_mark(t);
                done++;
                replaying = false;
                at += kSpacing;
                return;
            }
            if (replaying || t != at || done == kRollbacks) return;
            replaying = true;
            native_at = bench_starfield::native_calls();
            bench_rollback_span_mark(t);
            t0 = Clock::now();
            schedule_live_realign(t - n, "bench");
        };
        demo.run(kWarmUp + kSpacing * kRollbacks + n * kRollbacks + 10);
        if (!done) {
            state.SkipWithError("no rollback completed");
            return;
        }
        state.SetIterationTime(ms / done / 1e3);
        state.counters["rollback_ms"] = ms / done;
        state.counters["per_frame_ms"] = ms / done / n;
        // Native calls into compiled overlays a rollback made (0 interpreted).
        state.counters["native_calls"] = double(native_replayed) / done;
    }
}
BENCHMARK(BM_Rollback)
    ->ArgsProduct({{1, 8, 24}, {0, 1, 2}})
    ->ArgNames({"frames", "program"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
