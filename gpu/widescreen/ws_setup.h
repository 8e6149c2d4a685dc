#pragma once
// The widescreen engine's setters for the game description's [widescreen]
// table. The 2D background layout is kept as it was handed over; only the
// background debug query reads it.
#include <array>
#include <cstdint>

struct WsSetup {
    std::array<int32_t, 8> bg2d{};  // layer base, ring base, map size, layer stride, ring cols, layers, stride, cap
};

extern WsSetup g_ws_setup;
void ws_setup_reset();

void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_full_2d(int on);
void gpu_ws_bg2d_configure(int32_t layer_base, int32_t ring_base, int32_t map_size_addr, int32_t layer_stride_addr,
                           int32_t ring_cols, int32_t layer_count, int32_t layer_struct_stride, int32_t packet_cap);
void gpu_ws_set_gte_game_mode(int on);
// Also switches precise-vertex tracking: on when texture or geometry
// correction is on or this flag is set.
void gpu_ws_set_precise_nclip(int on);
// The gate address is kept as given; at most 16 values.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t *values, int count);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale);
void gpu_ws_set_signed_x_bound_sites(const uint32_t *addrs, const uint32_t *expected, int count);
void gpu_ws_set_clear_reveal(int on);
// A forced margin (negative: computed).
void gpu_ws_set_margin_override(int value);
// Guards are clamped to 0..256.
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
// Site tables keep physical addresses (ANDed with 0x1FFFFFFF), at most 64; a
// negative count is 0.
void gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_count, const uint32_t *slti, int slti_count,
                                    const uint32_t *range, int range_count);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t *sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t *sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t *sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t *sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t *sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t *sites, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t *addrs, const uint32_t *expected, const int32_t *results, int count);
void gpu_ws_set_angle_sites(const uint32_t *addrs, const uint32_t *expected, int count);
void gpu_ws_set_aspect_cone(const uint32_t *addrs, const uint32_t *expected, const int32_t *cosine_thresholds,
                            const uint8_t *object_regs, const uint8_t *x_regs, const uint8_t *z_regs,
                            const uint8_t *y_regs, const uint8_t *queue_guards, int count, uint32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const int32_t *queue_capacities,
                            const uint32_t *queue_type_masks);
// Projections issued from these call sites (at most 32) skip the X scale.
void gte_ws_configure_dome_sites(const uint32_t *sites, int count);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
// Screen immediates (at most 8 each): a list replaces the current one only
// when it is given with a positive count.
void gpu_ws_set_cull_imms(const uint32_t *w_imms, int w_count, const uint32_t *h_imms, int h_count);
// Backdrop column sites: at most 16; a null list or a non-positive count clears them.
void psx_ws_set_backdrop_sites(const uint32_t *sites, int count);
