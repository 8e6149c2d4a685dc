// The [widescreen] values of game.toml go to the widescreen engine's setters
// in one fixed order; the engine reads them as a whole later.
#include "frontend/settings/game_apply_internal.h"

#include <utility>

#include "frontend/settings/frontend_config.h"
#include "frontend/startup/startup_trace.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/widescreen/ws_setup.h"

namespace {

// The setters take their lengths as int, so size() is narrowed in this one place instead of at
// each call.
int count_of(const std::vector<uint32_t> &list) { return static_cast<int>(list.size()); }

// The setter arrives as a plain function pointer, so its name has to be passed beside it for the
// trace. Keep the two arguments in step at the call sites, or the trace will credit the list to
// another setter.
void set_site_list(void (*setter)(const uint32_t *, int), const char *name, const std::vector<uint32_t> &list) {
    if (startup_trace_active()) startup_trace_note(name, startup_trace_text(list.size()));
    // An empty list is handed over as well, with count 0 and a data pointer that may be null, so
    // the count decides whether there is anything to read.
    setter(list.data(), count_of(list));
}

// The address and expected-word columns of a site table.
template <typename Site>
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> site_columns(const std::vector<Site> &sites) {
    // Both columns grow in the same pass, so index i in one and index i in the other belong to the
    // same site. That is what lets the callers pass a single count for both.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> columns;
    for (const Site &site : sites) {
        columns.first.push_back(site.address);
        columns.second.push_back(site.expected);
    }
    return columns;
}

void apply_signed_x_bounds(const PSXTovrelV4::GameConfig &cfg) {
    // The columns are locals of this function, so the pointers handed to the setter stay valid
    // only until the call returns.
    const auto [addrs, expected] = site_columns(cfg.widescreen_signed_x_bounds);
    STARTUP_CALL(gpu_ws_set_signed_x_bound_sites, addrs.data(), expected.data(), count_of(addrs));
}

void apply_cull_keep(const PSXTovrelV4::GameConfig &cfg) {
    const auto [addrs, expected] = site_columns(cfg.widescreen_cull_keep);
    std::vector<int32_t> results;
    // The result column is gathered in a second pass over the same list. It has to keep the order
    // of site_columns(), without filtering, because the setter gets one count for the three
    // arrays.
    for (const auto &site : cfg.widescreen_cull_keep) results.push_back(site.result);
    STARTUP_CALL(gpu_ws_set_cull_keep_sites, addrs.data(), expected.data(), results.data(), count_of(addrs));
}

void apply_angles(const PSXTovrelV4::GameConfig &cfg) {
    const auto [addrs, expected] = site_columns(cfg.widescreen_cull_angle);
    STARTUP_CALL(gpu_ws_set_angle_sites, addrs.data(), expected.data(), count_of(addrs));
}

// A per-site value of -1 takes the table-wide value of the same place.
uint8_t reg_or_table(int32_t site_value, int32_t table_value) {
    // Only -1 means "not given"; 0 is a real value. With a table value of 4, a site value of -1
    // gives 4 and a site value of 0 gives 0. If both are -1, the cast to a byte gives 255.
    return static_cast<uint8_t>(site_value == -1 ? table_value : site_value);
}

void apply_aspect_cone(const PSXTovrelV4::GameConfig &cfg) {
    const PSXTovrelV4::WidescreenAspectCone &cone = cfg.widescreen_aspect_cone;
    // Eight parallel columns, one entry in each per site. A new column needs its push_back in the
    // loop below, or the shared count would run past its end.
    std::vector<uint32_t> addrs, expected;
    std::vector<int32_t> cosines;
    std::vector<uint8_t> objects, xs, zs, ys, guards;
    for (const auto &site : cone.sites) {
        addrs.push_back(site.address);
        expected.push_back(site.expected);
        cosines.push_back(site.cosine_threshold);
        objects.push_back(reg_or_table(site.object_reg, cone.object_reg));
        xs.push_back(reg_or_table(site.x_reg, cone.x_reg));
        zs.push_back(reg_or_table(site.z_reg, cone.z_reg));
        ys.push_back(reg_or_table(site.y_reg, cone.y_reg));
        // The flag becomes a byte because std::vector<bool> packs its elements and has no data()
        // pointer to pass on.
        guards.push_back(site.queue_guard ? 1 : 0);
    }
    // The eight site columns share one count, but the three queue arrays at the end go without
    // one, so their length has to be agreed with the setter.
    STARTUP_CALL(gpu_ws_set_aspect_cone, addrs.data(), expected.data(), cosines.data(), objects.data(), xs.data(),
                 zs.data(), ys.data(), guards.data(), count_of(addrs), cone.forward_addr, cone.object_type_offset,
                 cone.hysteresis_pixels, cone.queue_reserve, cone.queue_count_addrs.data(),
                 cone.queue_capacities.data(), cone.queue_type_masks.data());
}

}  // namespace

