// The VSync query's event-horizon site lists from game.toml.
#include <gtest/gtest.h>

#include "disc/cdrom/vsync_query.h"

namespace {

// Fills both site lists and reads back their counts, where argument 0 selects the main list and 1
// the extra one. Sixty distinct extra addresses stop at the capacity without disturbing the main
// list's single entry, and clearing empties the extra list.
TEST(VsyncQuerySites, ListsKeepDistinctNonZeroAddressesUpToTheirCapacity) {
    psx_vsync_query_hle_clear_sites();
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(0x80012340);
    psx_vsync_query_hle_add_event_horizon_site(0x80012340);
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_count(0), 1);
    for (uint32_t i = 0; i < 60; i++) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000 + 4 * i);
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_count(1), VSYNC_QUERY_SITE_CAP);
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_count(0), 1);
    psx_vsync_query_hle_clear_sites();
    EXPECT_EQ(psx_vsync_query_hle_event_horizon_count(1), 0);
}

}  // namespace
