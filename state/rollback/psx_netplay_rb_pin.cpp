// The rollback coordinator's pin: one snapshot blob held apart from the ring,
// so that it survives the ring's eviction.
#include "state/rollback/psx_netplay_rb_internal.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"

bool rb_pin_holds(uint32_t tick) {
    const PsxRbState &s = g_rbs;
    return s.pin.valid && s.pin.tick == tick && s.pin.data && s.pin.size;
}

void pin_baseline_from_ring(uint32_t tick) {
    PsxRbState &s = g_rbs;
    const RbCostScope cost(RbCost::pin);
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(s.bind.snaps, tick, &size);
    if (!blob || !size) return;
    // The ring's own buffer when the pool made it (it outlives the ring's
    // eviction and is never written while held), else a copy; loads of the
    // pin stay as cheap as the ring's.
    uint8_t *copy = snap_pool_share(blob);
    if (!copy) copy = snap_pool_copy(blob, size_t(size));
    if (!copy) return;
    rb_free_pin();
    s.pin.data = copy;
    s.pin.size = size_t(size);
    s.pin.tick = tick;
    s.pin.valid = 1;
    rb_log("psxtovrel: rb baseline pinned tick=%u bytes=%zu", tick, s.pin.size);
}