// Copies the configuration to the engine by two routes: startup_set() for plain globals, and
// STARTUP_CALL or set_site_list() for setters. Nothing is checked or returned here.
void game_config_apply_widescreen(const PSXTovrelV4::GameConfig &cfg) {
    startup_set(g_ws_anchor_addr, cfg.widescreen_sprite_anchor_addr, "g_ws_anchor_addr");
    startup_set(g_ws_hud_sprt, cfg.widescreen_hud_sprt_squash, "g_ws_hud_sprt");
    STARTUP_CALL(gpu_ws_set_auto_ui_squash, cfg.widescreen_auto_ui_squash);
    STARTUP_CALL(gpu_ws_set_full_2d, cfg.widescreen_full_2d);
    // Eight arguments of the same type, told apart by position alone, so two swapped values would
    // still compile. The casts keep the low 32 bits: an address such as 0x80010000 arrives as a
    // negative number with the same bit pattern.
    STARTUP_CALL(
        gpu_ws_bg2d_configure, static_cast<int32_t>(cfg.widescreen_bg2d_layer_base),
        static_cast<int32_t>(cfg.widescreen_bg2d_ring_base), static_cast<int32_t>(cfg.widescreen_bg2d_map_size_addr),
        static_cast<int32_t>(cfg.widescreen_bg2d_layer_stride_addr),
        static_cast<int32_t>(cfg.widescreen_bg2d_ring_cols), static_cast<int32_t>(cfg.widescreen_bg2d_layer_count),
        static_cast<int32_t>(cfg.widescreen_bg2d_layer_struct_stride),
        static_cast<int32_t>(cfg.widescreen_bg2d_packet_cap));
    STARTUP_CALL(gpu_ws_set_gte_game_mode, cfg.widescreen_gte_game_mode);
    STARTUP_CALL(gpu_ws_set_precise_nclip, cfg.widescreen_precise_nclip);
    // The address and the list of accepted values travel together; with no values listed the count
    // is 0.
    STARTUP_CALL(gpu_ws_set_gameplay_state_gate, cfg.widescreen_gameplay_state_addr,
                 cfg.widescreen_gameplay_state_values.data(), count_of(cfg.widescreen_gameplay_state_values));
    startup_set(g_ws_native_wide, cfg.widescreen_native_wide, "g_ws_native_wide");
    STARTUP_CALL(gpu_ws_set_nw_hud_corners, cfg.widescreen_nw_hud_corners);
    STARTUP_CALL(gpu_ws_set_nw_left_hud_packet_range, cfg.widescreen_nw_left_hud_packet_lo,
                 cfg.widescreen_nw_left_hud_packet_hi);
    STARTUP_CALL(gpu_ws_set_nw_backdrop, cfg.widescreen_nw_backdrop);
    STARTUP_CALL(gpu_ws_set_nw_flat_backdrop, cfg.widescreen_nw_flat_backdrop);
    STARTUP_CALL(gpu_ws_set_nw_phase_backdrop, cfg.widescreen_nw_phase_backdrop);
    STARTUP_CALL(gpu_ws_set_nw_textured_edges, cfg.widescreen_nw_textured_edges, cfg.widescreen_nw_textured_edge_scale);
    // The sense is inverted: the option asks for the full mirror, while the renderer's switch asks
    // for the fast path, so a true option passes false.
    STARTUP_CALL(gl_renderer_set_wide_fast, !cfg.widescreen_nw_full_mirror);
    apply_signed_x_bounds(cfg);
    STARTUP_CALL(gpu_ws_set_clear_reveal, cfg.widescreen_clear_reveal);
    STARTUP_CALL(gpu_ws_set_cull_guard_pixels, cfg.widescreen_cull_guard_pixels);
    STARTUP_CALL(gpu_ws_set_activation_guard_pixels, cfg.widescreen_activation_guard_pixels);
    // Three independent lists, each followed by its own count, so their lengths may differ.
    STARTUP_CALL(gpu_ws_set_explicit_cull_sites, cfg.widescreen_cull_bias_sites.data(),
                 count_of(cfg.widescreen_cull_bias_sites), cfg.widescreen_cull_slti_sites.data(),
                 count_of(cfg.widescreen_cull_slti_sites), cfg.widescreen_cull_range_sites.data(),
                 count_of(cfg.widescreen_cull_range_sites));
    set_site_list(gpu_ws_set_slti_lower_cull_sites, "gpu_ws_set_slti_lower_cull_sites",
                  cfg.widescreen_cull_slti_lower_sites);
    set_site_list(gpu_ws_set_negsub_cull_sites, "gpu_ws_set_negsub_cull_sites", cfg.widescreen_cull_negsub_sites);
    set_site_list(gpu_ws_set_vxrange_cull_sites, "gpu_ws_set_vxrange_cull_sites", cfg.widescreen_cull_vxrange_sites);
    set_site_list(gpu_ws_set_depth_cull_sites, "gpu_ws_set_depth_cull_sites", cfg.widescreen_cull_depth_sites);
    set_site_list(gpu_ws_set_plane_nx_sites, "gpu_ws_set_plane_nx_sites", cfg.widescreen_cull_plane_nx_sites);
    set_site_list(gpu_ws_set_xclip_load_sites, "gpu_ws_set_xclip_load_sites", cfg.widescreen_cull_xclip_load_sites);
    apply_cull_keep(cfg);
    apply_angles(cfg);
    apply_aspect_cone(cfg);
    set_site_list(gte_ws_configure_dome_sites, "gte_ws_configure_dome_sites", cfg.widescreen_dome_call_sites);
    STARTUP_CALL(gpu_ws_set_auto_hooks, cfg.widescreen_auto_screen_x, cfg.widescreen_auto_backdrop);
    // Called when at least one list has entries; the other may then go over with count 0. With
    // both empty the call is left out, and the engine keeps the values it already has, unlike the
    // site lists above, which are sent even when empty.
    if (!cfg.widescreen_cull_w_imms.empty() || !cfg.widescreen_cull_h_imms.empty())
        STARTUP_CALL(gpu_ws_set_cull_imms, cfg.widescreen_cull_w_imms.data(), count_of(cfg.widescreen_cull_w_imms),
                     cfg.widescreen_cull_h_imms.data(), count_of(cfg.widescreen_cull_h_imms));
    // Also left out when empty, so an absent list does not replace what the engine holds.
    if (!cfg.widescreen_backdrop_x_sites.empty())
        set_site_list(psx_ws_set_backdrop_sites, "psx_ws_set_backdrop_sites", cfg.widescreen_backdrop_x_sites);
}
