#include "gpu/ws_setup.h"

WsSetup g_ws_setup;

void ws_setup_reset() { g_ws_setup = WsSetup{}; }

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFF;

template <typename T>
std::vector<T> keep(const T *items, int count, int cap, uint32_t mask = 0xFFFFFFFFu) {
    std::vector<T> out;
    if (!items)
        return out;
    for (int i = 0; i < count && i < cap; i++)
        out.push_back(static_cast<T>(items[i] & mask));
    return out;
}

std::vector<uint32_t> keep_sites(const uint32_t *sites, int count) { return keep(sites, count, WS_SITE_CAP, kPhysMask); }

template <typename T>
std::vector<T> keep_or_zero(const T *items, int count, uint32_t mask = 0xFFFFFFFFu) {
    std::vector<T> out = keep(items, count, WS_SITE_CAP, mask);
    if (!items)
        out.assign(count < 0 ? 0 : (count < WS_SITE_CAP ? count : WS_SITE_CAP), T{});
    return out;
}

}  // namespace

void gpu_ws_set_auto_ui_squash(int on) { g_ws_setup.auto_ui_squash = on != 0; }
void gpu_ws_set_full_2d(int on) { g_ws_setup.full_2d = on != 0; }
void gpu_ws_bg2d_configure(int32_t layer_base, int32_t ring_base, int32_t map_size_addr, int32_t layer_stride_addr,
                           int32_t ring_cols, int32_t layer_count, int32_t layer_struct_stride, int32_t packet_cap) {
    g_ws_setup.bg2d = {layer_base, ring_base,   map_size_addr,       layer_stride_addr,
                       ring_cols,  layer_count, layer_struct_stride, packet_cap};
}
void gpu_ws_set_gte_game_mode(int on) { g_ws_setup.gte_game_mode = on != 0; }
void gpu_ws_set_precise_nclip(int on) { g_ws_setup.precise_nclip = on != 0; }
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t *values, int count) {
    g_ws_setup.gameplay_state_addr = addr;
    g_ws_setup.gameplay_state_values = keep(values, count, WS_GAMEPLAY_VALUES_CAP);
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
void gpu_ws_set_signed_x_bound_sites(const uint32_t *addrs, const uint32_t *expected, int count) {
    g_ws_setup.signed_x_bound_addrs = keep_sites(addrs, count);
    g_ws_setup.signed_x_bound_expected = keep(expected, count, WS_SITE_CAP);
}
void gpu_ws_set_clear_reveal(int on) { g_ws_setup.clear_reveal = on != 0; }
void gpu_ws_set_cull_guard_pixels(int pixels) { g_ws_setup.cull_guard_pixels = pixels; }
void gpu_ws_set_activation_guard_pixels(int pixels) { g_ws_setup.activation_guard_pixels = pixels; }
void gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_count, const uint32_t *slti, int slti_count,
                                    const uint32_t *range, int range_count) {
    g_ws_setup.bias_sites = keep_sites(bias, bias_count);
    g_ws_setup.slti_sites = keep_sites(slti, slti_count);
    g_ws_setup.range_sites = keep_sites(range, range_count);
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t *sites, int count) {
    g_ws_setup.slti_lower_sites = keep_sites(sites, count);
}
void gpu_ws_set_negsub_cull_sites(const uint32_t *sites, int count) { g_ws_setup.negsub_sites = keep_sites(sites, count); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t *sites, int count) {
    g_ws_setup.vxrange_sites = keep_sites(sites, count);
}
void gpu_ws_set_depth_cull_sites(const uint32_t *sites, int count) { g_ws_setup.depth_sites = keep_sites(sites, count); }
void gpu_ws_set_plane_nx_sites(const uint32_t *sites, int count) { g_ws_setup.plane_nx_sites = keep_sites(sites, count); }
void gpu_ws_set_xclip_load_sites(const uint32_t *sites, int count) {
    g_ws_setup.xclip_load_sites = keep_sites(sites, count);
}
void gpu_ws_set_cull_keep_sites(const uint32_t *addrs, const uint32_t *expected, const int32_t *results, int count) {
    g_ws_setup.keep_addrs = keep_sites(addrs, count);
    g_ws_setup.keep_expected = keep(expected, count, WS_SITE_CAP);
    g_ws_setup.keep_results = keep(results, count, WS_SITE_CAP);
}
void gpu_ws_set_angle_sites(const uint32_t *addrs, const uint32_t *expected, int count) {
    g_ws_setup.angle_addrs = keep_sites(addrs, count);
    g_ws_setup.angle_expected = keep(expected, count, WS_SITE_CAP);
}
void gpu_ws_set_aspect_cone(const uint32_t *addrs, const uint32_t *expected, const int32_t *cosine_thresholds,
                            const uint8_t *object_regs, const uint8_t *x_regs, const uint8_t *z_regs,
                            const uint8_t *y_regs, const uint8_t *queue_guards, int count, uint32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const int32_t *queue_capacities,
                            const uint32_t *queue_type_masks) {
    WsAspectConeSetup cone;
    cone.addrs = keep_or_zero(addrs, count);
    cone.expected = keep_or_zero(expected, count);
    cone.cosine_thresholds = keep_or_zero(cosine_thresholds, count);
    cone.object_regs = keep_or_zero(object_regs, count, 0x1F);
    cone.x_regs = keep_or_zero(x_regs, count, 0x1F);
    cone.z_regs = keep_or_zero(z_regs, count, 0x1F);
    cone.y_regs = keep_or_zero(y_regs, count, 0x1F);
    cone.queue_guards = keep_or_zero(queue_guards, count);
    if (!queue_guards)
        cone.queue_guards.assign(cone.queue_guards.size(), 1);  // every site guarded
    cone.forward_addr = forward_addr;
    cone.object_type_offset = object_type_offset;
    cone.hysteresis_pixels = hysteresis_pixels;
    cone.queue_reserve = queue_reserve;
    for (int i = 0; i < 3; i++) {
        cone.queue_count_addrs[i] = queue_count_addrs ? queue_count_addrs[i] : 0;
        cone.queue_capacities[i] = queue_capacities ? queue_capacities[i] : 0;
        cone.queue_type_masks[i] = queue_type_masks ? queue_type_masks[i] : 0;
    }
    g_ws_setup.aspect_cone = std::move(cone);
}
void gte_ws_configure_dome_sites(const uint32_t *sites, int count) {
    g_ws_setup.dome_sites = keep(sites, count, WS_DOME_SITE_CAP, kPhysMask);
}
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
    g_ws_setup.auto_screen_x = auto_screen_x != 0;
    g_ws_setup.auto_backdrop = auto_backdrop != 0;
}
void gpu_ws_set_cull_imms(const uint32_t *w_imms, int w_count, const uint32_t *h_imms, int h_count) {
    g_ws_setup.cull_w_imms = keep(w_imms, w_count, WS_SITE_CAP);
    g_ws_setup.cull_h_imms = keep(h_imms, h_count, WS_SITE_CAP);
}
void psx_ws_set_backdrop_sites(const uint32_t *sites, int count) {
    g_ws_setup.backdrop_x_sites = keep_sites(sites, count);
}
