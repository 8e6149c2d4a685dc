#pragma once
// The demo's sound in a stereo 44,100 Hz recording. The tune: silence while
// the disc boots and the demo reads its instrument, then the first step holds
// the melody's C5 (523.25 Hz) over the bass and arpeggio. Tones (the XA
// music's, the CD audio track's) are found window by window.
#include <algorithm>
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

// Strongest whole frequency in 100..2000 Hz over stretches of mono samples
// taken together (their strengths added up).
inline double loudest_hz(const std::vector<std::vector<double>> &stretches) {
    double best = -1, best_hz = 0;
    for (double hz = 100; hz <= 2000; hz += 1) {
        double p = 0;
        for (const auto &x : stretches) p += tone_power(x, hz);
        if (p > best) best = p, best_hz = hz;
    }
    return best_hz;
}

// The sound in stretches of 4,096 frames a tenth of a second (4,410 frames)
// apart, each as mono samples shaped by a Hann window: a tune's note a few
// dozen hertz off a tone then leaks next to nothing into the tone's strength.
constexpr size_t kToneWindowFrames = 4096, kToneWindowStep = 4410;
inline std::vector<std::vector<double>> tone_windows(const std::vector<int16_t> &stereo) {
    std::vector<std::vector<double>> windows;
    for (size_t at = 0; 2 * (at + kToneWindowFrames) <= stereo.size(); at += kToneWindowStep) {
        std::vector<double> mono;
        for (size_t i = 0; i < kToneWindowFrames; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kToneWindowFrames - 1));
            mono.push_back(hann * (double(stereo[2 * (at + i)]) + stereo[2 * (at + i) + 1]));
        }
        windows.push_back(std::move(mono));
    }
    return windows;
}

// Where a tone sounds among the windows: its strength in each, the window
// where it is strongest, and the first and last windows where it reaches
// `share` of that strength.
struct ToneSpan {
    std::vector<double> power;
    size_t loudest = 0, first = 0, last = 0;
};
inline ToneSpan tone_span(const std::vector<std::vector<double>> &windows, double hz, double share) {
    ToneSpan t;
    for (const auto &w : windows) t.power.push_back(tone_power(w, hz));
    if (t.power.empty()) return t;
    t.loudest = size_t(std::max_element(t.power.begin(), t.power.end()) - t.power.begin());
    t.first = t.power.size();
    for (size_t i = 0; i < t.power.size(); ++i)
        if (t.power[i] > t.power[t.loudest] * share) {
            if (t.first == t.power.size()) t.first = i;
            t.last = i;
        }
    return t;
}

struct DemoTuneStart {
    size_t start = 0;       // first loud sample (interleaved index), 0 = none
    bool complete = false;  // the recording holds the whole measured stretch
    double rms = 0;         // of the measured stretch
    double loudest_hz = 0;  // strongest whole frequency in 100..2000 Hz
};

// Measures 4,096 frames starting 2,000 frames after the tune begins.
constexpr size_t kDemoTuneMeasureEnd = 2000 + 4096;  // frames after the tune's start
inline DemoTuneStart demo_tune_start(const std::vector<int16_t> &stereo) {
    DemoTuneStart t;
    while (t.start < stereo.size() && std::abs(stereo[t.start]) < 300) t.start += 2;
    if (t.start == 0 || t.start + 2 * kDemoTuneMeasureEnd > stereo.size()) return t;
    t.complete = true;
    std::vector<double> mono;
    for (size_t i = t.start + 2 * 2000; i < t.start + 2 * kDemoTuneMeasureEnd; i += 2)
        mono.push_back(double(stereo[i]) + stereo[i + 1]);
    double sum = 0;
    for (double v : mono) sum += v * v;
    t.rms = std::sqrt(sum / mono.size());
    t.loudest_hz = loudest_hz({mono});
    return t;
}

// Samples at the SPU mix's clamp: the sum of the voices, the CD input and
// reverb is clamped to full scale before the main volume (0x3FFF) scales it,
// so a clamped sample comes out as 32765 or -32766.
inline long clamped_samples(const std::vector<int16_t> &samples) {
    return long(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s >= 32765 || s <= -32766; }));
}

}  // namespace psx_test
