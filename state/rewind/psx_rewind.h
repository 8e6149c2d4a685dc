#pragma once
// Rewind: a rolling history of machine states taken every few frames, each
// with a 128 x 96 thumbnail, and a panel at the bottom of the screen to step
// back to one of them. States are taken and restored only at the interrupt
// safe point; rewind is off during netplay. Emulation thread only.
#include <cstdint>

struct CPUState;

// --- configuration (the front end, at each boot) ---
// Preferences of the launcher; once the settings are resolved they also
// change the live values (PSX_REWIND wins over the on/off preference).
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int n);     // snapped to 50, 100, 150 or 200
void psx_rewind_set_interval(int n);  // snapped to 1, 4, 8, 12 or 15
// Resolves the settings (once per process) and, when rewind is on, (re)creates
// the ring and thumbnail table stamped with the BIOS checksum and entry PC.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown();

// Nearest allowed value, a tie going to the smaller.
uint32_t psx_rewind_snap_interval(int n);
uint32_t psx_rewind_snap_depth(int n);

// --- per frame and input (the frame body) ---
void psx_rewind_note_frame();
// The rewind key: opens or closes the panel; 1 when it did.
int psx_rewind_toggle();
// Current button states while the panel is open (about every 8 ms).
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
int psx_rewind_is_open();
int psx_rewind_needs_present();
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide();
// The 640 x 176 panel image while it is visible (slide above 0.01).
constexpr int kRewindPanelWidth = 640;
constexpr int kRewindPanelHeight = 176;
int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height);

// --- the safe point ---
// Carries out a pending load (which does not return) or takes a due capture.
void psx_rewind_poll(CPUState *ctx, uint32_t resume_pc);

// --- what the panel shows (also for tests) ---
struct RewindStatus {
    int enabled;  // -1 until resolved
    int configured;
    uint32_t interval, fmv_interval, depth;
    uint32_t count;  // thumbnails (and snapshots) kept
    uint32_t selected;
    uint32_t frame;              // frames since configuration
    int64_t last_capture_frame;  // -1 = none
    int capture_due;
    int load_pending;
};
RewindStatus psx_rewind_status();
// Frame number of thumbnail i (oldest first), 0 beyond the count.
uint32_t psx_rewind_thumb_frame(uint32_t i);
// Back to a new process: settings unresolved, everything freed.
void psx_rewind_reset();
