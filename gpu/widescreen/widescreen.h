#pragma once
// Widescreen engine: the services the interpreter, the GPU and the GTE call.
#include <cstdint>

struct CPUState;

extern int ws_mode;  // 0 off, 1 X-scale, 2 native-wide

// Counts n GTE perspective projections for the current guest frame (1 for
// RTPS, 3 for RTPT); the engine tells 3D frames from 2D ones by it.
void psx_ws_note_gte_project(unsigned n);

// A sprite tag for the packet at guest register a0, anchored at the game's
// anchor word (overlay callback 14).
void psx_ws_sprite_tag(CPUState *ctx);

// Native-wide backdrop columns (written by the interpreter at backdrop sites).
extern int32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;
// Margin of the interpreter's backdrop hook: negative whole rows, positive
// widened columns, 0 off; and the source-address range of the last frame's
// backdrop packets.
extern int32_t g_ws_bd_margin;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The debug stretch gate's knobs (rule, source window, CLUT filter) and its
// counts of the last frame: packets matched and, of them, tagged. The rule
// picks the packets the native-wide backdrop classification counts as
// backdrop before the frame's first shaded polygon; the source window is
// lo inclusive to hi exclusive (physical), the filter the CLUT word of a
// textured packet or, for the page rules, its texture page (low 9 bits).
enum WsDbgMode {
    WS_DBG_NORMAL = 0,          // packets with a recent sprite tag
    WS_DBG_ADDRESS = 1,         // source address in the window
    WS_DBG_ADDRESS_TAGGED = 2,  // in the window and tagged
    WS_DBG_CLUT = 3,            // textured with the filter's CLUT
    WS_DBG_CLUT_TAGGED = 4,     // that CLUT and tagged
    WS_DBG_PAGE = 5,            // textured from the filter's texture page
    WS_DBG_PAGE_TAGGED = 6,     // that page and tagged
};
extern int32_t g_dbg_mode;  // a WsDbgMode; any other value is the normal rule
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern int32_t g_dbg_match_n, g_dbg_match_tagged;
bool psx_ws_backdrop_preload();
void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, uint32_t magnitude, uint32_t input, uint32_t result,
                               uint32_t count, uint32_t half_word, uint32_t byte, uint32_t base, uint32_t pointer);
uint32_t psx_ws_backdrop_value(uint32_t value, bool kind_is_2, uint32_t magnitude);
uint16_t psx_ws_backdrop_x(uint16_t value);

// Hook sites: replacement results while widescreen margins apply, else the plain ones.
// Angle sites: 1 when pc and insn match one; with a value pointer the
// (widened) immediate is written there.
bool psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t *value);
uint32_t psx_ws_angle_widen(uint32_t angle);
bool psx_ws_aspect_cone_site(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t result, uint32_t *out);
// The compare result to use at an aspect-cone site: 0 keeps the object, 1 culls it.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t guest, uint32_t obj, int32_t x, int32_t z, int32_t y);
bool psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, uint32_t result, uint32_t *out);
uint32_t psx_ws_cull_keep_result(uint32_t result, uint32_t forced);
bool psx_ws_auto_cull_on();
bool psx_ws_is_cull_w_imm(int32_t immediate);
bool psx_ws_func_has_screen_cull(const uint32_t *words, uint32_t count);
int32_t psx_ws_cull_bltz_at(const uint32_t *words, uint32_t count, uint32_t index);
int32_t psx_ws_depth_bound(int32_t bound);
bool psx_ws_cull_slti(uint32_t value, int32_t immediate);
bool psx_ws_cull_slti_lower(uint32_t value, uint32_t insn);
bool psx_ws_cull_sltiu(uint32_t value, int32_t immediate);
bool psx_ws_cull_vxrange(uint32_t value, uint32_t insn);
bool psx_ws_cull_bltz(uint32_t value);
uint32_t psx_ws_player_x_bound(uint32_t value);
uint32_t psx_ws_plane_nx(uint32_t value);
uint32_t psx_ws_xclip_bound(uint32_t value);
int32_t psx_ws_x_margin();
int32_t psx_ws_activation_margin();
bool psx_ws_is_cull_negsub_site(uint32_t pc);
bool psx_ws_is_cull_bias_site(uint32_t pc);
bool psx_ws_is_cull_depth_site(uint32_t pc);
bool psx_ws_is_cull_slti_lower_site(uint32_t pc);
bool psx_ws_is_cull_slti_site(uint32_t pc);
bool psx_ws_is_cull_vxrange_site(uint32_t pc);
bool psx_ws_is_cull_range_site(uint32_t pc);
bool psx_ws_is_cull_plane_nx_site(uint32_t pc);
bool psx_ws_is_cull_xclip_load_site(uint32_t pc);
bool psx_ws_is_backdrop_site(uint32_t pc);
bool psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);

// An aspect-cone site's counters: calls, 4:3 identities, vanilla, visible,
// guard and hysteresis keeps, outside and queue rejects.
struct WsAspectConeSiteDebug {
    uint32_t addr;  // site address | 0x80000000
    uint64_t counters[8];
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsAspectConeSiteDebug *out);
