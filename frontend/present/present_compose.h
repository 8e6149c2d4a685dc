#pragma once
// Turning the guest's current display into a host picture on the CPU: the
// frame's class (blank, native 4:3, wide, canonical) and its sizes, and the
// composition into a 32-bit ARGB staging buffer, at 1x pixel by pixel, at the
// internal scale through the backend's high-resolution readout, from the
// native-wide surfaces, or through the 24-bit movie staging. Emulation thread only.
#include <cstddef>
#include <cstdint>

#include "gpu/processor/gpu_display.h"

struct PresentRingEntry;

struct PresentFrame {
    GpuDisplayInfo info;
    uint8_t path;    // PRESENT_PATH_*
    int height;      // presented height
    int out_width;   // output width (display width, plus the native-wide extra on the wide path)
    bool pillarbox;  // shown as a centred 4:3 picture
};

// Whether the display shows nothing (disabled, or no width or height).
bool present_frame_is_blank(const GpuDisplayInfo &info);
// Classifies a real (not blank) frame from the display and the widescreen state.
PresentFrame present_classify(const GpuDisplayInfo &info);

// A composed picture in the staging buffer.
struct ComposedPicture {
    int width;
    int height;
    int scale;
    bool from_wide;  // read from the native-wide surfaces
};

// Whether this player sees only its half of a vertical split screen (0 or 1),
// else -1.
int present_local_viewport_half();

// The staging buffer `sdl_pixel_buf`, grown (never shrunk) to hold at least
// `pixels`; null when the memory cannot be had.
uint32_t *present_staging_reserve(size_t pixels);
size_t present_staging_capacity();
void present_staging_free();

// Composes the frame into the staging buffer (growing it to the picture's
// size). A failed wide readout changes `frame` and the ring record `rec` (when
// given) to the canonical path with the fallback mark. `half` is the local
// viewport half (-1: the whole frame). False when there is no memory.
bool present_compose(PresentFrame &frame, PresentRingEntry *rec, int half, ComposedPicture *out);

// 24-bit staging: the display into `buffer` with rows of `row_len` pixels
// (black around it, the unwritten right edge blanked, all blank during a
// movie's cut-over frames).
void depth24_stage_scanout(const GpuDisplayInfo *info, uint32_t *buffer, int row_len);
// Frames left in which the staged 24-bit picture is all black.
extern int32_t s_d24_cutover_blank;

// 60 FPS smoothing for games that show each frame twice: may replace the
// picture by a blend with its predecessor.
void smooth_60_present(uint32_t *pixels, uint32_t width, uint32_t height);
void smooth_60_reset();

// PSX_FRAME_BLEND starting with "1" (read once): blends each frame with the previous one of the same size.
void frame_blend_apply(uint32_t *pixels, size_t n);
void frame_blend_reset();
bool present_frame_blend_enabled();
