// The VBlank callback and the frame body's order of steps.
#include "frontend/frame/vblank_frame.h"

#include <cstdio>
#include <cstdlib>

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "diagnostics/traces/fntrace.h"
#include "diagnostics/traces/latency_ring.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_body_internal.h"
#include "frontend/frame/frame_count.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/frame_speed.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/input_guard.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/frame/post_load_probe.h"
#include "frontend/frame/runtime_perf.h"
#include "frontend/frame/savestate_menu_loop.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_display.h"
#include "overlay/loader/overlay_frame_tick.h"
#include "platform/env/psx_env.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rewind/psx_rewind.h"
#include "state/selfcheck/psx_selfcheck.h"

// Netplay frames still to be held back before the next 24-bit movie frame may be presented.
int s_netplay_depth24_present_skip;
uint32_t s_netplay_present_sim_watermark;

namespace {

constexpr uint16_t kPadReleased = 0xFFFF;
// The guest's movie with a 24-bit picture counts as recent this many frames.
constexpr uint32_t kMovieRecentFrames = 8;

int s_fmv_present_div = -1;  // -1: not read yet

// True while a frame is being replayed by netplay or by the self-check; the frame body then leaves
// out the CD boost and the audio update.
bool resimulating() {
    const FrameServices &s = g_frame_services;
    return s.np_is_resimulating() || psx_selfcheck_resim_active();
}

// While this holds, the interpolator times the presents, and a second wait in the frame body would
// slow the game.
bool interpolator_owns_cadence() {
    return g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence();
}

void pace_full_frame() {
    // A period of 0 or less means no wait; the latency mark below is still set.
    if (!interpolator_owns_cadence() && g_frame_period_ms > 0) g_frame_services.pace(g_frame_period_ms);
    latency_ring_mark(1);
}

// Pads from the self-check's mash word, the player's devices, or released.
void sample_offline_pads(bool headless) {
    const FrameServices &s = g_frame_services;
    uint16_t mash = 0;
    bool has_mash = s.selfcheck_mash_override(&mash) != 0;
    if (headless) {
        set_pad_word_noted(0, has_mash ? mash : kPadReleased);
        set_pad_word_noted(1, has_mash ? mash : kPadReleased);
    } else if (has_mash) {
        apply_input_override_to_sio(mash);
    } else {
        sample_pad_into_sio();
    }
}

void offline_frame(bool headless) {
    const FrameServices &s = g_frame_services;
    bool multitap_wanted = g_offline_pad_count > 2;
    if (multitap_wanted && fntrace_is_game_started())
        sio_set_multitap(1);  // the SIO has no multitap: nothing is stored
    // When the self-check replays recorded input, the pads are not sampled, as that would
    // overwrite the replayed words.
    if (!psx_selfcheck_replay_input()) sample_offline_pads(headless);
    // The multitap never turns on in this system, so it stays wanted.
    s.selfcheck_finish_frame(multitap_wanted);
}

// True when the 24-bit movie divisor holds this netplay frame back.
bool netplay_movie_divisor_holds() {
    const FrameServices &s = g_frame_services;
    int div = netplay_fmv_present_divisor();
    // Leaving any of these conditions clears the countdown, so the next movie starts with a
    // presented frame.
    if (!s.np_active() || !gpu_display_is_depth24() || !mdec_recently_active(kMovieRecentFrames) || div < 2) {
        s_netplay_depth24_present_skip = 0;
        return false;
    }
    if (s_netplay_depth24_present_skip > 0) {
        s_netplay_depth24_present_skip--;
        return true;
    }
    // With a divisor of 3 this frame is presented and the count becomes 2; the next two calls hold
    // their frames, and the one after presents again.
    s_netplay_depth24_present_skip = div - 1;
    return false;
}

// Pacing of an offline frame, then the low-latency pad resample.
void offline_pacing(bool paced) {
    const FrameServices &s = g_frame_services;
    if (!paced && !interpolator_owns_cadence()) {
        if (g_frame_period_ms > 0) s.pace(g_frame_period_ms);
    }
    latency_ring_mark(1);
    // Pads are read a second time after the wait, so the guest gets input that is newer by the
    // length of the wait. Locked self-check input must not be replaced.
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
        s.update_gamepads();
        uint16_t mash = 0;
        if (s.selfcheck_mash_override(&mash)) {
            apply_input_override_to_sio(mash);
        } else {
            sample_pad_into_sio();
        }
        latency_ring_restamp_input();
    }
}

