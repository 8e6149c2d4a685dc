// Whole-machine speed: the guest demo's disc booted through the bundled BIOS
// and run headless through the runner's library for a number of VBlanks, as
// psxtovrel-run --disc does. Counters: guest seconds per host second
// ("realtime_x") and interpreted guest instructions per host second.
// BM_DemoVblanksTranslated runs the demo's translation instead of
// interpreting it (the BIOS runs its own translation either way).
// BM_DemoVblanksWidescreen* run the translation at 16:9 X-scale without and
// with the automatic UI squash (its prepass over every display list and the
// walk's validation).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_ratio.h"
#include "gpu/gte_precision.h"
#include "gpu/ws_engine.h"
#include "gpu/ws_present_services.h"
#include "gpu/ws_setup.h"
#include "runtime/psx_services.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

#ifdef PSX_TRANSLATED_DEMO
namespace tr_demo {
void psx_translated_install();
}
#endif

namespace {

constexpr double kCpuHz = 33868800.0;

// install: the translation's table installer, or null to interpret the demo;
// engine: sets the widescreen engine up after the boot (null: widescreen off).
void run_demo(benchmark::State &state, int idle_skip, void (*install)() = nullptr, void (*engine)() = nullptr) {
    const int saved_switch = g_idle_skip_enabled;
    uint64_t cycles = 0, insns = 0;
    BenchHostClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (!psx_test::demo_boot(error)) {
            state.SkipWithError(("the demo's disc does not boot: " + error).c_str());
            break;
        }
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        if (install) {
            install();
            guest_harness_register_text_image();
        }
        g_idle_skip_enabled = idle_skip;
        gpu_ws_engine_reset();
        if (engine) engine();
        state.ResumeTiming();
        GuestRunFigures f;
        // The engine keys its state to presented frames: one per VBlank here.
        GuestVblankHook frames = [](uint64_t) { s_frame_count++; };
        clock.time([&] { f = guest_runner_run((uint64_t)state.range(0), engine ? frames : GuestVblankHook{}); });
        cycles += f.guest_cycles;
        insns += f.guest_instructions;
    }
    g_idle_skip_enabled = saved_switch;
    gpu_ws_engine_reset();
    gte_set_display_aspect(4, 3);
    psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
    state.counters["realtime_x"] = clock.per_second((double)cycles / kCpuHz);
    if (!install) state.counters["guest_MIPS"] = clock.per_second((double)insns / 1e6);
}

// Default switches.
void BM_DemoVblanks(benchmark::State &state) { run_demo(state, 0); }
BENCHMARK(BM_DemoVblanks)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// With the idle-loop skip on.
void BM_DemoVblanksIdleSkip(benchmark::State &state) { run_demo(state, 1); }
BENCHMARK(BM_DemoVblanksIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

#ifdef PSX_TRANSLATED_DEMO
// The translated demo, default switches.
void BM_DemoVblanksTranslated(benchmark::State &state) { run_demo(state, 0, tr_demo::psx_translated_install); }
BENCHMARK(BM_DemoVblanksTranslated)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The translated demo with the idle-loop skip on.
void BM_DemoVblanksTranslatedIdleSkip(benchmark::State &state) {
    run_demo(state, 1, tr_demo::psx_translated_install);
}
BENCHMARK(BM_DemoVblanksTranslatedIdleSkip)->Arg(120)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void x_scale_16x9() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    gte_set_display_aspect(16, 9);
}

void BM_DemoVblanksWidescreen(benchmark::State &state) {
    run_demo(state, 0, tr_demo::psx_translated_install, x_scale_16x9);
}
BENCHMARK(BM_DemoVblanksWidescreen)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DemoVblanksWidescreenUiSquash(benchmark::State &state) {
    run_demo(state, 0, tr_demo::psx_translated_install, [] {
        x_scale_16x9();
        gpu_ws_set_auto_ui_squash(1);
    });
}
BENCHMARK(BM_DemoVblanksWidescreenUiSquash)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
#endif

}  // namespace
