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
// Each rollback runs in two configurations: the starfield the demo reads from
// its disc interpreted (the second argument 0, as a run without the overlay
// cache has it), and compiled (1): as the program runs the demo by default
// once its shard cache holds the starfield (a first run captures and compiles
// it), the shard loaded when the code is first entered and run natively in
// live frames and replayed ones alike. The compiled configuration first makes
// that cache with a run of its own (the toolchain beside the programs).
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
#include <filesystem>
#include <memory>
#include <string>

#include "demo/starfield.h"
#include "diagnostics/traces/fntrace.h"
#include "frontend/startup/host_services.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/snap_ring.h"
#include "tests/support/autocompile_wait.h"
#include "tests/support/rollback_demo.h"
#include "tools/psxtovrel_run/run_overlays.h"

// Called where each timed rollback starts and ends; kept out of line so a
// profiler can cut its profile there.
extern "C" [[gnu::noinline]] void bench_rollback_span_mark(uint32_t tick) { benchmark::DoNotOptimize(tick); }

namespace {

using Clock = std::chrono::steady_clock;
// Play after the intro movie (its sound stream ends late).
constexpr uint32_t kWarmUp = 280, kFrames = 60;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

namespace fs = std::filesystem;

// The core's services as the program installs them (the overlay loader's and
// capture's among them) while it lives, then as they were.
class ProgramServices {
public:
    ProgramServices() : saved_(g_psx_services) { psx_host_services_install(); }
    ~ProgramServices() { g_psx_services = saved_; }
    ProgramServices(const ProgramServices &) = delete;
    ProgramServices &operator=(const ProgramServices &) = delete;

private:
    PsxServices saved_;
};

// The overlay modules as before any run (the overlay start-up configures them
// once per process).
void forget_overlays() {
    run_overlays_stop();
    overlay_capture_set_clock(nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_capture_reset();
    autocompile_reset();
    overlay_loader_reset();
    fntrace_reset();
}

// The autocapture's clock while the cache is made: a VBlank's milliseconds for
// each VBlank run, so when it snapshots follows the guest alone.
uint64_t s_capture_ms;
uint64_t capture_clock() { return s_capture_ms; }

// Native calls the overlay loader made so far.
uint64_t native_calls() {
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    return native;
}

// A copy of the demo's game folder whose shard cache holds the compiled
// starfield, made once per process as a first run of the program makes it:
// the demo boots with the overlay work started, the starfield runs
// interpreted and is captured, the compile command compiles it and the shard
// is published. Each VBlank waits for a running compile's publication, so the
// cache does not depend on how fast this machine compiles. Empty with a reason
// in `error` when it cannot be made.
class StarfieldCache {
public:
    ~StarfieldCache() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const std::string &game(std::string &error) {
        if (game_.empty() && error_.empty()) make();
        error = error_;
        return game_;
    }
    fs::path cache() const { return dir_ / "cache"; }

private:
    fs::path dir_;
    std::string game_, error_;

    void make() {
        char pattern[] = "/tmp/bench_rollback_XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        if (!fs::exists(fs::path(PSX_TOOLCHAIN_PARENT) / "overlay_toolchain" / "python")) {
            error_ = "no overlay toolchain in the build";
            return;
        }
        const std::string game = psx_test::demo_game_copy(dir_ / "game");
        setenv("PSX_OVERLAY_CAPTURES", (dir_ / "captures" / "overlay_captures.json").c_str(), 1);
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        forget_overlays();
        const ProgramServices services;
        if (!psx_test::demo_boot(error_)) return;
        if (!run_overlays_start(game, cache().string(), PSX_BENCH_PROGRAM, PSX_TOOLCHAIN_PARENT, error_)) return;
        overlay_capture_set_clock(capture_clock);
        // Once the starfield runs, the autocapture's clock says a while has
        // passed, so its next snapshot (which holds the starfield's page)
        // need not wait its usual while after the first.
        constexpr uint64_t kStarsRunning = psx_test::kDemoSceneVblank + 10;
        guest_runner_run(psx_test::kDemoSceneVblank + 90, [](uint64_t vblank) {
            s_frame_count++;
            s_capture_ms = vblank * 1000 / 60 + (vblank >= kStarsRunning ? 60000 : 0);
            run_overlays_frame();
            psx_test::wait_for_compile_publication(std::chrono::seconds(240));
        });
        const bool compiled = ovl_entry_first(STARFIELD_ADDRESS & 0x1FFFFFFFu) >= 0;
        forget_overlays();
        if (compiled)
            game_ = game;
        else
            error_ = "the starfield's shard was not made";
    }
};

StarfieldCache s_starfield;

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

// The starfield compiled for one rollback benchmark: a later run of the
// program, the cache made before loaded by the overlay start-up (compiling
// nothing more) with the core's services as the program installs them.
class CompiledStarfield {
public:
    explicit CompiledStarfield(bool on) : on_(on) {}
    ~CompiledStarfield() {
        if (on_) forget_overlays();
    }
    // Before the demo boots (making the cache runs a boot of its own); false
    // with the benchmark's error set.
    bool cache_ready(benchmark::State &state) {
        if (!on_) return true;
        std::string error;
        game_ = s_starfield.game(error);
        if (game_.empty()) state.SkipWithError(("no compiled starfield: " + error).c_str());
        return !game_.empty();
    }
    // After the demo booted; false with the benchmark's error set.
    bool start(benchmark::State &state) {
        if (!on_) return true;
        std::string error;
        setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
        services_ = std::make_unique<ProgramServices>();
        const bool started =
            run_overlays_start(game_, s_starfield.cache().string(), PSX_BENCH_PROGRAM, PSX_TOOLCHAIN_PARENT, error);
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        if (!started) state.SkipWithError(("the overlay start-up failed: " + error).c_str());
        return started;
    }

private:
    bool on_;
    std::string game_;
    std::unique_ptr<ProgramServices> services_;
};

void BM_Rollback(benchmark::State &state) {
    const uint32_t n = uint32_t(state.range(0));
    const bool compiled = state.range(1) != 0;
    constexpr int kRollbacks = 5;
    constexpr uint32_t kSpacing = 40;
    for (auto _ : state) {
        CompiledStarfield starfield(compiled);
        if (!starfield.cache_ready(state)) return;
        psx_test::RollbackDemo demo;
        if (!boot(demo, state)) return;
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
                native_replayed += native_calls() - native_at;
                bench_rollback_span_mark(t);
                done++;
                replaying = false;
                at += kSpacing;
                return;
            }
            if (replaying || t != at || done == kRollbacks) return;
            replaying = true;
            native_at = native_calls();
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
    ->ArgsProduct({{1, 8, 24}, {0, 1}})
    ->ArgNames({"frames", "compiled"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
