#pragma once
// The record of one game's game.toml and its loader. The loader either returns
// a complete record or throws std::runtime_error (or the TOML library's own
// error) whose text names the file and the fault.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game/runtime_config.h"

namespace PSXTovrelV4 {

// One [[recompiler.patch]]: replaces the instruction word at a guest address.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written (any segment)
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// One [[widescreen.signed_x_bound]]: a LUI whose bound is widened.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// One [[widescreen.cull.keep]]: a compare whose result is forced while widened.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLTI, SLTIU, SLT or SLTU
    int32_t result = 0;     // 0 or 1
};

// One [[widescreen.cull.angle]]: an ADDI/ADDIU rt,zero,angle.
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// One [[widescreen.cull.aspect_cone.sites]] entry.
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // signed SLTI or SLT
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

// [widescreen.cull.aspect_cone]; its register indices are the sites' defaults.
struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    int32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<int32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
};

struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    // [game] (or [program])
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower-cased
    // [netplay]
    bool has_netplay = false;  // the table is present
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    // [recompiler], first pass
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;
    // [widescreen], first group
    std::vector<uint32_t> widescreen_sprite_tag_funcs;
    uint32_t widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;
    // [data_shards]
    std::vector<uint32_t> data_shard_funcs;
    // [recompiler], second pass
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    // [load_accel.vsync_query]
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> vsync_query_event_horizon_sites;
    std::vector<uint32_t> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;
    // [widescreen.cull]
    std::vector<uint32_t> widescreen_cull_bias_sites;
    std::vector<uint32_t> widescreen_cull_range_sites;
    std::vector<uint32_t> widescreen_cull_a1_sites;
    std::vector<uint32_t> widescreen_cull_screen_x_sites;
    std::vector<uint32_t> widescreen_cull_slti_sites;
    std::vector<uint32_t> widescreen_cull_slti_lower_sites;
    std::vector<uint32_t> widescreen_cull_bltz_sites;
    std::vector<uint32_t> widescreen_cull_negsub_sites;
    std::vector<uint32_t> widescreen_cull_vxrange_sites;
    std::vector<uint32_t> widescreen_cull_depth_sites;
    std::vector<uint32_t> widescreen_cull_plane_nx_sites;
    std::vector<uint32_t> widescreen_cull_xclip_load_sites;
    std::vector<uint32_t> widescreen_cull_nclip_keep_sites;
    std::vector<uint32_t> widescreen_cull_nclip_exact_sites;
    std::vector<uint32_t> widescreen_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> widescreen_cull_keep;
    std::vector<WidescreenAngleSite> widescreen_cull_angle;
    WidescreenAspectCone widescreen_aspect_cone;
    int32_t widescreen_cull_guard_pixels = 0;
    int32_t widescreen_activation_guard_pixels = 0;
    std::vector<uint32_t> widescreen_cull_w_imms{320, 321};
    std::vector<uint32_t> widescreen_cull_h_imms{224, 241};
    // [widescreen] backdrop and dome
    std::vector<uint32_t> widescreen_backdrop_x_sites;
    std::vector<uint32_t> widescreen_backdrop_unsquash_funcs;
    std::vector<uint32_t> widescreen_dome_call_sites;
    bool widescreen_auto_screen_x = false;
    bool widescreen_auto_backdrop = false;
    // [widescreen], second group
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;
    uint32_t widescreen_gameplay_state_addr = 0;
    std::vector<uint32_t> widescreen_gameplay_state_values;
    bool widescreen_native_wide = true;
    bool widescreen_nw_hud_corners = false;
    uint32_t widescreen_nw_left_hud_packet_lo = 0;
    uint32_t widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    int32_t widescreen_nw_textured_edge_scale = 0;
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bounds;
    bool widescreen_offer = true;
    bool offer_vulkan = false;  // [video] offer_vulkan
    bool widescreen_adaptive_view = false;
    bool widescreen_offer_ultrawide = false;
    uint32_t widescreen_bg2d_count_site = 0;
    uint32_t widescreen_bg2d_startcol_site = 0;
    uint32_t widescreen_bg2d_startx_site = 0;
    uint32_t widescreen_bg2d_stream_left_site = 0;
    uint32_t widescreen_bg2d_stream_right_site = 0;
    uint32_t widescreen_bg2d_bufbase_site = 0;
    uint32_t widescreen_bg2d_cap_site = 0;
    uint32_t widescreen_bg2d_layer_base = 0x800971F8;
    uint32_t widescreen_bg2d_ring_base = 0x800A21B8;
    uint32_t widescreen_bg2d_map_size_addr = 0x800CD338;
    uint32_t widescreen_bg2d_layer_stride_addr = 0x8008EC10;
    uint32_t widescreen_bg2d_ring_cols = 64;  // a power of two
    uint32_t widescreen_bg2d_layer_count = 3;
    uint32_t widescreen_bg2d_layer_struct_stride = 84;
    uint32_t widescreen_bg2d_init_func = 0;
    uint32_t widescreen_bg2d_packet_cap = 1000;
};

// Reads game.toml. Relative paths in it resolve against find_project_root.
GameConfig load_game_config(const std::filesystem::path &path);

// Reads a hexadecimal value ("80010000" or "0x80010000") as 32 bits. Throws
// std::runtime_error naming `field` (a dotted table.key name) when the text
// holds no hex digit, overflows 32 bits or has text after its digits.
uint32_t parse_hex(const std::string &text, const std::string &field);

}  // namespace PSXTovrelV4
