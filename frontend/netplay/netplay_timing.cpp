// Netplay timing notes for the FPS line.
#include "frontend/netplay/netplay_timing.h"

#include <algorithm>
#include <cstdlib>

#include "frontend/frame/frame_services.h"
#include "frontend/frame/host_time.h"
#include "platform/env/psx_env.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

// Gaps past this many are dropped until the next take, so the statistics then cover only the first
// 128.
constexpr int kPresentGapCap = 128;

int s_np_timing_enabled = -1;  // -1: not read yet
uint64_t s_np_last_admit_end;
uint64_t s_np_entry;
uint64_t s_np_timing_frames;
uint64_t s_np_guest_ticks;
uint64_t s_np_admit_ticks;
uint64_t s_present_last_ms;
uint32_t s_present_gaps_ms[kPresentGapCap];
int s_present_gaps_n;

// Reads the switch once and keeps the answer; netplay_timing_reset puts back -1, so the next call
// reads it again.
bool timing_on() {
    if (s_np_timing_enabled < 0) s_np_timing_enabled = psx_env_flag(PsxEnv::PSX_NETPLAY_TIMING);
    return s_np_timing_enabled != 0;
}

double ms_per_frame(uint64_t ticks, uint64_t frames) {
    uint64_t freq = psx_host_tick_frequency();
    return freq ? double(ticks) * 1000.0 / double(freq) / double(frames) : 0;
}

}  // namespace

void netplay_note_present() {
    if (!g_frame_services.np_active() || !timing_on()) return;
    uint64_t now = psx_host_mono_ms();
    if (s_present_last_ms && s_present_last_ms <= now && s_present_gaps_n < kPresentGapCap)
        s_present_gaps_ms[s_present_gaps_n++] = uint32_t(now - s_present_last_ms);
    // Zero means no earlier present, so a clock reading of 0 is stored as 1.
    s_present_last_ms = now ? now : 1;
}

void netplay_timing_barrier_enter() {
    if (!timing_on()) return;
    s_np_entry = psx_host_ticks();
    // The time since the last leave counts as guest time. The first enter after a reset has no
    // leave to measure from, so it adds no frame.
    if (s_np_last_admit_end) {
        s_np_timing_frames++;
        s_np_guest_ticks += s_np_entry - s_np_last_admit_end;
    }
}

void netplay_timing_barrier_leave() {
    if (!timing_on()) return;
    uint64_t now = psx_host_ticks();
    s_np_admit_ticks += now - s_np_entry;
    s_np_last_admit_end = now;
}

uint32_t netplay_gap_p95(const uint32_t *sorted, int n) {
    if (n <= 0) return 0;
    // The index stays within 0..n-1: 20 gaps give 1805 / 100 = 18, the second largest, and one gap
    // gives 0.
    return sorted[(n * 95 - 95) / 100];
}

int netplay_timing_take(NetplayTimingLine *out) {
    if (!timing_on() || s_np_timing_frames == 0) return 0;
    uint64_t frames = s_np_timing_frames;
    out->frames = frames;
    out->guest_ms = ms_per_frame(s_np_guest_ticks, frames);
    out->admit_ms = ms_per_frame(s_np_admit_ticks, frames);
    out->replay_pct = double(psx_netplay_rb_take_replay_ticks()) * 100.0 / double(frames);
    // netplay_gap_p95 needs ascending order, and the largest gap is then the last element.
    std::sort(s_present_gaps_ms, s_present_gaps_ms + s_present_gaps_n);
    out->gap_p95 = netplay_gap_p95(s_present_gaps_ms, s_present_gaps_n);
    out->gap_max = s_present_gaps_n ? s_present_gaps_ms[s_present_gaps_n - 1] : 0;
    // Only the sums are cleared. The times of the last leave and the last present stay, so the
    // next line's first frame and gap are still measured.
    s_np_timing_frames = 0;
    s_np_guest_ticks = 0;
    s_np_admit_ticks = 0;
    s_present_gaps_n = 0;
    return 1;
}

void netplay_timing_reset() {
    s_np_timing_enabled = -1;
    s_np_last_admit_end = 0;
    s_np_entry = 0;
    s_np_timing_frames = 0;
    s_np_guest_ticks = 0;
    s_np_admit_ticks = 0;
    s_present_last_ms = 0;
    s_present_gaps_n = 0;
}
