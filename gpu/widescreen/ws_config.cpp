// Widescreen configuration: the mode and aspect from the front end, the
// setters of the game description's [widescreen] table and the reset to the
// start-up values.
#include <cstdlib>
#include <cstring>

#include "gpu/pgxp/precise_services.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"

// Holds the widescreen settings and the frame-stamped state that the rest of the engine reads as
// plain globals, and offers the setters that bring input into range before storing it.
// gpu_ws_configure derives the X scale from the aspect, while other setters also discard or switch
// state that depends on their value. gpu_ws_engine_reset returns all of it to the initial values
// below and resets the cull hooks, the aspect cone and the native-wide part as well.
int ws_mode = 0;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
uint32_t ws_gameplay_state_addr = 0;
int32_t ws_gameplay_state_value_count = 0;
int32_t ws_gameplay_state_values[WS_GAMEPLAY_VALUES_CAP];
int32_t ws_full_2d = 0, ws_gte_game_mode_cfg = 0, ws_clear_reveal = 0, ws_precise_nclip_cfg = 0;
int32_t ws_auto_ui_squash = 0, ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
uint64_t ws_auto_ui_candidates = 0, ws_auto_ui_transforms = 0;

// No frame is counted yet: UINT32_MAX differs from frame 0, which is a real frame number.
uint32_t ws_gte_frame = UINT32_MAX, ws_gte_count = 0, ws_gte_prev_verts = 0;
uint32_t ws_last_gte_stamp = uint32_t(WS_STAMP_PAST);
uint32_t ws_last_world3d_stamp = uint32_t(WS_STAMP_PAST), ws_sust_world3d_stamp = uint32_t(WS_STAMP_PAST);
uint32_t ws_last_tag_stamp = uint32_t(WS_STAMP_PAST);
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;

namespace {

// Guards stay in 0..256 pixels: -5 becomes 0 and 300 becomes 256.
int32_t clamp_guard(int pixels) { return pixels < 0 ? 0 : pixels > 256 ? 256 : pixels; }

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// A numerator or denominator of 0 or less falls back on its own to 4 or 3, which also keeps the
// ratio below free of zeros.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    ws_mode = mode;
    ws_cfg_num = num > 0 ? num : 4;
    ws_cfg_den = den > 0 ? den : 3;
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    if (mode == 1) {
        // The scale is 4:3 divided by the wanted aspect, in lowest terms. For 16:9, a is 36, b is
        // 48 and g is 12, giving 3/4.
        const int32_t a = 4 * ws_cfg_den, b = 3 * ws_cfg_num, g = gcd(a, b);
        ws_xnum = a / g;
        ws_xden = b / g;
    } else {
        ws_xnum = ws_xden = 1;
    }
    // Comes last, when the mode and both ratios are settled.
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on != 0; }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on != 0; }

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    // PGXP is shared by three features, so switching this one off leaves it running while texture
    // or geometry correction still needs it.
    pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg);
}

// Null values or a negative count leave an empty list but still store the address. Entries past
// the cap are dropped, and older values beyond the count stay in the array unused.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t *values, int count) {
    ws_gameplay_state_addr = addr;
    if (!values || count < 0) count = 0;
    if (count > WS_GAMEPLAY_VALUES_CAP) count = WS_GAMEPLAY_VALUES_CAP;
    for (int i = 0; i < count; i++) ws_gameplay_state_values[i] = int32_t(values[i]);
    ws_gameplay_state_value_count = count;
}

// Stored as given, unlike the guards, so negative values such as the initial -1 survive.
void gpu_ws_set_margin_override(int value) { ws_margin_override = value; }
void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }

void gpu_ws_set_auto_ui_squash(int on) {
    // The prepass result is dropped and the counts restart even if the setting does not change, so
    // neither mixes two configurations.
    gpu_ws_ui_prepass_discard();
    ws_auto_ui_candidates = ws_auto_ui_transforms = 0;
    ws_auto_ui_squash = on != 0;
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
    ws_auto_cull_on_cfg = auto_cull != 0;
    ws_auto_backdrop_on_cfg = auto_backdrop != 0;
}

// Must repeat the initial values of the definitions above; a setting added there but not here
// would survive a reset.
void gpu_ws_engine_reset() {
    ws_mode = 0;
    ws_cfg_num = 4;
    ws_cfg_den = 3;
    ws_xnum = ws_xden = 1;
    ws_anchor_addr = 0;
    ws_hud_sprt = 0;
    ws_margin_override = -1;
    ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
    ws_gameplay_state_addr = 0;
    ws_gameplay_state_value_count = 0;
    memset(ws_gameplay_state_values, 0, sizeof ws_gameplay_state_values);
    ws_full_2d = ws_gte_game_mode_cfg = ws_clear_reveal = ws_precise_nclip_cfg = 0;
    ws_auto_ui_squash = ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = 0;
    ws_auto_ui_candidates = ws_auto_ui_transforms = 0;
    ws_gte_frame = UINT32_MAX;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = uint32_t(WS_STAMP_PAST);
    ws_last_tag_stamp = uint32_t(WS_STAMP_PAST);
    // From here on some of the state is defined outside this group of globals, so its start values
    // have to be kept in step with those definitions too.
    ws_last_3d_stamp = uint32_t(WS_STAMP_PAST);
    ws_ovh_frame = UINT32_MAX;
    ws_ovh_count = ws_ovh_prev = 0;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = uint32_t(WS_STAMP_PAST);
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
    gpu_ws_ui_prepass_discard();
    ws_cull_hooks_reset();
    ws_aspect_cone_reset();
    ws_native_wide_reset();
    // Leaves frame 0 with its backdrop phase open; any other frame number reopens the phase by
    // itself in psx_ws_prim_in_backdrop.
    s_bg_phase_frame = 0;
    s_bg_phase_over = 0;
}
