#pragma once
// Resampling ring between the emulation thread (push) and the host audio
// thread (pull): a windowed-sinc polyphase resampler whose ratio is steered so
// the ring stays near a target fill. Push and pull must not overlap (the
// caller holds the audio device lock around push; the device holds it during
// pull). The counters the statistics read are atomics.
#include <atomic>
#include <cstdint>

struct RabConfig {
    int channels;     // 1 or 2
    double in_rate;   // Hz
    double out_rate;  // Hz
    int taps;         // even, >= 4
    int phases;       // >= 16
    double target_ms;
    double ring_ms;
    double kp;           // proportional gain
    double ki;           // integral gain per second
    double ratio_clamp;  // largest relative rate change
    double smooth_ms;    // error smoothing time constant
    double slew;         // largest change of the adjustment, percent per second
    double deadband_ms;
};

struct RabState {
    RabConfig cfg;
    int half_taps;
    float *filter;  // phases × taps
    float *ring;    // ring_frames × channels, interleaved
    int64_t ring_frames;
    uint64_t write_count;  // frames ever written
    double read_pos;       // absolute frame position of the next output sample
    double step;           // input frames per output frame
    double err_smooth;
    double adjust;
    double integral;
    double gain;  // output fade 0..1
    int started;
    float last_l, last_r;
    std::atomic<uint64_t> frames_pushed, frames_pulled, underruns, overflows;
    std::atomic<double> fill_ms;
    std::atomic<double> last_adjust;
};

struct RabStats {
    uint64_t frames_pushed, frames_pulled, underruns, overflows;
    double fill_ms, adjust;
};

// Same values as the output uses, except 48,000 Hz for both rates; ki untouched.
void rab_config_defaults(RabConfig *cfg);
// 0 ok; 1 null argument; 2 channels; 3 taps; 4 phases; 5 rate; 6/7 allocation.
int rab_init(RabState *s, const RabConfig *cfg);
void rab_free(RabState *s);
double rab_fill_ms(const RabState *s);
void rab_get_stats(const RabState *s, RabStats *out);
void rab_push(RabState *s, const int16_t *frames, int count);
void rab_pull(RabState *s, int16_t *out, int count);
