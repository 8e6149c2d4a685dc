// The debug server's stretch gate: alternative rules for which packets count
// as the native-wide backdrop (by source address, CLUT or texture page, with
// or without the sprite-tag test), and their per-frame match counts.
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_nw_gate.h"

int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
int32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;

namespace {

int32_t s_match_run = 0, s_tagged_run = 0;
uint64_t s_last_counted = UINT64_MAX;  // GP0 word count at the last packet counted

bool textured(uint32_t opcode) { return opcode >= 0x20 && opcode < 0x80 && (opcode & 0x04); }

// The texture page of a textured packet: a polygon carries its own (beside
// its second vertex's UV), a rectangle draws with the current draw mode's.
uint32_t texture_page(uint32_t opcode) {
    if (opcode < 0x40) return (g_gpu.gp0_cmd_buf[(opcode & 0x10) ? 5 : 4] >> 16) & 0x1FF;
    return uint32_t(g_gpu.texpage_x | g_gpu.texpage_y << 4 | g_gpu.semi_transparency << 5 | g_gpu.texpage_colors << 7);
}

bool rule_matches(int mode, uint32_t src, uint32_t opcode) {
    switch (mode) {
        case WS_DBG_ADDRESS:
        case WS_DBG_ADDRESS_TAGGED: {
            const uint32_t a = src & 0x1FFFFFFF;
            return a >= g_dbg_lo && a < g_dbg_hi;
        }
        case WS_DBG_CLUT:
        case WS_DBG_CLUT_TAGGED: return textured(opcode) && (g_gpu.gp0_cmd_buf[2] >> 16) == g_dbg_clut;
        case WS_DBG_PAGE:
        case WS_DBG_PAGE_TAGGED: return textured(opcode) && texture_page(opcode) == (g_dbg_clut & 0x1FFu);
        default: return false;
    }
}

bool tag_tested(int mode) {
    return mode == WS_DBG_ADDRESS_TAGGED || mode == WS_DBG_CLUT_TAGGED || mode == WS_DBG_PAGE_TAGGED;
}

}  // namespace

int ws_dbg_gate_class(uint32_t src) {
    const int mode = g_dbg_mode;
    if (mode <= WS_DBG_NORMAL || mode > WS_DBG_PAGE_TAGGED) return psx_ws_prim_is_tagged();
    const uint32_t opcode = g_gpu.gp0_cmd_buf[0] >> 24;
    if (!rule_matches(mode, src, opcode)) return 0;
    const int tagged = psx_ws_prim_is_tagged();
    if (tag_tested(mode) && !tagged) return 0;
    // The renderers may ask more than once for one packet: it counts once.
    const uint64_t packet = gpu_get_gp0_count();
    if (packet != s_last_counted) {
        s_last_counted = packet;
        s_match_run++;
        s_tagged_run += tagged != 0;
    }
    return 1;
}

void psx_ws_dbg_gate_frame_snapshot() {
    g_dbg_match_n = s_match_run;
    g_dbg_match_tagged = s_tagged_run;
    s_match_run = s_tagged_run = 0;
}

void ws_dbg_gate_reset() {
    g_dbg_mode = 0;
    g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;
    g_dbg_match_n = g_dbg_match_tagged = 0;
    s_match_run = s_tagged_run = 0;
    s_last_counted = UINT64_MAX;
}
