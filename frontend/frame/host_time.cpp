#include "frontend/frame/host_time.h"

namespace {

// Falling this many periods behind (a loading pause, a debugger break) starts
// the cadence over instead of running a burst of unpaced frames.
constexpr uint64_t RESYNC_PERIODS = 12;
// Below this much time left the pacer spins: a sleep may overshoot by about
// a millisecond.
constexpr uint64_t SPIN_BELOW_MS = 2;

}  // namespace

void frame_pacer_wait(FramePacer *pacer, double period_ms) {
    if (!pacer) return;
    uint64_t f = psx_host_tick_frequency();
    uint64_t p = period_ms > 0 ? uint64_t(period_ms / 1000.0 * double(f)) : 0;
    uint64_t now = psx_host_ticks();
    uint64_t d = pacer->deadline;
    if (d == 0 || now >= d + RESYNC_PERIODS * p) {
        pacer->deadline = now + p;
        return;
    }
    if (now < d) {
        while (f != 0) {
            uint64_t left = d - now < p ? d - now : p;
            uint64_t left_ms = left * 1000 / f;
            if (left_ms < SPIN_BELOW_MS) break;
            psx_host_sleep_ms(uint32_t(left_ms - 1));
            now = psx_host_ticks();
            if (now >= d) break;
        }
        while (now < d) now = psx_host_ticks();
    }
    pacer->deadline = d + p;
}
