#pragma once
// VRAM dirty marks: one bit per VRAM row written since the last clear and,
// for each row, one bit per block of 64 pixels (128 bytes) written in it, so
// the state writer can store only the blocks drawn since its last capture
// (a game's frame buffer is a third of a row wide).
#include <cstdint>

extern int g_psx_vram_dirty_tracking;

constexpr int kVramDirtyBlockPixels = 64;
constexpr int kVramDirtyRowBlocks = 1024 / kVramDirtyBlockPixels;

// On: every row dirty until the first clear. Off: nothing tracked.
void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
// Sets row (mod 512), all of it, unconditionally; callers test tracking first.
void gpu_vram_dirty_mark_row_impl(int row);
// Sets pixels x0..x1-1 of row (mod 512), 0 <= x0 and x1 <= 1024, unconditionally.
void gpu_vram_dirty_mark_span_impl(int row, int x0, int x1);
// The rectangle's columns wrap at 1024 as the VRAM's do.
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_rows(int y, int n);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
// 512 when tracking is off or every row counts as dirty.
int gpu_vram_dirty_row_count();
int gpu_vram_dirty_any();
const uint64_t *gpu_vram_dirty_mask();
// 512 rows of block bits (bit b: pixels 64 b .. 64 b + 63 written); a row
// marked whole has all 16.
const uint16_t *gpu_vram_dirty_blocks();
// PSX_NET_VRAM_DIRTY_VERIFY set, non-empty and not starting with "0"; read once.
int gpu_vram_dirty_verify_enabled();

// Notes one written row when tracking is on.
inline void gpu_vram_dirty_note_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
// Notes pixels x0..x1-1 of one row (0 <= x0, x1 <= 1024) when tracking is on.
inline void gpu_vram_dirty_note_span(int row, int x0, int x1) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_span_impl(row, x0, x1);
}
