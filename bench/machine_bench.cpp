// Whole-machine speed: the guest demo's disc booted through the bundled BIOS
// and run headless through the runner's library, as psxtovrel-run --disc does.
// Counters: guest seconds per host second ("realtime_x"), interpreted guest
// instructions per host second, and with the idle-loop skip on, its skips per
// VBlank and the share of the timed guest cycles they skipped, the skip's
// checks per skip and cycles per skip (its cost and its payoff), and the
// refusals per VBlank (a loop held its pattern but no skip was planned); translated, the
// share of the timed guest cycles polling loops ran ahead ("ahead_share"), and
// of it, loops that call a leaf such as the movie's VBlank wait ("ahead_calls_share").
// BM_DemoVblanks* time the first VBlanks from power-on (the BIOS boot and the
// demo's disc loads); BM_DemoScene* run to the demo's scene untimed and time
// the VBlanks after it. *Translated runs the demo's translation instead of
// interpreting it (the BIOS runs its own translation either way).
// BM_DemoVblanksWidescreen* run the translation at 16:9 X-scale without and
// with the automatic UI squash (its prepass over every display list and the
// walk's validation). BM_DemoSceneTranslatedNetplay runs the scene with
// netplay's safe point (every frame's present deferred to it), as a match and
// its rollback replays run the guest, without a session.
// BM_DemoSceneTranslatedCompiled runs the starfield from its compiled shard,
// as the program does by default once a first run compiled it (the others
// interpret it; "native_calls_per_vblank" counts the native calls).
// *Worker runs draw on the software renderer's worker thread (gpu_worker.h):
// compare realtime_x, a wall-clock figure, with the run without (the CPU time
// column adds both threads). "thread_realtime_x" divides by the emulation
// thread's own CPU time instead: what the run reaches while the worker has a
// core of its own, the steadier figure on a busy machine.
//
// PSX_BENCH_VBLANKS overrides the timed VBlank count. For instruction counts,
// run one benchmark under callgrind with --dump-before=bench_machine_span_mark:
// the second part of the profile is the timed span alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/starfield_shard.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu_worker.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/cycles/psx_spin_loop.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

#ifdef PSX_TRANSLATED_DEMO
namespace tr_demo {
void psx_translated_install();
}
#endif

// Called where the timed span starts and where it ends; kept out of line so a
// profiler can cut its profile there.
extern "C" [[gnu::noinline]] void bench_machine_span_mark(uint64_t vblank) { benchmark::DoNotOptimize(vblank); }

namespace {

constexpr double kCpuHz = 33868800.0;

// CPU seconds of the calling thread (the emulation thread here).
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

uint64_t timed_vblanks(const benchmark::State &state) {
    const char *v = std::getenv("PSX_BENCH_VBLANKS");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? (uint64_t)n : (uint64_t)state.range(0);
}

// Guest cycles, instructions, idle skips and skipped cycles, and host time
// where the timed span started.
struct Span {
    uint64_t cycles0 = 0, insns0 = 0, skips0 = 0, skipped0 = 0, ahead0 = 0, checks0 = 0, refusals0 = 0, called0 = 0,
             native0 = 0;
    std::chrono::steady_clock::time_point t0;
    double thread0 = 0;
};

// How one benchmark runs the demo: `install` is the translation's table
// installer (null: the demo is interpreted), `engine` sets the widescreen
// engine up after the boot (null: widescreen off), and the first `untimed`
// VBlanks run before the clock starts; `netplay`: the whole run under
// netplay's safe point; `compiled_starfield`: the starfield run from its
// compiled shard as the program runs it by default (bench/starfield_shard.h).
struct DemoRun {
    int idle_skip = 0;
    int netplay = 0;
    int gpu_worker = 0;
    bool compiled_starfield = false;
    void (*install)() = nullptr;
    void (*engine)() = nullptr;
    uint64_t untimed = 0;
};

void run_demo(benchmark::State &state, const DemoRun &how) {
    const int saved_switch = g_idle_skip_enabled;
    const int saved_worker = gpu_worker_enabled();
    gpu_worker_set_enabled(how.gpu_worker);
    const uint64_t vblanks = timed_vblanks(state);
    uint64_t cycles = 0, insns = 0, skips = 0, skipped = 0, ahead = 0, timed = 0, checks = 0, refusals = 0, called = 0,
             native = 0;
    double seconds = 0, thread_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_starfield::CompiledStarfield starfield(how.compiled_starfield);
        if (!starfield.cache_ready(state)) break;
        std::string error;
        if (!psx_test::demo_boot(error)) {
            state.SkipWithError(("the demo's disc does not boot: " + error).c_str());
            break;
        }
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        if (how.install) {
            how.install();
            guest_harness_register_text_image();
            // As in the shipped program, the game starts at its entry. An
            // interpreted run (as psxtovrel-run's) keeps it unstarted: the
            // start clears its pages' load-time marks, and clean pages with no
            // translation take the dispatcher's long way at every call, a
            // setting nothing shipped runs (forced interpretation keeps every
            // page dirty).
            guest_harness_set_game_range();
        }
        if (!starfield.start(state)) break;
        g_idle_skip_enabled = how.idle_skip;
        g_psx_netplay_active = how.netplay;
        gpu_ws_engine_reset();
        if (how.engine) how.engine();
        Span span;
        auto start = [&] {
            bench_machine_span_mark(how.untimed);
            span = {psx_cycle_count,
                    g_dirty_ram_insns_run,
                    g_idle_skip_count,
                    g_idle_skip_cycles,
                    g_psx_spin_cycles,
                    g_idle_note_checks,
                    g_idle_skip_refusals,
                    g_psx_spin_call_cycles,
                    bench_starfield::native_calls(),
                    std::chrono::steady_clock::now(),
                    thread_cpu_seconds()};
            state.ResumeTiming();
        };
        if (!how.untimed) start();
        // Runs inside the guest's VBlank: plain captures only. The widescreen
        // engine keys its state to presented frames: one per VBlank here.
        const GuestRunFigures f = guest_runner_run(how.untimed + vblanks, [&](uint64_t vblank) {
            if (how.engine) s_frame_count++;
            if (vblank == how.untimed) start();
        });
        state.PauseTiming();
        bench_machine_span_mark(f.vblanks);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - span.t0).count();
        thread_seconds += thread_cpu_seconds() - span.thread0;
        cycles += psx_cycle_count - span.cycles0;
        insns += g_dirty_ram_insns_run - span.insns0;
        skips += g_idle_skip_count - span.skips0;
        checks += g_idle_note_checks - span.checks0;
        refusals += g_idle_skip_refusals - span.refusals0;
        skipped += g_idle_skip_cycles - span.skipped0;
        ahead += g_psx_spin_cycles - span.ahead0;
        called += g_psx_spin_call_cycles - span.called0;
        native += bench_starfield::native_calls() - span.native0;
        timed += f.vblanks - how.untimed;
        state.ResumeTiming();
    }
    g_idle_skip_enabled = saved_switch;
    gpu_worker_set_enabled(saved_worker);
    g_psx_netplay_active = 0;
    gpu_ws_engine_reset();
    gte_set_display_aspect(4, 3);
    psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
    if (seconds > 0) {
        state.counters["realtime_x"] = (double)cycles / kCpuHz / seconds;
        if (thread_seconds > 0) state.counters["thread_realtime_x"] = (double)cycles / kCpuHz / thread_seconds;
        if (!how.install) state.counters["guest_MIPS"] = (double)insns / 1e6 / seconds;
    }
    if (how.compiled_starfield && timed) state.counters["native_calls_per_vblank"] = (double)native / (double)timed;
    if (how.install && cycles) {
        state.counters["ahead_share"] = (double)ahead / (double)cycles;
        state.counters["ahead_calls_share"] = (double)called / (double)cycles;
    }
    if (how.idle_skip && timed && cycles) {
        state.counters["skips_per_vblank"] = (double)skips / (double)timed;
        // What a skip costs: the checks it took to find (each one the skip's
        // note at an interrupt check), and what it saves.
        if (skips) state.counters["checks_per_skip"] = (double)checks / (double)skips;
        if (skips) state.counters["cycles_per_skip"] = (double)skipped / (double)skips;
        state.counters["refusals_per_vblank"] = (double)refusals / (double)timed;
        state.counters["skipped_share"] = (double)skipped / (double)cycles;
    }
}

