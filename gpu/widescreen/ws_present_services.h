#pragma once
// Widescreen engine answers and settings the front end uses when it presents
// a frame: the engine's status, native-wide engagement and its extra width,
// split-screen state, and the projection the front end chooses.
#include <cstdint>

// The engine's status record, read once per presented frame and by the
// debug server. Counters of the aspect cone and angle sites are since their
// configuration.
struct GpuWsDebug {
    int32_t ratio_active;   // ws_xnum != ws_xden
    int32_t engaged;        // ratio active and not native 4:3
    int32_t gameplay_gate;  // the gameplay gate (or recent activity) lets widescreen engage
    int32_t native_43;      // this frame is shown plain 4:3
    int32_t x_margin;       // guest pixels per side
    int32_t activation_margin;
    int32_t xnum, xden;
    int32_t mode;
    int32_t nw_extra;         // native-wide extra width (both sides)
    uint32_t frame;           // the engine's current frame
    uint32_t last_tag_stamp;  // frame of the last sprite tag
    uint32_t last_3d_stamp;   // frame of the last shaded polygon
    uint32_t gte_prev_verts;  // GTE vertices of the previous frame
    uint32_t sust_world3d_stamp;
    uint32_t ovh_prev;  // overhanging polygons of the previous frame
    uint32_t sust_ovh_stamp;
    int32_t auto_ui_squash;
    int32_t auto_ui_dense;
    int32_t ui_prepass_rank;  // -1 when none
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t cone_calls, cone_identities, cone_vanilla_keeps, cone_visible_keeps, cone_guard_keeps,
        cone_hysteresis_keeps, cone_outside_rejects, cone_queue_rejects;
    uint32_t cone_queue_high[3];
    uint64_t angle_calls, angle_identities;
    uint32_t angle_max_vanilla, angle_max_widened;
};
void gpu_ws_get_debug(GpuWsDebug *out);

// Native-wide rendering is engaged this frame; the extra width it adds (0 when not).
int ws_native_wide_active();
int ws_nw_extra();
// The last guest frame drew a vertical split screen.
int gpu_last_frame_vertical_split_screen();
// The wide width of this player's half in the split-screen layout (0 when it
// does not hold).
int gpu_ws_netplay_local_viewport_width();
// Netplay with a local viewport: this player (slot 1: the right half) sees
// only their half of a split screen, widened.
void gpu_ws_set_netplay_local_viewport(int enable, int slot);

// Configures the engine: aspect num:den, anchor address, HUD squash flag and
// mode (0 off, 1 X-scale, 2 native-wide).
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
// The aspect the GTE projects for: projected X is scaled by 4den:3num
// (reduced); a non-positive value means no scale.
void gte_set_display_aspect(int num, int den);
