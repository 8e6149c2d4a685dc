// Dynamic-rate resampling ring (see audio_resampler.h).
#include "devices/audio/audio_resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Converts pushed 16-bit frames to floats in a ring and resamples them on pull through a table of
// windowed-sinc rows, one for each fraction of a frame. rab_init must come first, since it
// allocates the table and the ring and places the reader. Each rab_pull lets update_rate turn the
// ring's fill into a step, then next_frame moves read_pos by that step for each frame it can
// produce. write_count and read_pos are absolute frame positions whose difference is the fill;
// only the ring index wraps.
constexpr double kPi = 3.14159265358979323846;

void build_filter(RabState *s) {
    const RabConfig &c = s->cfg;
    double fc = 0.92 * std::fmin(1.0, c.out_rate / c.in_rate);
    for (int j = 0; j < c.phases; j++) {
        double m = (double)j / c.phases;
        float *row = s->filter + (size_t)j * c.taps;
        float sum = 0.0f;
        for (int t = 0; t < c.taps; t++) {
            int k = t + 1 - s->half_taps;
            double x = (k - m) / s->half_taps;
            double w = (x <= -1.0 || x >= 1.0)
                           ? 0.0
                           : 0.42 - 0.5 * std::cos(kPi * (x + 1)) + 0.08 * std::cos(2 * kPi * (x + 1));
            double arg = (k - m) * fc;
            double sinc = std::fabs(arg) < 1e-9 ? fc : std::sin(kPi * arg) / (kPi * arg) * fc;
            row[t] = (float)(w * sinc);
            sum += row[t];
        }
        // Scales the row to a sum of 1, so a constant signal keeps its level whichever phase is
        // picked.
        if (sum > 1e-12f) {
            float scale = 1.0f / sum;
            for (int t = 0; t < c.taps; t++) row[t] *= scale;
        }
    }
}

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Steers the resampling ratio toward the target fill; once per pull.
void update_rate(RabState *s, int count) {
    const RabConfig &c = s->cfg;
    double fill = rab_fill_ms(s);
    s->fill_ms.store(fill, std::memory_order_relaxed);
    // Latches at the first full target; a later underrun does not clear it, so playback resumes
    // without waiting for the target again.
    if (!s->started && fill >= c.target_ms) s->started = 1;
    double dt_ms = clampd(count * 1000.0 / c.out_rate, 0.1, 100.0);
    double dt_s = dt_ms / 1000.0;
    double err = 0.0;
    // Inside the deadband the error is 0. With a 180 ms target, a steady 198 ms gives 0.1, and
    // with kp 0.02 and ki 0 the read settles 0.2 percent faster, which drains the surplus.
    if (!(fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms))
        err = (fill - c.target_ms) / c.target_ms;
    s->err_smooth += dt_ms / (c.smooth_ms + dt_ms) * (err - s->err_smooth);
    double u = c.kp * s->err_smooth + s->integral;
    double lim = c.ratio_clamp;
    // The integral holds still while u is beyond the clamp, unless the error pushes it back, so a
    // long surplus or shortage cannot wind it up.
    if ((u >= -lim && u <= lim) || (u < -lim && s->err_smooth > 0) || (u > lim && s->err_smooth < 0))
        s->integral = clampd(s->integral + s->err_smooth * c.ki * dt_s, -lim, lim);
    u = clampd(u, -lim, lim);
    double max_change = c.slew / 100.0 * dt_s;
    s->adjust += clampd(u - s->adjust, -max_change, max_change);
    s->last_adjust.store(s->adjust, std::memory_order_relaxed);
    s->step = c.in_rate / c.out_rate * (1.0 + s->adjust);
}

// Produces the next output frame into last_l/last_r; returns the gain target.
double next_frame(RabState *s) {
    // A return of 0 leaves last_l, last_r and read_pos as they were, so the fade-out in rab_pull
    // runs on the held sample instead of cutting off.
    if (!s->started) return 0.0;
    double base = std::floor(s->read_pos);
    int64_t b = (int64_t)base;
    // The window must be written up to its last frame: with 16 half taps and b = 100 it spans
    // frames 85 to 116 and needs a write_count of at least 117.
    if (b + s->half_taps >= (int64_t)s->write_count) {
        s->underruns.fetch_add(1, std::memory_order_relaxed);
        return 0.0;
    }
    if (b - s->half_taps < -1) return 0.0;
    const RabConfig &c = s->cfg;
    int phase = (int)((s->read_pos - base) * c.phases);
    if (phase > c.phases - 1) phase = c.phases - 1;
    const float *row = s->filter + (size_t)phase * c.taps;
    float acc[2] = {0.0f, 0.0f};
    int64_t first = b - s->half_taps + 1;
    for (int t = 0; t < c.taps; t++) {
        const float *f = s->ring + (size_t)((first + t) % s->ring_frames) * c.channels;
        for (int ch = 0; ch < c.channels; ch++) acc[ch] += f[ch] * row[t];
    }
    s->last_l = acc[0];
    s->last_r = acc[1];
    s->read_pos += s->step;
    return 1.0;
}

