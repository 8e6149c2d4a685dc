#pragma once
// The VBlank frame body: everything the host does once per guest frame runs
// inside the VBlank callback on the emulation thread, in a fixed order:
//
//   1  clear the result, clear the scheduler's top-level resume, count the frame
//   2  runtime perf diagnostics                    (runtime_perf_frame_begin)
//   3  FPS telemetry                               (frame_telemetry_tick)
//   4  stack profile                               (frame_stack_profile)
//   5  overlay auto-capture and code provider      (overlay_frame_tick)
//   6  host events and hotkeys (not headless)      (frame_drain_events: s.poll_event)
//   7  pad hotkeys, rewind frame notes, the modal save-state menu and rewind
//      browser (not headless)                      (frame_pad_hotkeys, psx_rewind_*,
//                                                   savestate_menu_host_pause_loop, frame_rewind_loop)
//   8  netplay end-of-frame, or offline pad sampling and the self-check's
//      frame                                       (s.np_finish_frame | s.selfcheck_mash_override,
//                                                   s.selfcheck_finish_frame)
//   9  rumble (not headless)                       (s.update_rumble)
//  10  latency frame begin, the drive's savestate boost
//  11  load detection and turbo loads
//  12  load transitions
//  13  automatic movie skip                        (fmv_skip_step)
//  14  audio gate and pump                         (sdl_audio_update: s.audio_pump)
//  15  headless: end unpresented and unpaced. Otherwise the display probe,
//      present skips (fast forward, turbo, movie skip), the netplay 24-bit
//      movie divisor, offline pacing (s.pace) and the low-latency resample, the
//      mods' frame hooks, the adaptive view (s.adaptive_view), the 24-bit
//      present hold, widescreen, the netplay replay throttle, then
//      s.present_frame
//  16  post-load probe                             (post_load_probe_on_vblank)
//
// Names in brackets are what the step calls; s.<entry> is an entry of
// g_frame_services (frontend/frame/frame_services.h), which a test replaces
// with its own, and the rest are called directly.
#include <cstdint>

struct VblankBodyResult {
    bool was_netplay;
    bool skip_pacing;     // not presented (headless or a present skip): do not pace
    int32_t admit_flags;  // always -1: the barrier captures the local pad itself
};

// The VBlank callback: the body, the self-check's pending load, then in
// netplay the admission barrier, the rollback resume and pacing.
void sdl_vblank_present();
void sdl_vblank_present_body(VblankBodyResult *out);
// Makes sdl_vblank_present the GPU's VBlank callback, has the savestate hooks
// reset the frame body's presentation state after a load, gives frame
// presentation the netplay present notes and the local slot, and gives the
// netplay session the renderer's netplay configuration.
void frame_body_register();
// After a machine state was loaded: `full` after a savestate or rewind load
// (smoothing, forced present, pacer deadline, FPS stamps, 24-bit cut-over);
// 0 after a rollback snapshot (the forced present and cut-over only while a
// movie plays).
void frame_present_state_reset(int full);

// Holds pad input released for at least 90 ms and at most 700 ms from now.
void frame_arm_input_guard();

// Netplay presentation state.
extern int s_netplay_depth24_present_skip;
extern uint32_t s_netplay_present_sim_watermark;
// PSX_NET_FMV_PRESENT_DIV (read once): 1..8, else 2.
int netplay_fmv_present_divisor();
int netplay_fmv_present_divisor_value(const char *text);

// Back to a new process's state (tests, session restart).
void frame_body_reset();
