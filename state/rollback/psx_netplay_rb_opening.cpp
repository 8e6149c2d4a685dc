// The opening of a match with more than two players runs in lockstep: no
// tick is played on invented inputs until every machine holds the snapshots
// of three snapshot intervals played on real ones. An episode begun in the
// first ticks found followers that did not hold the snapshot of its load
// tick yet; refused and realigned, the machines parted there. After the
// opening every machine holds the same interval snapshots to load.
#include "state/rollback/psx_netplay_rb_common.h"

namespace {

constexpr uint32_t kOpeningIntervals = 3;

}  // namespace

uint32_t psx_netplay_rb_opening_end() {
    const RbBinding &bind = rb_binding();
    const int32_t seats = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    return seats > 2 ? kOpeningIntervals * rb_snap_interval() : 0;
}

int psx_netplay_rb_opening_lockstep() {
    return rb_binding().bound && rb_session() && rb_sim_tick() < psx_netplay_rb_opening_end() ? 1 : 0;
}
