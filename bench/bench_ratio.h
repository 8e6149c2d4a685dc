#pragma once
// Host time of a benchmark's measured work, for counters that are plain ratios
// such as guest seconds per host second ("realtime_x=5.4"): a rate counter of
// Google Benchmark divides by the time itself and shows "5.4/s".
#include <chrono>

class BenchHostClock {
public:
    // Runs `work` and adds its wall-clock time.
    template <typename Work>
    void time(Work &&work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // `amount` per host second of the timed work (0 before any was timed).
    double per_second(double amount) const { return seconds_ > 0 ? amount / seconds_ : 0; }

private:
    double seconds_ = 0;
};
