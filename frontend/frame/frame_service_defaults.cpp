// Defaults of the frame services: the SDL layer, the real devices and modules,
// and the netplay session. Kept apart from the table (frame_services.cpp),
// which the modules that call through it include without these.
#include "frontend/frame/frame_services.h"

#include <cstdio>
#include <cstdlib>

#include "devices/audio/audio_output.h"
#include "devices/audio/sdl_audio.h"
#include "devices/pads/pad_capture.h"
#include "devices/pads/pad_devices.h"
#include "devices/spu/spu.h"
#include "diagnostics/crash/psx_stop.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_sdl.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/runtime_perf.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/startup/runtime_shutdown.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_pad.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/selfcheck/psx_selfcheck.h"

namespace {

void pace_on_host_pacer(double period_ms) {
    // A start of 0 doubles as "not measuring", so the wait below always happens but its time is
    // recorded only when the perf counters are on.
    const uint64_t start = runtime_perf_enabled() ? psx_host_ticks() : 0;
    frame_pacer_wait(&s_frame_pacer, period_ms);
    if (start) runtime_perf_add(PERF_PACER, psx_host_ticks() - start);
}

// Hands one block to whichever audio path is in use: the device queue in legacy mode, otherwise
// the ring. The count is in frames, not samples.
void output_audio_block(const int16_t *frames, int count) {
    if (audio_legacy_mode()) {
        // The queue wants bytes: a frame is two 16-bit samples, 4 bytes, so 735 frames become
        // 2940.
        psx_sdl_audio_queue(sdl_audio_device, frames, uint32_t(count) * 4);
        return;
    }
    psx_sdl_audio_lock(sdl_audio_device);
    // The ready flag is tested with the device lock held. When it is not set the block is dropped,
    // and the unlock still follows.
    if (s_drc_ready) rab_push(&s_drc, frames, count);
    psx_sdl_audio_unlock(sdl_audio_device);
}

// Does not return. The streams are flushed after the shutdown so that anything it printed goes out
// too, and before std::exit starts running exit handlers and static destructors.
void exit_now(int code) {
    shutdown_runtime();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// Adapts the signature: the table entry takes an unsigned count and the session an int, so the
// wait must fit in an int.
void wait_recv(uint32_t ms) { psx_netplay_wait_recv(int(ms)); }

}  // namespace

// Also runs during static initialisation, before main. That works because g_frame_services is
// plain zeroed storage; given a dynamic initialiser in its own file, it could be wiped after being
// filled here.
void frame_services_reset() {
    FrameServices &s = g_frame_services;
    // Drops every replaced entry and leaves null pointers, so an entry added to the struct needs a
    // line below or calling it will crash.
    s = FrameServices{};
    s.poll_event = frame_sdl_poll_event;
    s.stop_requested = psx_stop_requested;
    s.window_exists = frame_sdl_window_exists;
    s.toggle_fullscreen = frame_sdl_toggle_fullscreen;
    s.turbo_key_held = frame_sdl_turbo_key_held;
    s.pad_binding_down = hotkey_pad_binding_down;
    s.update_gamepads = frame_sdl_update_gamepads;
    s.update_rumble = update_controller_rumble;
    s.capture_pad = capture_pad_slot_exclusive;
    s.set_window_title = frame_sdl_set_title;
    s.window_title = frame_sdl_title;

    s.present_frame = present_frame;
    // Only the table is reset: s_frame_pacer, which this entry waits on, keeps its deadline.
    s.pace = pace_on_host_pacer;
    s.adaptive_view = frame_adaptive_view;

    s.audio_pump = sdl_audio_pump;
    s.spu_render = spu_render;
    s.audio_output_block = output_audio_block;

    s.selfcheck_flush_load = psx_selfcheck_flush_load;
    s.selfcheck_mash_override = psx_selfcheck_mash_override;
    s.selfcheck_finish_frame = psx_selfcheck_finish_frame;

    s.exit_process = exit_now;

    s.np_active = psx_netplay_active;
    s.np_running = psx_netplay_is_running;
    s.np_pump = psx_netplay_pump;
    s.np_peer_disconnected = psx_netplay_peer_disconnected;
    s.np_in_load_barrier = psx_netplay_in_load_barrier;
    s.np_input_desync = psx_netplay_input_desync;
    s.np_needs_local_sample = psx_netplay_needs_local_sample;
    s.np_input_player = psx_netplay_input_player;
    s.np_local_slot = psx_netplay_local_slot;
    s.np_stage_local = psx_netplay_stage_local;
    s.np_pad_trace = psx_netplay_pad_trace_dev;
    s.np_poll_admit = psx_netplay_poll_admit;
    s.np_wait_recv = wait_recv;
    s.np_finish_frame = psx_netplay_finish_frame;
    s.np_shutdown = psx_netplay_shutdown;
    s.np_is_resimulating = psx_netplay_is_resimulating;
    s.np_sim_tick = psx_netplay_sim_tick;
    s.np_catchup_budget = psx_netplay_catchup_budget;
    s.np_catchup_consume_frame = psx_netplay_catchup_consume_frame;
    // The entry and its target differ in name: this one is bound to the barrier's flush.
    s.np_rb_flush_resume = psx_netplay_barrier_flush_resume;
    s.np_rb_tip_holding = psx_netplay_rb_tip_holding;
    s.np_rb_fmv_media_active = psx_netplay_rb_fmv_media_active;
    s.np_rb_confirmed_remaining = psx_netplay_rb_confirmed_remaining;
}

// The table starts at its defaults.
static const bool s_frame_services_ready = (frame_services_reset(), true);
