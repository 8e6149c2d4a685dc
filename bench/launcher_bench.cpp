// The launcher window on SDL's offscreen driver (Mesa llvmpipe): the time
// from tovrel_launcher_run_window to the first present, and the Dashboard's
// frame time at 1100 x 880 with nothing waiting for input (each frame pushes
// an event so the next one does not sleep). Goals: first present under
// 250 ms, 60 frames per second.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/tovrel_launcher_window.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_start;
std::vector<double> g_frame_ms;  // time at each frame's end since the start
int g_frames_wanted = 1;

void on_frame(LauncherModel *m, int frame) {
    g_frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - g_start).count());
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    if (frame + 1 >= g_frames_wanted) m->exit_code = 2;
}

bool session(int frames) {
    TovrelLauncherCGameInfo game{};
    game.title = "Benchmark Game";
    game.console_name = "PLAYSTATION";
    game.console_id = "psx";
    TovrelLauncherCSettings block{};
    g_frames_wanted = frames;
    g_frame_ms.clear();
    launcher_debug_set_frame_hook(on_frame);
    g_start = Clock::now();
    const int result = tovrel_launcher_run_window("Launcher", &block, &game, nullptr, nullptr, nullptr, 0);
    launcher_debug_set_frame_hook(nullptr);
    return result != 2;
}

void BM_FirstPresent(benchmark::State &state) {
    for (auto _ : state) {
        if (!session(1)) {
            state.SkipWithError("no launcher window");
            return;
        }
        state.SetIterationTime(g_frame_ms.front() / 1000.0);
    }
}
BENCHMARK(BM_FirstPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DashboardFrame(benchmark::State &state) {
    for (auto _ : state) {
        if (!session(121)) {
            state.SkipWithError("no launcher window");
            return;
        }
        // The first frame builds fonts and loads pictures: count from the second.
        state.SetIterationTime((g_frame_ms.back() - g_frame_ms.front()) / 120.0 / 1000.0);
    }
    state.counters["fps"] = 120.0 * 1000.0 / (g_frame_ms.back() - g_frame_ms.front());
}
BENCHMARK(BM_DashboardFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

struct OffscreenDriver {
    OffscreenDriver() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LNG_FORCE_USABLE_BOUNDS", "1920x1040", 0);
    }
} g_driver;

}  // namespace
