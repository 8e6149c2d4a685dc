// Turbo loads, load transitions, fast forward and the present skips.
#include "frontend/frame/frame_speed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/traces/latency_ring.h"
#include "frontend/frame/frame_services.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "frontend/settings/frontend_config.h"
#include "platform/env/psx_env.h"
#include "runtime/bios_hle/bios_hle.h"

int g_turbo_loads_frames;
int g_turbo_audio_sink_active;
bool g_manual_turbo_latched;

namespace {

// A load must last this many frames before turbo starts, so short reads
// (a file table, a sound bank) run at their normal pace.
constexpr int kTurboLoadLeadFrames = 3;
constexpr int kLoadRunCap = 0xFFFFF;
// Turbo frames are shown once in this many.
constexpr int kTurboPresentEvery = 30;

int s_load_run;
int s_release_run;

bool s_prev_read, s_prev_load, s_prev_turbo;

int s_ff_multiplier = -2;  // -2: not read yet
bool s_turbo_was_down;
int s_turbo_skip;
int s_turbo_present_skip;

// The BIOS boot skip runs the boot up to the game as a turbo load does.
bool effective_turbo(bool turbo) { return turbo || psx_bios_hle_boot_turbo_active(); }

// "Fast forward: 4x" or "Fast forward: max", with a suffix.
void fast_forward_toast(int multiplier, const char *suffix) {
    char text[40];
    if (multiplier == kFastForwardMax)
        std::snprintf(text, sizeof text, "Fast forward: max%s", suffix);
    else
        std::snprintf(text, sizeof text, "Fast forward: %dx%s", multiplier, suffix);
    host_osd_push(text, 900);
}

}  // namespace

bool frame_turbo_load_step(bool loading, bool allowed) {
    if (!g_turbo_loads_enabled || !allowed) {
        s_load_run = 0;
        s_release_run = 0;
        return effective_turbo(false);
    }
    bool turbo = false;
    if (loading) {
        if (s_load_run <= kLoadRunCap) s_load_run++;
        if (s_load_run > kTurboLoadLeadFrames || s_release_run >= 1) {
            // A load that starts again while turbo is still releasing keeps it.
            turbo = true;
            s_release_run = g_turbo_load_release_frames;
        }
    } else {
        s_load_run = 0;
        if (s_release_run > 0) {
            turbo = true;
            s_release_run--;
        }
    }
    return effective_turbo(turbo);
}

void load_transition_note(bool data_read, bool loading, bool turbo, uint32_t frame, uint32_t host_ms) {
    if (data_read == s_prev_read && loading == s_prev_load && turbo == s_prev_turbo) return;
    s_prev_read = data_read;
    s_prev_load = loading;
    s_prev_turbo = turbo;
    LoadTransitionEntry e{};
    e.frame = frame;
    e.host_ms = host_ms;
    e.run_length = uint16_t(s_load_run > 0xFFFF ? 0xFFFF : s_load_run);
    e.flags = uint16_t((loading ? LOAD_TRANSITION_LOADING : 0) | (data_read ? LOAD_TRANSITION_DATA_READ : 0));
    e.turbo = turbo ? 1 : 0;
    load_transition_record(e);
}

int fast_forward_multiplier_value(const char *text) {
    if (!text) return 4;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return kFastForwardMax;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < 2 || v > 16) return 4;
    return int(v);
}

int manual_fast_forward_multiplier() {
    if (s_ff_multiplier == -2)
        s_ff_multiplier = fast_forward_multiplier_value(psx_env_text(PsxEnv::PSX_FAST_FORWARD_SPEED));
    return s_ff_multiplier;
}

void fast_forward_toggle_flip() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    fast_forward_toast(manual_fast_forward_multiplier(), " (locked)");
}

namespace {

// Paces at a shortened period when one applies; true when it did.
bool pace_fraction(int multiplier) {
    if (multiplier <= 0 || g_frame_period_ms <= 0) return false;
    g_frame_services.pace(g_frame_period_ms / multiplier);
    latency_ring_mark(1);
    return true;
}

// Counts `counter` modulo `every`; true on the frames that are not shown.
bool skip_counted(int *counter, int every) {
    *counter = (*counter + 1) % every;
    return *counter != 0;
}

bool fast_forward_step(bool *paced) {
    const FrameServices &s = g_frame_services;
    bool held = s.turbo_key_held() || s.pad_binding_down(g_hotkey_pad_fast_forward);
    if (!held && !g_manual_turbo_latched) {
        s_turbo_skip = 0;
        s_turbo_was_down = false;
        return false;
    }
    int m = manual_fast_forward_multiplier();
    int divisor = (m == kFastForwardMax || m >= 5) ? 4 : 2;
    if (!s_turbo_was_down && !g_manual_turbo_latched) fast_forward_toast(m, "");
    s_turbo_was_down = true;
    // "max" runs uncapped: its shown frames do not wait on the pacer either.
    if (m == kFastForwardMax || pace_fraction(m)) *paced = true;
    return skip_counted(&s_turbo_skip, divisor);
}

FramePresentSkip counted_skips(bool turbo) {
    FramePresentSkip r{false, false};
    if (fast_forward_step(&r.paced)) {
        r.skip = true;
        return r;
    }
    if (turbo) {
        g_turbo_loads_frames++;
        if (g_turbo_load_wall_multiplier > 1 && pace_fraction(g_turbo_load_wall_multiplier)) r.paced = true;
        if (skip_counted(&s_turbo_present_skip, kTurboPresentEvery)) {
            r.skip = true;
            return r;
        }
    }
    if (fmv_skip_present_skip()) r.skip = true;
    return r;
}

}  // namespace

FramePresentSkip frame_present_skips(bool turbo) {
    FramePresentSkip r = counted_skips(turbo);
    // A present shot is of a presented frame: the one it waits for is shown
    // (a run stopped at a VBlank of a turbo load would end without it).
    if (r.skip && present_shot_pending()) r.skip = false;
    return r;
}

void frame_speed_reset() {
    s_load_run = 0;
    s_release_run = 0;
    s_prev_read = s_prev_load = s_prev_turbo = false;
    s_ff_multiplier = -2;
    s_turbo_was_down = false;
    s_turbo_skip = 0;
    s_turbo_present_skip = 0;
    g_turbo_loads_frames = 0;
    g_turbo_audio_sink_active = 0;
    g_manual_turbo_latched = false;
    fmv_skip_reset();
}
