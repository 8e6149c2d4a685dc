// The FPS readout (window title, OSD status line, a stderr line each second)
// and the host stack profile of the frame body.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_body_internal.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/frame_telemetry.h"
#include "frontend/frame/host_time.h"
#include "frontend/netplay/netplay_timing.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_ring.h"
#include "frontend/settings/frontend_config.h"
#include "platform/env/psx_env.h"

namespace {

// The speed that counts as 1.00x: a measured 119.88 fps is shown as 2.00x.
constexpr double kConsoleFps = 59.94;

int s_fps_telemetry_enabled = -1;  // -1: not read yet
// Start of the current measuring window in host ticks; 0 makes the next tick open a new window
// instead of reporting.
uint64_t s_fps_last_time;
uint64_t s_fps_last_frame;
// The window title without the readout. Every update appends to this copy, so readouts do not pile
// up; empty means the next window start captures it.
char s_fps_base_title[256];

// Returns 0 when there is no separate display rate to show, which makes show_readout leave that
// part out. An interpolation rate below 1 falls back to the host's refresh rate.
double display_rate() {
    if (!g_frame_interpolation || !g_gl_active) return 0;
    if (g_frame_interpolation_fps >= 1) return g_frame_interpolation_fps;
    return g_host_refresh_hz;
}

void show_readout(double rate, double factor) {
    const FrameServices &s = g_frame_services;
    double shown = display_rate();
    char status[96];
    if (s.window_exists()) {
        // The base title is cut to 200 bytes so that the readout after it still fits into the
        // buffer.
        char title[256];
        if (shown > 0)
            std::snprintf(title, sizeof title, "%.200s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title,
                          rate, factor, shown);
        else
            std::snprintf(title, sizeof title, "%.200s  [Game %.0f fps %.2fx]", s_fps_base_title, rate, factor);
        s.set_window_title(title);
    }
    if (shown > 0)
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", rate, factor, shown);
    else
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", rate, factor);
    host_osd_set_status(status);
}

void print_line(double rate, double factor, uint64_t frame) {
    NetplayTimingLine t;
    if (!netplay_timing_take(&t)) {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", rate, factor, (unsigned long long)frame);
        return;
    }
    std::fprintf(stderr,
                 "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                 "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                 rate, factor, (unsigned long long)frame, t.guest_ms, t.admit_ms, t.replay_pct, t.gap_p95, t.gap_max,
                 (unsigned long long)t.frames);
}

}  // namespace

// Measures over windows of at least one second. The first tick only marks the start, later ones
// return until a second has passed, and then the frames run are divided by the real elapsed time:
// 120 frames in 2.0 s give 60 fps.
void frame_telemetry_tick(uint64_t frame) {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_env_flag(PsxEnv::PSX_FPS_TELEMETRY);
    if (!s_fps_telemetry_enabled || g_frame_services.np_in_load_barrier()) return;
    uint64_t now = psx_host_ticks();
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = frame;
        // Captured only while empty: after frame_telemetry_restart the window title still carries
        // the readout, and taking it again would make that text part of the base.
        if (!s_fps_base_title[0])
            std::snprintf(s_fps_base_title, sizeof s_fps_base_title, "%s", g_frame_services.window_title());
        return;
    }
    uint64_t freq = psx_host_tick_frequency();
    // A tick frequency of 0 gives 0 seconds, so the function returns below instead of dividing by
    // zero.
    double seconds = freq ? double(now - s_fps_last_time) / double(freq) : 0;
    if (seconds < 1.0) return;
    double rate = double(frame - s_fps_last_frame) / seconds;
    double factor = rate / kConsoleFps;
    // A headless run has no title or OSD to update but still gets its stderr line.
    if (!g_headless) show_readout(rate, factor);
    print_line(rate, factor, frame);
    s_fps_last_time = now;
    s_fps_last_frame = frame;
}

void frame_telemetry_toggle() {
    // The switch has to be read before it is flipped: negating the unread -1 would give 0 and turn
    // the readout off whatever the environment says.
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_env_flag(PsxEnv::PSX_FPS_TELEMETRY);
    s_fps_telemetry_enabled = !s_fps_telemetry_enabled;
    s_fps_last_time = 0;
    if (!s_fps_telemetry_enabled) {
        if (s_fps_base_title[0] && g_frame_services.window_exists())
            g_frame_services.set_window_title(s_fps_base_title);
        host_osd_set_status(nullptr);
    }
    // Cleared after the title was put back above, so that switching on again captures whatever
    // title the window has by then.
    s_fps_base_title[0] = 0;
    host_osd_push(s_fps_telemetry_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

// Drops the running window, so time spent elsewhere does not lower the next rate. The base title
// stays.
void frame_telemetry_restart() { s_fps_last_time = 0; }

// The unread state -1 also counts as off here.
int frame_telemetry_enabled() { return s_fps_telemetry_enabled > 0; }

namespace {

// The emulation thread's stack, found once; 0 when it cannot be read.
uintptr_t s_stack_lo, s_stack_hi;
// Set even when the lookup fails, so it is not repeated each frame; the bounds then stay 0 and no
// address lies between them.
bool s_stack_known;

// Asks about the calling thread, so the first caller decides whose stack is measured from then on.
void find_stack() {
    s_stack_known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
        s_stack_lo = uintptr_t(addr);
        s_stack_hi = s_stack_lo + size;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

uint32_t frame_stack_used_kb(uintptr_t here) {
    if (!s_stack_known) find_stack();
    // On a guest fiber's own stack the thread's bounds do not apply.
    if (here <= s_stack_lo || here >= s_stack_hi) return 0;
    // The stack grows downwards, so the part in use runs from `here` up to the top: 20480 bytes
    // below the top gives 20.
    return uint32_t((s_stack_hi - here) / 1024);
}

void frame_stack_profile(uint64_t frame) {
    // Only the address of this local matters: it marks how deep the stack is at this call.
    volatile char marker = 0;
    stack_profile_note(uint32_t(frame), frame_stack_used_kb(uintptr_t(&marker)));
}

void frame_telemetry_reset() {
    s_fps_telemetry_enabled = -1;
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    s_fps_base_title[0] = 0;
}