// Widescreen engages once the game has started; then the projection follows
// every presented frame.
void widescreen_engagement() {
    if (!g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

// Step 15 after the headless check: returns whether the frame was presented.
bool present_steps(VblankBodyResult *out, bool turbo) {
    // Only the skip decision sets skip_pacing. A netplay frame held back further down still
    // returns false with pacing due, so sdl_vblank_present keeps the session at its normal speed.
    const FrameServices &s = g_frame_services;
    if (s.window_exists()) refresh_host_display_cadence(0, 0);
    FramePresentSkip skip = frame_present_skips(turbo);
    if (skip.skip) {
        out->skip_pacing = true;
        return false;
    }
    if (netplay_movie_divisor_holds()) return false;
    // Netplay frames are not paced here: their wait comes after the barrier in sdl_vblank_present.
    if (!s.np_active() && !psx_selfcheck_resim_active()) offline_pacing(skip.paced);
    // The mod hooks run before the 24-bit hold and the replay hold, so they also run on frames
    // that those two keep off the screen.
    mod_run_frame_hooks();
    s.adaptive_view();
    if (gpu_depth24_present_hold_tick()) return false;
    widescreen_engagement();
    if (s.np_is_resimulating() && netplay_replay_hold()) return false;
    s.present_frame();
    return true;
}

}  // namespace

int netplay_fmv_present_divisor_value(const char *text) {
    int64_t v = 2;
    psx_env_number_of(PsxEnv::PSX_NET_FMV_PRESENT_DIV, text, &v);
    return int(v);
}

int netplay_fmv_present_divisor() {
    // Read once and cached; frame_body_reset puts back -1, which makes the next call read the
    // setting again.
    if (s_fmv_present_div < 0) s_fmv_present_div = int(psx_env_int(PsxEnv::PSX_NET_FMV_PRESENT_DIV));
    return s_fmv_present_div;
}

void frame_arm_input_guard() { host_input_guard_arm(psx_host_mono_ms()); }

void sdl_vblank_present_body(VblankBodyResult *out) {
    const FrameServices &s = g_frame_services;
    *out = VblankBodyResult{false, false, -1};
    psx_scheduler_top_level_resume_clear();
    // The count must move on before the calls below, which expect or are handed the new frame
    // number.
    s_frame_count++;
    runtime_perf_frame_begin();
    frame_telemetry_tick(s_frame_count);
    frame_stack_profile(s_frame_count);
    overlay_frame_tick();

    // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation
    // into its scope.
    bool headless = g_headless != 0;
    bool turbo = false;
    bool presented = false;
    // When the event drain returns false, the rest of the frame is dropped. was_netplay is still
    // false then, so the caller also skips the barrier and pacing.
    if (!headless && !frame_drain_events()) goto frame_end;
    if (!headless) {
        frame_pad_hotkeys();
        psx_rewind_note_frame();
        psx_rewind_present_tick(uint32_t(psx_host_mono_ms()));
        // Both loops block here, before input is sampled, so the guest resumes with pads read
        // after the menu or rewind has closed.
        if (savestate_menu_open) savestate_menu_host_pause_loop();
        if (psx_rewind_is_open()) frame_rewind_loop();
    }

    // Noted before the frame is finished, so the later steps and the caller treat this frame alike
    // even if the session state changes meanwhile.
    out->was_netplay = s.np_active() != 0;
    if (out->was_netplay)
        s.np_finish_frame();
    else
        offline_frame(headless);
    if (!headless) s.update_rumble();

    latency_ring_frame_begin();
    if (!resimulating()) cdrom_savestate_boost_vblank();
    {
        bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
        // Turbo loading is allowed only offline and outside a self-check replay; a netplay peer
        // cannot run ahead alone.
        turbo = frame_turbo_load_step(loading, !out->was_netplay && !psx_selfcheck_resim_active());
        load_transition_note(cdrom_data_read_active() != 0, loading, turbo, uint32_t(s_frame_count),
                             uint32_t(psx_host_mono_ms()));
    }
    fmv_skip_step(!out->was_netplay && !psx_selfcheck_resim_active());
    if (!resimulating()) sdl_audio_update(turbo);

    // Without a window the frame ends here, with the simulation steps done but no wait and no
    // present.
    if (headless) {
        out->skip_pacing = true;
        goto frame_end;
    }
    presented = present_steps(out, turbo);

frame_end:
    // Early exits come through here too. The next runtime_perf_frame_begin counts from this stamp,
    // so host time spent in the body is not booked as guest work.
    runtime_perf_stamp_guest_work();
    post_load_probe_on_vblank(turbo, presented);
}

void sdl_vblank_present() {
    const FrameServices &s = g_frame_services;
    VblankBodyResult r;
    sdl_vblank_present_body(&r);
    s.selfcheck_flush_load();
    // Offline frames were already paced inside the body; the rest is netplay only.
    if (!r.was_netplay) return;
    if (!psx_return_to_lobby_requested()) netplay_barrier_admit(r.admit_flags);
    s.np_rb_flush_resume();
    if (r.skip_pacing || psx_return_to_lobby_requested() || s.np_is_resimulating() || s.np_rb_tip_holding()) return;
    // A session that is behind gives up the wait instead: a budget of 3 lets three frames through
    // unpaced, each using up one. During 24-bit display the normal pace is kept.
    if (!gpu_display_is_depth24() && s.np_catchup_budget() > 0) {
        s.np_catchup_consume_frame();
        return;
    }
    pace_full_frame();
}

void frame_body_reset() {
    savestate_menu_open = false;
    savestate_menu_slot = 0;
    savestate_menu_open_key = 0;
    savestate_menu_ignore_toggle_release = false;
    s_netplay_depth24_present_skip = 0;
    s_netplay_present_sim_watermark = 0;
    s_fmv_present_div = -1;
    // A deadline left from the previous session would be measured against the new one's clock, so
    // it goes back to 0.
    s_frame_pacer.deadline = 0;
    frame_speed_reset();
    frame_events_reset();
    frame_telemetry_reset();
    adaptive_view_reset();
    netplay_replay_present_reset();
    netplay_barrier_reset();
}
