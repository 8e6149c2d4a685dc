// Per-command bookkeeping the GPU core keeps for the widescreen engine:
// 3D-frame stamps, background phase and overhanging primitives.
#include "frontend/frame_count.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_gpu_services.h"

#include <algorithm>

uint32_t ws_last_3d_stamp;
uint32_t s_bg_phase_frame;
int32_t s_bg_phase_over;
// ws_ovh_count belongs to frame ws_ovh_frame; ws_ovh_prev is 0 unless that frame directly followed
// another one with overhangs.
int32_t ws_ovh_count, ws_ovh_prev;
uint32_t ws_ovh_frame, ws_last_ovh_stamp, ws_sust_ovh_stamp;

GpuSplitTrace split_trace_this, split_trace_last;
uint16_t split_recent_display_w, split_recent_display_h;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

// Leaves the frame stamps and overhang counters as they are.
void gpu_ws_reset_tracking() {
    split_trace_this = split_trace_last = GpuSplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
}

// Looks for the packet's header or command word in the engine's tag table.
static bool tag_hit(uint32_t addr, uint32_t frame) {
    // Probes eight neighbouring slots from the word index, wrapping at the table's end.
    for (uint32_t k = 0; k < 8; k++) {
        const WsTag &t = ws_tags[((addr >> 2) + k) % kWsTagCount];
        // The unsigned difference accepts tags from this frame and the two before; a tag stamped
        // later wraps to a huge number and fails.
        if (t.addr == addr && frame - t.frame <= 2) return true;
    }
    return false;
}

static bool polygon_tagged(uint32_t frame) {
    int32_t src = g_gpu.gp0_cmd_source_addr;
    if (ws_mode == 0 || src == -1) return false;
    return tag_hit(((uint32_t)src - 4) & 0x1FFFFC, frame) || tag_hit((uint32_t)src & 0x1FFFFC, frame);
}

static void note_overhang(uint32_t frame) {
    if (ws_ovh_frame != frame) {
        ws_ovh_prev = ws_ovh_frame + 1 == frame ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    } else {
        ws_ovh_count++;
    }
    // The fourth overhang stamps the frame, once. The sustained stamp compares with the old value,
    // so it must be set first: if frames 10 and 11 both reach four, both stamps read 11.
    if (ws_ovh_count > 3 && ws_last_ovh_stamp != frame) {
        if (ws_last_ovh_stamp + 1 == frame) ws_sust_ovh_stamp = frame;
        ws_last_ovh_stamp = frame;
    }
}

// X range of a polygon's vertices as sent (no draw offset).
static void polygon_x_range(uint32_t opcode, int32_t *lo, int32_t *hi) {
    int verts = (opcode & 0x08) ? 4 : 3;
    // Words per vertex: opcode 0x3C has bits 2 and 4 set, so its four vertices start at words 1,
    // 4, 7 and 10.
    int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    *lo = 0x7FFFFFFF;
    *hi = -0x7FFFFFFF;
    for (int k = 0; k < verts; k++) {
        int32_t x = gpu_sext11(g_gpu.gp0_cmd_buf[1 + k * stride]);
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    }
}

void gp0_ws_bookkeeping(uint32_t opcode) {
    uint32_t frame = (uint32_t)s_frame_count;
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // Runs before the tag test, so tagged polygons stamp the frame too.
    if (opcode >= 0x30 && opcode < 0x40) {
        ws_last_3d_stamp = frame;
        s_bg_phase_over = 1;
    }
    if (opcode < 0x20 || opcode >= 0x40 || polygon_tagged(frame)) return;
    int32_t lo, hi;
    polygon_x_range(opcode, &lo, &hi);
    // The margin is exclusive: x = -24 passes, -25 is an overhang.
    if (lo < -24 || hi > ws_disp_w() + 24) note_overhang(frame);
}
