#pragma once
// Widescreen engine answers and settings the front end uses when it presents
// a frame: the engine's status, native-wide engagement and its extra width,
// split-screen state, and the projection the front end chooses.
#include <cstdint>

// The engine's status record, read once per presented frame.
struct GpuWsDebug {
    uint8_t gameplay_gate;    // gameplay gate open
    uint8_t native_43;        // this frame is shown plain 4:3
    int32_t nw_extra;         // native-wide extra width (both sides)
    uint32_t frame;           // the engine's current frame
    uint32_t last_tag_stamp;  // frame of the last tagged packet
    uint32_t gte_prev_verts;  // GTE vertices of the previous frame
    uint32_t ovh_prev;        // overhead count of the previous frame
};
void gpu_ws_get_debug(GpuWsDebug *out);

// Native-wide rendering is engaged this frame; the extra width it adds (0 when not).
int ws_native_wide_active();
int ws_nw_extra();
// The last guest frame drew a vertical split screen.
int gpu_last_frame_vertical_split_screen();
// Width of this player's half on the native-wide surfaces (0 when not split).
int gpu_ws_netplay_local_viewport_width();

// Configures the engine: aspect num:den, anchor address, HUD squash flag and
// mode (0 off, 1 X-scale, 2 native-wide).
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
// The aspect the GTE projects for.
void gte_set_display_aspect(int num, int den);
