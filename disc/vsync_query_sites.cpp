/*
 * Keeps two separate lists of call-site addresses, plain and extra, which are filled one address
 * at a time and cleared together.
 */
#include <algorithm>
#include <vector>

#include "disc/vsync_query.h"

namespace {

std::vector<uint32_t> s_sites[2];  // plain, extra

// Zero, duplicates and addresses beyond the cap are dropped silently; each list has its own cap.
void add(std::vector<uint32_t> &sites, uint32_t address) {
    if (address == 0 || sites.size() >= VSYNC_QUERY_SITE_CAP)
        return;
    if (std::find(sites.begin(), sites.end(), address) == sites.end())
        sites.push_back(address);
}

}  // namespace

void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) { add(s_sites[0], address); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address) { add(s_sites[1], address); }
int psx_vsync_query_hle_event_horizon_count(int extra) { return static_cast<int>(s_sites[extra ? 1 : 0].size()); }
void psx_vsync_query_hle_clear_sites() {
    s_sites[0].clear();
    s_sites[1].clear();
}
