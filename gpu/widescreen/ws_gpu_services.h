#pragma once
// Widescreen engine services the GPU core reads or calls, and the bookkeeping
// the core writes for the engine (ws_mode itself is in gpu/widescreen/widescreen.h).
#include "gpu/widescreen/widescreen.h"

#include <cstdint>

// Engine configuration read by the core.
extern int32_t ws_xnum, ws_xden;
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt;
extern int32_t ws_clear_reveal;
extern int32_t ws_census_on;
struct WsTag {
    uint32_t addr;
    uint32_t frame;
    uint32_t extra;
};
constexpr int kWsTagCount = 4096;
extern WsTag ws_tags[kWsTagCount];
// Precise NCLIP: configured, the ratio active and the frame engaged.
int gpu_ws_precise_nclip_enabled();
// FMV cache of the native 4:3 decision; the GPU reset clears it.
extern int32_t s_ws_fmv_frame_cache;
extern int32_t s_ws_fmv_cached;

int gpu_ws_present_native_43();
int ws_disp_w();
int ws_nw_offset();
void ws_nw_sync_target();
void split_trace_note_draw_area();
int ws_local_viewport_draw_target(int *out_x);
int ws_display_viewport_draw_target(int *out_x);

// Bookkeeping written by the GPU core for the engine.
extern uint32_t ws_last_3d_stamp;
extern uint32_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;
extern int32_t ws_ovh_count, ws_ovh_prev;
extern uint32_t ws_ovh_frame, ws_last_ovh_stamp, ws_sust_ovh_stamp;

// One census record per drawing command (20h-7Fh) while ws_census_on.
struct WsCensusRecord {
    uint32_t frame;
    int32_t source_addr;
    uint16_t scratch_176, scratch_186;  // guest scratchpad halfwords at 0x1F800176/186
    int16_t x, y;                       // first vertex
    int16_t x_min, x_max;               // polygon X range (first vertex for others)
    uint16_t draw_area_left;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(WsCensusRecord) == 24, "census records are 24 bytes");
// Records the census ring holds (48 MiB, committed as written).
constexpr uint32_t kWsCensusCapacity = 2097152;
uint64_t gpu_ws_census_count();
const WsCensusRecord *gpu_ws_census_entry(uint32_t i);
