#pragma once
// Per-frame speed rules of the VBlank frame body: turbo loads, the load
// transition ring, fast forward, the automatic movie skip with its audio gate,
// and the present skips that let the guest run frames without showing them.
// Emulation thread only.
#include <cstdint>

// --- Turbo loads ---
extern int g_turbo_loads_frames;       // frames run as turbo so far
extern int g_turbo_audio_sink_active;  // this frame's audio is rendered and dropped

// Load detection of one frame; returns the effective turbo flag (turbo loads
// or the BIOS boot turbo). `allowed` is false in netplay and while the
// self-check resimulates, which resets the counters.
bool frame_turbo_load_step(bool loading, bool allowed);

// --- Load transitions ---
// Records a transition in the load ring when data read, loading or turbo
// differs from last frame.
void load_transition_note(bool data_read, bool loading, bool turbo, uint32_t frame, uint32_t host_ms);

// --- Fast forward ---
extern bool g_manual_turbo_latched;
constexpr int kFastForwardMax = -1;
// PSX_FAST_FORWARD_SPEED, read once: "max", "MAX" or "0" give kFastForwardMax,
// an integer 2..16 that multiplier, anything else 4.
int manual_fast_forward_multiplier();
// Parses one PSX_FAST_FORWARD_SPEED value (null: unset).
int fast_forward_multiplier_value(const char *text);
// The TurboToggle action and its pad binding: flips the latch with a toast.
void fast_forward_toggle_flip();

// --- Automatic movie skip and the audio gate ---
// Decides this frame's movie skip and applies it (Start on pad slot 0, or the
// movie's end count in guest memory). Returns whether the skip is active.
bool fmv_skip_step(bool allowed);
bool fmv_skip_active();
int fmv_skip_hold();
// Counts a skipping frame; true on the 29 of 30 that are not shown.
bool fmv_skip_present_skip();
void fmv_skip_reset();
// One frame of audio: the movie-skip mute with its fade-out block and
// hangover, the turbo sink, or the normal pump.
void sdl_audio_update(bool turbo);

// --- Present skips (after the host display probe) ---
struct FramePresentSkip {
    bool skip;   // end the frame without presenting nor pacing
    bool paced;  // the frame was already paced at a shortened period
};
// Fast forward and turbo loads show a share of the frames, the movie skip
// none; a frame a present shot waits for is always shown.
FramePresentSkip frame_present_skips(bool turbo);

// Back to a new process's state; the environment is read again (tests).
void frame_speed_reset();