// Full scale 1.0 maps to 32768, one past the int16_t range, and the filter can overshoot, so the
// clamp comes before the rounding.
int16_t to_pcm(float sample, double gain) {
    double v = clampd(sample * gain * 32768.0, -32768.0, 32767.0);
    return (int16_t)std::lrint(v);
}

}  // namespace

void rab_config_defaults(RabConfig *cfg) {
    if (!cfg) return;
    double ki = cfg->ki;
    *cfg = RabConfig{2, 48000, 48000, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0};
    cfg->ki = ki;
}

int rab_init(RabState *s, const RabConfig *cfg) {
    if (!s || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    if (cfg->in_rate <= 0 || cfg->out_rate <= 0) return 5;
    s->cfg = *cfg;
    s->half_taps = cfg->taps / 2;
    s->filter = (float *)std::calloc((size_t)cfg->phases * cfg->taps, sizeof(float));
    if (!s->filter) return 6;
    double ms = std::fmax(40.0 + cfg->target_ms, cfg->ring_ms);
    // With the defaults this is max(220, 280) = 280 ms, or 13440 frames, plus 32 + 2: 13474.
    s->ring_frames = (int64_t)(ms * cfg->in_rate / 1000.0) + cfg->taps + 2;
    s->ring = (float *)std::calloc((size_t)s->ring_frames * cfg->channels, sizeof(float));
    if (!s->ring) {
        std::free(s->filter);
        s->filter = nullptr;
        return 7;
    }
    build_filter(s);
    s->write_count = 0;
    // The first window then begins at frame 0. The fill is negative until frames arrive, which
    // rab_fill_ms reports as 0.
    s->read_pos = s->half_taps - 1;
    s->step = cfg->in_rate / cfg->out_rate;
    s->err_smooth = s->adjust = s->integral = s->gain = 0.0;
    s->started = 0;
    s->last_l = s->last_r = 0.0f;
    s->frames_pushed = s->frames_pulled = s->underruns = s->overflows = 0;
    s->fill_ms = 0.0;
    s->last_adjust = 0.0;
    return 0;
}

void rab_free(RabState *s) {
    if (!s) return;
    std::free(s->filter);
    std::free(s->ring);
    s->filter = nullptr;
    s->ring = nullptr;
}

double rab_fill_ms(const RabState *s) {
    double fill = (double)s->write_count - s->read_pos;
    return (fill > 0 ? fill : 0.0) * 1000.0 / s->cfg.in_rate;
}

void rab_get_stats(const RabState *s, RabStats *out) {
    if (!s || !out) return;
    out->frames_pushed = s->frames_pushed.load();
    out->frames_pulled = s->frames_pulled.load();
    out->underruns = s->underruns.load();
    out->overflows = s->overflows.load();
    out->fill_ms = s->fill_ms.load();
    out->adjust = s->last_adjust.load();
}

void rab_push(RabState *s, const int16_t *frames, int count) {
    if (!s || !s->ring || !frames || count <= 0) return;
    int ch = s->cfg.channels;
    for (int i = 0; i < count; i++) {
        // On a full ring each new frame pushes the reader on by one, so the oldest unread audio is
        // lost and the newest kept.
        if ((double)(s->ring_frames - 1) <= (double)s->write_count - s->read_pos) {
            s->read_pos += 1.0;
            s->overflows.fetch_add(1, std::memory_order_relaxed);
        }
        float *dst = s->ring + (size_t)(s->write_count % (uint64_t)s->ring_frames) * ch;
        for (int c = 0; c < ch; c++) dst[c] = frames[(size_t)i * ch + c] * (1.0f / 32768.0f);
        s->write_count++;
    }
    s->frames_pushed.fetch_add((uint64_t)count, std::memory_order_relaxed);
}

void rab_pull(RabState *s, int16_t *out, int count) {
    if (!s || !s->ring || !out || count <= 0) return;
    // Runs once before the loop, so the step stays constant within a pull.
    update_rate(s, count);
    // At 48000 Hz this is 1/144, so a full fade takes 144 frames.
    double e = 1.0 / (s->cfg.out_rate * 0.003);  // 3 ms fade
    int ch = s->cfg.channels;
    for (int i = 0; i < count; i++) {
        double target = next_frame(s);
        if (s->gain < target)
            s->gain = std::fmin(target, s->gain + e);
        else if (s->gain > target)
            s->gain = std::fmax(target, s->gain - e);
        out[(size_t)i * ch] = to_pcm(s->last_l, s->gain);
        if (ch == 2) out[(size_t)i * ch + 1] = to_pcm(s->last_r, s->gain);
    }
    s->frames_pulled.fetch_add((uint64_t)count, std::memory_order_relaxed);
}
