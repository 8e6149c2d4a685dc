/*
 * Keeps two bitmaps in step, one bit per VRAM row and sixteen block bits for each row, which marks
 * only add to until a clear or a change of tracking. The rectangle and row marks test the tracking
 * switch and end in the unconditional _impl functions, or in set_all when all rows are covered.
 * Marks take no fence, while clearing, switching and reading the bitmaps first wait for the
 * drawing worker.
 */
#include "gpu/processor/gpu_vram_dirty.h"

#include "gpu/processor/gpu_worker.h"
#include "platform/env/psx_env.h"

#include <cstdlib>
#include <cstring>

int g_psx_vram_dirty_tracking = 0;
static uint64_t s_mask[8];
static uint16_t s_blocks[512];
// While set, the count and any queries report everything dirty without looking at the bits.
static int s_all = 1;
static int s_verify = -1;

static void set_all() {
    s_all = 1;
    memset(s_mask, 0xFF, sizeof s_mask);
    memset(s_blocks, 0xFF, sizeof s_blocks);
}

static void clear_marks() {
    memset(s_mask, 0, sizeof s_mask);
    memset(s_blocks, 0, sizeof s_blocks);
}

// The rasterizer marks rows as it draws, on the drawing worker when that is on:
// the emulation thread's readers and changers of the mask wait for it first.
void gpu_vram_dirty_set_tracking(int on) {
    gpu_worker_fence();
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        set_all();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        clear_marks();
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
    // The mask also wraps negative rows: -1 becomes 511. Row 70 lands in word 1, bit 6.
    unsigned r = (unsigned)row & 511;
    s_mask[r >> 6] |= 1ull << (r & 63);
    s_blocks[r] = 0xFFFF;
}

void gpu_vram_dirty_mark_span_impl(int row, int x0, int x1) {
    if (x1 <= x0) return;
    const unsigned r = (unsigned)row & 511;
    const unsigned first = (unsigned)x0 / kVramDirtyBlockPixels, last = (unsigned)(x1 - 1) / kVramDirtyBlockPixels;
    s_mask[r >> 6] |= 1ull << (r & 63);
    // Sets bits first to last inclusive. Pixels 100 to 199 give first 1 and last 3, so 16 - 2 =
    // 14, bits 1 to 3. With last at 15 the shift needs bit 16, hence the unsigned arithmetic
    // before narrowing.
    s_blocks[r] |= (uint16_t)((2u << last) - (1u << first));
}

void gpu_vram_dirty_mark_rows(int y, int n) {
    if (!g_psx_vram_dirty_tracking || n <= 0) return;
    if (n >= 512) {
        set_all();
        return;
    }
    for (int i = 0; i < n; i++) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (w >= 1024) {
        gpu_vram_dirty_mark_rows(y, h);
        return;
    }
    if (h >= 512) h = 512;
    x &= 1023;
    const int end = x + w;
    for (int i = 0; i < h; i++) {
        // A span past the right edge is split in two: x 1000 with w 100 ends at 1100, marking 1000
        // to 1023 here and 0 to 75 below.
        gpu_vram_dirty_mark_span_impl(y + i, x, end < 1024 ? end : 1024);
        if (end > 1024) gpu_vram_dirty_mark_span_impl(y + i, 0, end - 1024);
    }
}

void gpu_vram_dirty_mark_all() {
    if (g_psx_vram_dirty_tracking) set_all();
}

void gpu_vram_dirty_clear() {
    gpu_worker_fence();
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    clear_marks();
}

int gpu_vram_dirty_row_count() {
    gpu_worker_fence();
    // Without tracking nothing is known to be unchanged, so every row counts as dirty.
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int n = 0;
    for (uint64_t w : s_mask) n += __builtin_popcountll(w);
    return n;
}

int gpu_vram_dirty_any() {
    gpu_worker_fence();
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

// Returns the live array, which later marks alter. With tracking off its bits are cleared although
// the row count says 512, so check tracking before relying on it.
const uint64_t *gpu_vram_dirty_mask() {
    gpu_worker_fence();
    return s_mask;
}

const uint16_t *gpu_vram_dirty_blocks() {
    gpu_worker_fence();
    return s_blocks;
}

int gpu_vram_dirty_verify_enabled() {
    if (s_verify < 0) s_verify = psx_env_flag(PsxEnv::PSX_NET_VRAM_DIRTY_VERIFY);
    return s_verify;
}
