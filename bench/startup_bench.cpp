// psxtovrel from exec to its first presented frame: the demo game on SDL's
// offscreen video driver, stopped right after the present of VBlank 1 (which
// takes a present shot, so the frame really was presented). Reports the wall
// time of the whole run, the time to the first present alone (the shot file's
// write time, before the program's shutdown) and the peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/demo_game.h"

namespace {

struct ChildRun {
    double seconds = 0;
    double first_present_seconds = 0;  // 0 without a shot
    long peak_kb = 0;
    int status = -1;
};

ChildRun run_program(const std::string &folder, const std::string &vblanks, bool window) {
    const std::string shot = folder + "/first.png";
    std::filesystem::remove(shot);
    const auto t0 = std::chrono::steady_clock::now();
    const auto file_t0 = std::filesystem::file_time_type::clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PSX_STOP_VBLANK", vblanks.c_str(), 1);
        if (window) setenv("PSX_PRESENT_SHOT", shot.c_str(), 1);
        const std::string game = psx_test::demo_game_file("game.toml");
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        if (window)
            execl(PSX_PROGRAM, PSX_PROGRAM, "--no-launcher", "--game", game.c_str(), (char *)nullptr);
        else
            execl(PSX_PROGRAM, PSX_PROGRAM, "--headless", "--game", game.c_str(), (char *)nullptr);
        _exit(127);
    }
    ChildRun r;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &r.status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.peak_kb = usage.ru_maxrss;
        std::error_code ec;
        const auto shot_time = std::filesystem::last_write_time(shot, ec);
        if (!ec) r.first_present_seconds = std::chrono::duration<double>(shot_time - file_t0).count();
    }
    return r;
}

void report(benchmark::State &state, bool window, const char *vblanks) {
    const std::string folder = std::filesystem::temp_directory_path() / "psxtovrel_bench_startup";
    std::filesystem::create_directories(folder);
    long peak = 0;
    double first_present = 0;
    for (auto _ : state) {
        const ChildRun r = run_program(folder, vblanks, window);
        if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
            state.SkipWithError("psxtovrel did not run to the stop VBlank");
            break;
        }
        state.SetIterationTime(r.seconds);
        peak = std::max(peak, r.peak_kb);
        first_present += r.first_present_seconds;
    }
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
    if (window && state.iterations() > 0)
        state.counters["first_present_ms"] = first_present * 1000.0 / double(state.iterations());
}

// Start-up to the first presented frame, in a window.
void BM_StartToFirstPresent(benchmark::State &state) { report(state, true, "1"); }
BENCHMARK(BM_StartToFirstPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds of the game headless (600 VBlanks), with its peak memory.
void BM_HeadlessTenSeconds(benchmark::State &state) { report(state, false, "600"); }
BENCHMARK(BM_HeadlessTenSeconds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
