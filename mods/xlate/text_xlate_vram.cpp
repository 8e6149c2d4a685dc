// VRAM patches: pictures of text the game uploads are replaced after the
// upload when VRAM holds exactly the pixels the tables expect.
#include "gpu/processor/gpu_backend.h"
#include "mods/xlate/text_xlate.h"
#include "mods/xlate/text_xlate_state.h"

namespace xlate {

namespace {

// The patch must lie wholly in the uploaded rectangle. For an upload at x = 0 with w = 64, a patch
// at x = 60 fits with w = 4 (64 <= 64) but not with w = 5.
bool inside(const VramPatch &p, int32_t x, int32_t y, int32_t w, int32_t h) {
    return p.x >= x && p.y >= y && p.x + p.w <= x + w && p.y + p.h <= y + h;
}

bool vram_holds(const VramPatch &p) {
    for (int32_t row = 0; row < p.h; ++row)
        for (int32_t col = 0; col < p.w; ++col)
            if (gr_vram_read(p.x + col, p.y + row) != p.src[(size_t)row * p.w + col]) return false;
    return true;
}

}  // namespace

int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int32_t written = 0;
    for (VramPatch &p : g_vram_patches) {
        // Even `force` skips only the position test. Once written, a patch whose dst differs from
        // its src no longer matches, so it is not written again until the game uploads the
        // original picture.
        if ((!force && !inside(p, x, y, w, h)) || !vram_holds(p)) continue;
        for (int32_t row = 0; row < p.h; ++row)
            for (int32_t col = 0; col < p.w; ++col) gr_vram_write(p.x + col, p.y + row, p.dst[(size_t)row * p.w + col]);
        p.applied++;
        written++;
    }
    return written;
}

}  // namespace xlate

using namespace xlate;

void text_xlate_vram_upload(int x, int y, int w, int h) {
    // Tested before the lock so that uploads do not wait on g_mtx while nothing is to be applied.
    if (!g_apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_vram_patch_n > 0) vram_patches_apply_locked(x, y, w, h, false);
}
