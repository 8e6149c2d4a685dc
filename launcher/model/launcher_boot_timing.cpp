#include "launcher/model/launcher_boot_timing.h"
#include "platform/env/psx_env.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int s_enabled = -1;  // decided at the first mark
double s_first_ms = 0;
double s_prev_ms = 0;

// PSX_LAUNCHER_BOOT_TIMING decides once it is set and non-empty, else
// LNG_BOOT_TIMING; a value starting with "0" is off.
bool timing_on() { return psx_env_flag(PsxEnv::PSX_LAUNCHER_BOOT_TIMING) != 0; }

double mono_ms() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

void launcher_boot_timing_mark(const char *label) {
    if (s_enabled < 0) {
        const bool on = timing_on();
        s_first_ms = s_prev_ms = mono_ms();
        s_enabled = on && s_first_ms >= 0;
    }
    if (!s_enabled) return;
    const double now = mono_ms();
    fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_prev_ms, now - s_first_ms,
            label && label[0] ? label : "?");
    fflush(stderr);
    s_prev_ms = now;
}