constexpr uint64_t kScene = psx_test::kDemoSceneVblank;

void BM_DemoVblanks(benchmark::State &state) { run_demo(state, {}); }
void BM_DemoVblanksIdleSkip(benchmark::State &state) { run_demo(state, {.idle_skip = 1}); }
void BM_DemoScene(benchmark::State &state) { run_demo(state, {.untimed = kScene}); }
void BM_DemoSceneIdleSkip(benchmark::State &state) { run_demo(state, {.idle_skip = 1, .untimed = kScene}); }
BENCHMARK(BM_DemoVblanks)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoVblanksIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoScene)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoSceneIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

#ifdef PSX_TRANSLATED_DEMO
constexpr auto kTranslation = tr_demo::psx_translated_install;

void BM_DemoVblanksTranslated(benchmark::State &state) { run_demo(state, {.install = kTranslation}); }
void BM_DemoVblanksTranslatedIdleSkip(benchmark::State &state) {
    run_demo(state, {.idle_skip = 1, .install = kTranslation});
}
void BM_DemoSceneTranslated(benchmark::State &state) { run_demo(state, {.install = kTranslation, .untimed = kScene}); }
void BM_DemoSceneTranslatedIdleSkip(benchmark::State &state) {
    run_demo(state, {.idle_skip = 1, .install = kTranslation, .untimed = kScene});
}
BENCHMARK(BM_DemoVblanksTranslated)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoVblanksTranslatedIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoSceneTranslated)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DemoSceneTranslatedIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The scene as the program runs it by default: the starfield from its shard.
void BM_DemoSceneTranslatedCompiled(benchmark::State &state) {
    run_demo(state, {.compiled_starfield = true, .install = kTranslation, .untimed = kScene});
}
BENCHMARK(BM_DemoSceneTranslatedCompiled)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DemoSceneTranslatedWorker(benchmark::State &state) {
    run_demo(state, {.gpu_worker = 1, .install = kTranslation, .untimed = kScene});
}
BENCHMARK(BM_DemoSceneTranslatedWorker)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DemoSceneTranslatedNetplay(benchmark::State &state) {
    run_demo(state, {.netplay = 1, .install = kTranslation, .untimed = kScene});
}
BENCHMARK(BM_DemoSceneTranslatedNetplay)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void x_scale_16x9() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    gte_set_display_aspect(16, 9);
}

void BM_DemoVblanksWidescreen(benchmark::State &state) {
    run_demo(state, {.install = kTranslation, .engine = x_scale_16x9});
}
BENCHMARK(BM_DemoVblanksWidescreen)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DemoVblanksWidescreenUiSquash(benchmark::State &state) {
    run_demo(state, {.install = kTranslation, .engine = [] {
                         x_scale_16x9();
                         gpu_ws_set_auto_ui_squash(1);
                     }});
}
BENCHMARK(BM_DemoVblanksWidescreenUiSquash)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
#endif

}  // namespace
