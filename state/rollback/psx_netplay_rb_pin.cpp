// The rollback coordinator's pin: one snapshot blob held apart from the ring,
// so that it survives the ring's eviction.
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"

bool rb_pin_holds(uint32_t tick) {
    const RbPin &pin = rb_pin();
    return pin.valid && pin.tick == tick && pin.data && pin.size;
}

void pin_baseline_from_ring(uint32_t tick) {
    RbPin &pin = rb_pin();
    const RbCostScope cost(RbCost::pin);
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(rb_binding().snaps, tick, &size);
    if (!blob || !size) return;
    // The ring's own buffer when the pool made it (it outlives the ring's
    // eviction and is never written while held), else a copy; loads of the
    // pin stay as cheap as the ring's.
    uint8_t *copy = snap_pool_share(blob);
    if (!copy) copy = snap_pool_copy(blob, size_t(size));
    if (!copy) return;
    rb_free_pin();
    pin.data = copy;
    pin.size = size_t(size);
    pin.tick = tick;
    pin.valid = 1;
    rb_log("psxtovrel: rb baseline pinned tick=%u bytes=%zu", tick, pin.size);
}
