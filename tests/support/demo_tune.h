#pragma once
// The demo's tune in a stereo 44,100 Hz recording: silence while the disc
// boots and the demo reads its instrument, then the first step holds the
// melody's C5 (523.25 Hz) over the bass and arpeggio.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace psx_test {

constexpr double kDemoTuneFirstNoteHz = 523.25;

// Strength of one frequency in a stretch of mono samples (Goertzel).
inline double tone_power(const std::vector<double> &x, double hz) {
    const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct DemoTuneStart {
    size_t start = 0;     // first loud sample (interleaved index), 0 = none
    bool complete = false;  // the recording holds the whole measured stretch
    double rms = 0;       // of the measured stretch
    double loudest_hz = 0;  // strongest whole frequency in 100..2000 Hz
};

// Measures 4,096 frames starting 2,000 frames after the tune begins.
inline DemoTuneStart demo_tune_start(const std::vector<int16_t> &stereo) {
    DemoTuneStart t;
    while (t.start < stereo.size() && std::abs(stereo[t.start]) < 300) t.start += 2;
    if (t.start == 0 || t.start + 2 * 2000 + 2 * 4096 > stereo.size()) return t;
    t.complete = true;
    std::vector<double> mono;
    for (size_t i = t.start + 2 * 2000; i < t.start + 2 * 2000 + 2 * 4096; i += 2)
        mono.push_back(double(stereo[i]) + stereo[i + 1]);
    double sum = 0;
    for (double v : mono) sum += v * v;
    t.rms = std::sqrt(sum / mono.size());
    double best = -1;
    for (double hz = 100; hz <= 2000; hz += 1) {
        const double p = tone_power(mono, hz);
        if (p > best) best = p, t.loudest_hz = hz;
    }
    return t;
}

}  // namespace psx_test
