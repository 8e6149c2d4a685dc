// Jitter of the frame pacer on the system clock: how far after its deadline
// each paced frame is released. Reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "frontend/frame/host_time.h"

static void BM_FramePacerJitter(benchmark::State &state) {
    const double period_ms = double(state.range(0)) / 1000.0;
    host_clock_set(nullptr);
    FramePacer pacer{0};
    frame_pacer_wait(&pacer, period_ms);
    double sum = 0, worst = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        uint64_t deadline = pacer.deadline;
        frame_pacer_wait(&pacer, period_ms);
        uint64_t now = psx_host_ticks();
        double late_us = now > deadline ? double(now - deadline) / 1000.0 : 0.0;
        sum += late_us;
        worst = std::max(worst, late_us);
        frames++;
    }
    state.counters["mean_late_us"] = frames ? sum / double(frames) : 0;
    state.counters["worst_late_us"] = worst;
}
// Periods in microseconds: 59.94 Hz and 144 Hz.
BENCHMARK(BM_FramePacerJitter)->Arg(16683)->Arg(6944)->Iterations(120)->Unit(benchmark::kMillisecond);
