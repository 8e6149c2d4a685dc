/*
 * Tears down the per-row warm-up slots, where an atomic state change or pointer exchange leaves a
 * single caller holding the module to close.
 */
#include "overlay/overlay_warmup.h"

#include <atomic>

#include "overlay/overlay_loader_state.h"
#include "overlay/overlay_posix.h"

std::atomic<int> g_overlay_image_warm_pending{0};
std::atomic<int> g_overlay_image_warm_loaded{0};

namespace {

struct WarmSlot {
    std::atomic<int> state{0};
    std::atomic<OverlayLibrary *> module{nullptr};
};
WarmSlot s_slots[CACHE_IDX_CAP];

void release_warmed(WarmSlot &slot) {
    int warmed = 2;
    if (slot.state.compare_exchange_strong(warmed, 0)) psx_overlay_posix_library_close(slot.module.exchange(nullptr));
}

}  // namespace

void overlay_warm_cancel(int cache_row) {
    if (cache_row < 0 || cache_row >= CACHE_IDX_CAP) return;
    WarmSlot &slot = s_slots[cache_row];
    int queued = 1;
    // Must come before the release: if the slot turns from 1 to 2 just ahead of this swap, the
    // swap fails and release_warmed then finds the 2. The reverse order could leave that module
    // open.
    slot.state.compare_exchange_strong(queued, 3);
    release_warmed(slot);
}

void overlay_warm_drop_all() {
    for (int i = 0; i < CACHE_IDX_CAP; ++i) overlay_warm_cancel(i);
}

void overlay_warm_reset() {
    for (WarmSlot &slot : s_slots) {
        psx_overlay_posix_library_close(slot.module.exchange(nullptr));
        slot.state.store(0);
    }
    g_overlay_image_warm_pending.store(0);
    g_overlay_image_warm_loaded.store(0);
}
