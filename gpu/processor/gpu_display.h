#pragma once
// How the displayed picture is described and read out, and the VBlank entry
// point. Emulation thread only; the VBlank callback runs on the same thread.
#include "gpu/processor/gpu.h"

#include <cstdint>

struct GpuDisplayInfo {
    int32_t display_x;        // VRAM X of the displayed area
    int32_t display_y;        // VRAM Y of the displayed area
    int32_t width;            // displayed width in pixels
    int32_t height;           // displayed lines taken from VRAM
    int32_t frame_height;     // lines of the staged output picture
    int32_t frame_y;          // output row of the first visible line
    int32_t skip_y;           // VRAM lines skipped above the visible window
    int32_t screen_offset_y;  // vertical centring offset (positive = lower)
    int32_t depth24;
    int32_t disabled;
};

uint16_t *gpu_get_vram();
uint16_t *gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();

// Displayed width in pixels from the display mode and horizontal range (4..640),
// and the same before the 640 cap.
int gpu_display_width();
int gpu_display_width_raw();
// Fills the record; returns screen_offset_y.
int gpu_get_display_info(GpuDisplayInfo *out);
int gpu_display_is_depth24();
// 0xAARRGGBB of displayed pixel (x, y), through the screen colour table.
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y);
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b);
// 0 none, 1 crt, 2 composite, 3 trinitron; 4 and above count as 0.
void gpu_set_screen_kind(int kind);

// 24-bit presentation helpers.
void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, uint32_t *out, int n);
int gpu_depth24_rgb_limit(int vram_x, int n);
int gpu_depth24_present_hold_tick();
void gpu_depth24_upload_span_reset();
void gpu_depth24_on_savestate_loaded();

// VBlank (gpu_vblank_tick and the deferred present are declared in gpu/processor/gpu.h).
void gpu_set_vblank_callback(void (*fn)());
int gpu_vblank_present_pending();
void gpu_vblank_release_present_flush_guard();
int gpu_vblank_arm_deferred_present();

// Split-screen tracking filled by the widescreen engine during the frame.
struct GpuSplitTrace {
    uint8_t left_seen;
    uint8_t right_seen;
    uint16_t display_w;
    uint16_t display_h;
};
extern GpuSplitTrace split_trace_this, split_trace_last;
extern uint16_t split_recent_display_w, split_recent_display_h;
extern uint8_t split_recent_left_age, split_recent_right_age;
