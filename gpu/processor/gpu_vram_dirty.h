#pragma once
// VRAM row-dirty mask: one bit per VRAM row written since the last clear, so
// the state writer can store only rows drawn since its last capture.
#include <cstdint>

extern int g_psx_vram_dirty_tracking;

// On: every row dirty until the first clear. Off: nothing tracked.
void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
// Sets row (mod 512) unconditionally; callers test tracking first.
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_rows(int y, int n);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
// 512 when tracking is off or every row counts as dirty.
int gpu_vram_dirty_row_count();
int gpu_vram_dirty_any();
const uint64_t *gpu_vram_dirty_mask();
// PSX_NET_VRAM_DIRTY_VERIFY set, non-empty and not starting with "0"; read once.
int gpu_vram_dirty_verify_enabled();

// Notes one written row when tracking is on.
inline void gpu_vram_dirty_note_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
