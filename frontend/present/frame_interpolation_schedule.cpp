/*
 * Splits each source frame's time into presents at the display's rate. The begin call sets the
 * interval for one source frame; the next call then hands out a time and a blend weight until it
 * returns 0. Times are kept as doubles so that fractions of a tick carry over, and are rounded
 * only on output.
 */
#include "frontend/present/frame_interpolation_schedule.h"

#include <cmath>

namespace {

constexpr double MAX_RATE = 1000.0;
// A source deadline further behind than this many intervals is stale.
constexpr double STALE_INTERVALS = 4.0;

uint64_t round_ticks(double t) { return t <= 0 ? 0 : uint64_t(std::floor(t + 0.5)); }

bool rates_refused(double source_fps, double display_hz) {
    if (!std::isfinite(source_fps) || !std::isfinite(display_hz)) return true;
    if (source_fps < 1.0 || source_fps > MAX_RATE || source_fps > display_hz) return true;
    return display_hz > MAX_RATE;
}

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                       double source_fps, double display_hz) {
    if (!s) return 0;
    if (frequency == 0 || rates_refused(source_fps, display_hz)) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    double src = double(frequency) / source_fps;
    double per = double(frequency) / display_hz;
    if (src < 1.0 || per < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    double t = double(now);
    double n = s->next_source_deadline;
    // Without a usable deadline the timeline restarts at now. Otherwise the interval begins where
    // the last one ended, even if the call comes a little late, so lateness does not add up.
    if (n <= 0 || n > t + src || n < t - STALE_INTERVALS * src) {
        s->interval_start = t;
        s->next_present = t + per;
    } else {
        s->interval_start = n;
    }
    s->interval_end = s->interval_start + src;
    s->next_source_deadline = s->interval_end;
    s->present_interval = per;
    // Slots already missed are dropped, not shown in a burst.
    while (t >= s->next_present + per) s->next_present += per;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *present_time,
                                      float *weight) {
    // Half a tick of tolerance keeps a present due at the interval's end. With 40-tick intervals
    // and 20-tick presents from 1000, the calls give 1020 at 0.5, 1040 at 1.0, then 0.
    if (!s || s->present_interval <= 0 || s->next_present > s->interval_end + 0.5) return 0;
    double t = s->next_present;
    s->next_present += s->present_interval;
    // A late slot moves up to now and its weight follows, but not past the interval's end.
    if (t < double(now)) t = double(now);
    if (t > s->interval_end) t = s->interval_end;
    double len = s->interval_end - s->interval_start;
    double w = len > 0 ? (t - s->interval_start) / len : 1.0;
    w = w < 0 ? 0 : (w > 1 ? 1 : w);
    if (present_time) *present_time = round_ticks(t);
    if (weight) *weight = float(w);
    return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
    if (!s || s->interval_end <= 0) return 0;
    return round_ticks(s->interval_end);
}
