#include "gpu/widescreen_standin.h"

#include <algorithm>

#include "gpu/widescreen.h"

WidescreenStandin g_widescreen_standin;
int ws_mode = 0;
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

void widescreen_standin_reset() {
    g_widescreen_standin = WidescreenStandin{};
    ws_mode = 0;
    g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
}

namespace {
bool listed(const std::vector<uint32_t> &sites, uint32_t pc) {
    return std::find(sites.begin(), sites.end(), pc) != sites.end();
}
}  // namespace

void psx_ws_note_gte_project(unsigned n) { g_widescreen_standin.gte_projections += n; }
bool psx_ws_backdrop_preload() { return false; }
void psx_ws_backdrop_ring_note(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, uint32_t, uint32_t) {}
uint32_t psx_ws_backdrop_value(uint32_t value, bool, uint32_t) {
    g_ws_bd_from_interp = 0;
    return value;
}
uint16_t psx_ws_backdrop_x(uint16_t value) { return value; }
bool psx_ws_angle_site(uint32_t, uint32_t, uint32_t *) { return false; }
bool psx_ws_aspect_cone_site(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t *) { return false; }
bool psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t *) { return false; }
bool psx_ws_auto_cull_on() { return false; }
bool psx_ws_is_cull_w_imm(int32_t) { return false; }
bool psx_ws_func_has_screen_cull(const uint32_t *, uint32_t) { return false; }
int32_t psx_ws_cull_bltz_at(const uint32_t *, uint32_t, uint32_t) { return 0; }
int32_t psx_ws_depth_bound(int32_t bound) { return bound; }
bool psx_ws_cull_slti(uint32_t value, int32_t imm) { return (int32_t)value < imm; }
bool psx_ws_cull_slti_lower(uint32_t value, uint32_t insn) { return (int32_t)value < (int16_t)insn; }
bool psx_ws_cull_sltiu(uint32_t value, int32_t imm) { return value < (uint32_t)imm; }
bool psx_ws_cull_vxrange(uint32_t value, uint32_t insn) { return value < (uint32_t)(int32_t)(int16_t)insn; }
bool psx_ws_cull_bltz(uint32_t value) { return (int32_t)value < 0; }
uint32_t psx_ws_player_x_bound(uint32_t value) { return value; }
uint32_t psx_ws_plane_nx(uint32_t value) { return value; }
uint32_t psx_ws_xclip_bound(uint32_t value) { return value; }
int32_t psx_ws_x_margin() { return g_widescreen_standin.x_margin; }
int32_t psx_ws_activation_margin() { return g_widescreen_standin.activation_margin; }
bool psx_ws_is_cull_negsub_site(uint32_t pc) { return listed(g_widescreen_standin.negsub_sites, pc); }
bool psx_ws_is_cull_bias_site(uint32_t pc) { return listed(g_widescreen_standin.bias_sites, pc); }
bool psx_ws_is_cull_depth_site(uint32_t) { return false; }
bool psx_ws_is_cull_slti_lower_site(uint32_t) { return false; }
bool psx_ws_is_cull_slti_site(uint32_t) { return false; }
bool psx_ws_is_cull_vxrange_site(uint32_t) { return false; }
bool psx_ws_is_cull_range_site(uint32_t) { return false; }
bool psx_ws_is_cull_plane_nx_site(uint32_t) { return false; }
bool psx_ws_is_cull_xclip_load_site(uint32_t) { return false; }
bool psx_ws_is_backdrop_site(uint32_t) { return false; }
bool psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return false; }
