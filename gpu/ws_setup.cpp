/*
 * Keeps the widescreen configuration in one global, g_ws_setup: the setters write it, and readers
 * such as ws_nw_flat_backdrop_on take their answers from it. Integer switches become plain on or
 * off.
 */
#include "gpu/ws_setup.h"

WsSetup g_ws_setup;

void ws_setup_reset() { g_ws_setup = WsSetup{}; }

namespace {

// Drops the top three address bits, so the cached and uncached forms of one address compare equal:
// 0x80012345 and 0xA0012345 both become 0x00012345.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;

// A null list or a count below 1 gives an empty result; entries past cap are dropped, while order
// and duplicates stay.
std::vector<uint32_t> keep_sites(const uint32_t *sites, int count, int cap) {
    std::vector<uint32_t> out;
    for (int i = 0; sites && i < count && i < cap; i++)
        out.push_back(sites[i] & kPhysMask);
    return out;
}

}  // namespace

void gpu_ws_bg2d_configure(int32_t layer_base, int32_t ring_base, int32_t map_size_addr, int32_t layer_stride_addr,
                           int32_t ring_cols, int32_t layer_count, int32_t layer_struct_stride, int32_t packet_cap) {
    // Filled by position, so this order must follow the fields of bg2d.
    g_ws_setup.bg2d = {layer_base, ring_base,   map_size_addr,       layer_stride_addr,
                       ring_cols,  layer_count, layer_struct_stride, packet_cap};
}
void gpu_ws_set_nw_hud_corners(int on) { g_ws_setup.nw_hud_corners = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    g_ws_setup.nw_left_hud_packet_lo = lo;
    g_ws_setup.nw_left_hud_packet_hi = hi;
}
void gpu_ws_set_nw_backdrop(int on) { g_ws_setup.nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_ws_setup.nw_flat_backdrop = on != 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { g_ws_setup.nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int scale) {
    g_ws_setup.nw_textured_edges = on != 0;
    g_ws_setup.nw_textured_edge_scale = scale;
}
void psx_ws_set_backdrop_sites(const uint32_t *sites, int count) {
    g_ws_setup.backdrop_x_sites = keep_sites(sites, count, 64);
}
