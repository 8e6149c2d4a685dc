// The widescreen engine's per-frame answers: displayed width, X margin, the
// decision whether this frame is engaged or shown plain 4:3, the GTE activity
// note and the status record.
#include <cstdlib>

#include "devices/mdec/mdec.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/machine/psx_services.h"

namespace {

// Unsigned frame distance, as every stamp comparison uses it.
inline uint32_t since(uint32_t now, uint32_t stamp) { return now - stamp; }

bool forced_2d() { return psx_env_flag(PsxEnv::PSX_WS_FORCE_2D) != 0; }

// Needs both an address and at least one value; with either missing, recent GTE and tag activity
// decides instead.
bool gate_configured() { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0; }

bool gate_value_matches() {
    const int32_t v = int32_t(psx_read_word(ws_gameplay_state_addr));
    for (int i = 0; i < ws_gameplay_state_value_count; i++)
        if (ws_gameplay_state_values[i] == v) return true;
    return false;
}

// The 45th frame after the stamp still counts: a stamp of 100 is recent at 145 and no longer at
// 146.
bool recent_gte(uint32_t now) { return ws_gte_game_mode_cfg && since(now, ws_last_gte_stamp) <= 45; }
bool recent_tag(uint32_t now) { return since(now, ws_last_tag_stamp) <= 2; }
bool no_sustained_overhang(uint32_t now) { return since(now, ws_sust_ovh_stamp) > 6; }

// Step 4: 24-bit screens and movies are shown plain, asked once per frame.
int movie_or_24bit(uint32_t now) {
    // The first caller in a frame fixes the answer for all later ones, so a depth change in
    // mid-frame shows only in the next frame.
    if (int32_t(now) == s_ws_fmv_frame_cache) return s_ws_fmv_cached;
    s_ws_fmv_frame_cache = int32_t(now);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_ws_fmv_cached = info.depth24 ? 1 : (mdec_recently_active(30) ? 1 : 0);
    return s_ws_fmv_cached;
}

}  // namespace

uint32_t ws_frame_now() { return uint32_t(s_frame_count); }

int ws_disp_w() {
    int half = 0;
    if (ws_local_viewport_half_width(&half)) return half;
    return gpu_display_width();
}

// Three sources in order: a non-negative override, returned as it is without the cull guard;
// native-wide layout for aspects wider than 4:3; otherwise the X scale, which gives 0 on plain 4:3
// frames.
int32_t psx_ws_x_margin() {
    if (ws_margin_override >= 0) return ws_margin_override;
    const int32_t num = ws_cfg_num, den = ws_cfg_den;
    if (ws_mode == 2 && 3 * num > 4 * den) {
        int32_t layout_margin = 0;
        if (ws_local_viewport_margin(&layout_margin)) return layout_margin + ws_cull_guard_pixels;
        // Half of the extra width, rounded to nearest. For 16:9 at 320 columns: (36 + 12 * 320) /
        // 72 = 53, then the guard is added.
        return (4 * den + (3 * num - 4 * den) * ws_disp_w()) / (8 * den) + ws_cull_guard_pixels;
    }
    if (!ws_ratio_active() || gpu_ws_present_native_43()) return 0;
    // The centre-to-edge reach of 160 grows by xden/xnum. With 3:4 this is (1 * 160 + 1) / 3 = 53
    // before the guard.
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

// A margin of 0 stays 0, so the activation guard alone never widens anything.
int32_t psx_ws_activation_margin() {
    const int32_t m = psx_ws_x_margin();
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

// Returns 1 for plain 4:3. A configured gate must match before anything else is considered;
// without one, recent GTE or tag activity has to vouch for the frame. Full-2D and forced-2D skip
// the activity tests, but not the gate value or the movie check at the end.
int gpu_ws_present_native_43() {
    if (ws_mode == 0) return 0;
    const uint32_t now = ws_frame_now();
    if (gate_configured()) {
        if (!gate_value_matches()) return 1;
        // A matching gate is not enough outside GTE game mode: sustained overhang must also have
        // been stamped within the last 6 frames.
        if (!ws_full_2d && !forced_2d() && !ws_gte_game_mode_cfg && no_sustained_overhang(now)) return 1;
    } else if (!ws_full_2d && !forced_2d() && !recent_gte(now)) {
        if (!recent_tag(now)) return 1;
        if (!ws_gte_game_mode_cfg && no_sustained_overhang(now)) return 1;
    }
    return movie_or_24bit(now);
}

// Looser than the 4:3 decision: overhang, 24-bit screens and movies are not considered here, so
// the gate can be open on a frame shown plain.
int ws_gameplay_gate_open() {
    if (gate_configured()) return gate_value_matches();
    const uint32_t now = ws_frame_now();
    return ws_full_2d || forced_2d() || recent_gte(now) || recent_tag(now);
}

int gpu_ws_precise_nclip_enabled() {
    if (!ws_precise_nclip_cfg || !ws_ratio_active()) return 0;
    return ws_mode == 0 || !gpu_ws_present_native_43();
}

void psx_ws_note_gte_project(unsigned n) {
    const uint32_t now = ws_frame_now();
    if (ws_gte_frame != now) {
        // The finished count is the previous frame's only if the frames are adjacent; after a gap
        // the previous frame had no projections, hence 0.
        ws_gte_prev_verts = ws_gte_frame + 1 == now ? ws_gte_count : 0;
        ws_gte_frame = now;
        ws_gte_count = 0;
    }
    ws_gte_count += n;
    if (ws_gte_game_mode_cfg && ws_gte_count >= 3) ws_last_gte_stamp = now;
    // A frame counts as 3D world at 48 vertices. The sustained stamp needs two such frames in a
    // row: reaching 48 in frames 10 and 11 sets it to 11.
    if (ws_gte_count >= 48 && ws_last_world3d_stamp != now) {
        if (ws_last_world3d_stamp + 1 == now) ws_sust_world3d_stamp = now;
        ws_last_world3d_stamp = now;
    }
}

void gpu_ws_get_debug(GpuWsDebug *out) {
    if (!out) return;
    GpuWsDebug d{};
    d.ratio_active = ws_ratio_active();
    d.native_43 = gpu_ws_present_native_43();
    d.engaged = d.ratio_active && !d.native_43;
    d.gameplay_gate = ws_gameplay_gate_open();
    d.x_margin = psx_ws_x_margin();
    d.activation_margin = psx_ws_activation_margin();
    d.xnum = ws_xnum;
    d.xden = ws_xden;
    d.mode = ws_mode;
    d.nw_extra = ws_nw_extra();
    d.frame = ws_frame_now();
    d.last_tag_stamp = ws_last_tag_stamp;
    d.last_3d_stamp = ws_last_3d_stamp;
    d.gte_prev_verts = ws_gte_prev_verts;
    d.sust_world3d_stamp = ws_sust_world3d_stamp;
    d.ovh_prev = uint32_t(ws_ovh_prev);
    d.sust_ovh_stamp = ws_sust_ovh_stamp;
    d.auto_ui_squash = ws_auto_ui_squash;
    d.auto_ui_dense = gpu_ws_ui_prepass_dense();
    d.ui_prepass_rank = gpu_ws_ui_prepass_rank();
    d.auto_ui_candidates = ws_auto_ui_candidates;
    d.auto_ui_transforms = ws_auto_ui_transforms;
    ws_aspect_cone_debug(&d);
    *out = d;
}
