#pragma once
// The neighbours of the VBlank frame body and the netplay barrier that a test
// puts its own in the stead of: the host layer (SDL window, events, gamepads,
// the presenter, the frame pacer, the audio device), the process exit, the
// self-check (it needs a running machine), the SPU's samples of a skipped
// movie and the netplay session. The frame body
// calls everything else directly. Start-up keeps the defaults (the real
// modules and the SDL layer once it exists). Emulation thread only.
#include <cstdint>

#include "devices/pads/psx_net_pad.h"
#include "frontend/frame/host_time.h"

enum FrameEventKind : int {
    kFrameEventNone,
    kFrameEventQuit,
    kFrameEventPadAdded,
    kFrameEventPadRemoved,
    kFrameEventKeyDown,
    kFrameEventKeyUp,
};

// One host event in the form the frame body needs (the SDL layer converts).
struct FrameEvent {
    int kind;
    int keycode;       // SDL key code
    int scancode;      // SDL scancode
    int mods;          // SDL modifier state
    int repeat;        // key-down repeat
    int32_t instance;  // gamepad instance of an added or removed pad
};

// SDL key codes and modifier bits the frame body matches by itself.
constexpr int kFrameKeyEscape = 27;
constexpr int kFrameKeyC = 'c';
constexpr int kFrameModCtrl = 0x0040 | 0x0080;  // KMOD_LCTRL | KMOD_RCTRL

struct FrameServices {
    // --- Host window and input (SDL layer) ---
    int (*poll_event)(FrameEvent *out);  // 1 when an event was taken
    int (*stop_requested)();             // the stop signal (SIGINT, SIGTERM, SIGHUP) or 0
    int (*window_exists)();
    int (*toggle_fullscreen)();         // 1 when now fullscreen
    int (*turbo_key_held)();            // Turbo binding held, window focused (or no window)
    int (*pad_binding_down)(int code);  // a [hotkeys] pad binding of player 1
    void (*update_gamepads)();
    void (*update_rumble)();
    // Samples `player` from its own device only; 0 when it yields nothing.
    int (*capture_pad)(int player, PsxNetPad *out, int local_slot);
    void (*set_window_title)(const char *title);
    const char *(*window_title)();

    // --- Presentation ---
    void (*present_frame)();
    void (*pace)(double period_ms);  // waits on the frame pacer
    void (*adaptive_view)();         // window-shaped display aspect, when enabled

    // --- Audio ---
    void (*audio_pump)(bool discard);
    void (*spu_render)(int16_t *frames, int count);
    void (*audio_output_block)(const int16_t *frames, int count);  // queue or ring

    // --- Self-check ---
    void (*selfcheck_flush_load)();
    int (*selfcheck_mash_override)(uint16_t *word);
    void (*selfcheck_finish_frame)(int multitap_wanted);

    // Ends the process after the orderly shutdown (tests record it instead).
    void (*exit_process)(int code);

    // --- Netplay session front ---
    int (*np_active)();
    int (*np_running)();
    void (*np_pump)();
    int (*np_peer_disconnected)(uint32_t timeout_ms);
    int (*np_in_load_barrier)();
    int (*np_input_desync)(uint32_t *tick, uint32_t *local, uint32_t *remote);
    int (*np_needs_local_sample)();
    int (*np_input_player)();
    int (*np_local_slot)();
    void (*np_stage_local)(const PsxNetPad *pad);
    void (*np_pad_trace)(int player, int fallback, int start_held, uint16_t buttons);
    int (*np_poll_admit)();
    void (*np_wait_recv)(uint32_t ms);
    void (*np_finish_frame)();
    void (*np_shutdown)();
    int (*np_is_resimulating)();
    uint32_t (*np_sim_tick)();
    int (*np_catchup_budget)();
    void (*np_catchup_consume_frame)();
    void (*np_rb_flush_resume)();
    int (*np_rb_tip_holding)();
    int (*np_rb_fmv_media_active)();
    uint32_t (*np_rb_confirmed_remaining)();
};

// Rewind navigation bits (frame_sdl_rewind_nav).
enum : int { kNavLeft = 1, kNavRight = 2, kNavConfirm = 4, kNavCancel = 8 };

extern FrameServices g_frame_services;
// The pacer the default `pace` waits on; a deadline of 0 starts from now.
extern FramePacer s_frame_pacer;

// Puts every entry back to its default (frame_service_defaults.cpp, which also
// does so at start-up).
void frame_services_reset();
