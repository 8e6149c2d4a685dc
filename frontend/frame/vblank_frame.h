#pragma once
// The VBlank frame body: everything the host does once per guest frame runs
// inside the VBlank callback on the emulation thread, in a fixed order:
//
//   1  clear the result, clear the scheduler's top-level resume, count the frame
//   2  runtime perf diagnostics                    (perf_tick)
//   3  FPS telemetry
//   4  stack profile
//   5  overlay auto-capture and code provider      (overlay_tick)
//   6  host events and hotkeys (not headless)      (poll_event, ...)
//   7  pad hotkeys, rewind frame notes, the modal save-state menu and rewind
//      browser (not headless)                      (savestate_menu_loop, rewind_*)
//   8  netplay end-of-frame, or offline pad sampling and the self-check's
//      frame                                       (np_finish_frame | sample_pads, selfcheck_*)
//   9  rumble (not headless)                       (update_rumble)
//  10  latency frame begin, the drive's savestate boost
//  11  load detection and turbo loads
//  12  load transitions
//  13  automatic movie skip
//  14  audio gate and pump                         (audio_pump)
//  15  headless: end unpresented and unpaced. Otherwise the display probe,
//      present skips (fast forward, turbo, movie skip), the netplay 24-bit
//      movie divisor, offline pacing (pace) and the low-latency resample, the
//      mods' frame hooks, the adaptive view, the 24-bit present hold,
//      widescreen, the netplay replay throttle, then present_frame
//  16  post-load probe                             (post_load_probe)
//
// The services named in brackets are entries of g_frame_services
// (frontend/frame/frame_services.h), where later modules hook in.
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
// reset the frame body's presentation state after a load, and gives frame
// presentation the netplay present notes and the local slot.
void frame_body_register();
// After a machine state was loaded: `full` after a savestate or rewind load
// (smoothing, forced present, pacer deadline, FPS stamps, 24-bit cut-over);
// 0 after a rollback snapshot (the forced present and cut-over only while a
// movie plays).
void frame_present_state_reset(int full);

// Save-state menu state, shared with the menu loop.
extern bool savestate_menu_open;
extern int savestate_menu_slot;      // 0..11
extern int savestate_menu_open_key;  // key code that opened the menu; 0 by pad
extern bool savestate_menu_ignore_toggle_release;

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
