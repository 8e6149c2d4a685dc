#pragma once
// Present times and blend weights for showing one emulated (source) frame
// through several presents at the display's rate. Times are host ticks. The
// OpenGL presenter owns the record; all zero means idle.
#include <cstdint>

struct FrameInterpolationSchedule {
    double next_source_deadline;  // end of the current source interval
    double next_present;
    double interval_start;
    double interval_end;
    double present_interval;  // ticks between presents; 0 inactive
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
// Starts the schedule for one new source frame. Returns 1 when active, else 0
// with the record zeroed (bad rates, a source faster than the display).
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                       double source_fps, double display_hz);
// The next present of the current source interval: its time (rounded ticks)
// and weight 0..1. Returns 0 when none is left. Outputs may be null.
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *present_time,
                                      float *weight);
// End of the current source interval in ticks, 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);
