#pragma once
// The widescreen engine's own state: configuration handed over by the front
// end, the per-frame activity stamps and the hook-site tables. Emulation
// thread only. Frame stamps hold the low 32 bits of the presented-frame
// counter; "within the last k frames" is (now - stamp) <= k, unsigned.
#include <cstddef>
#include <cstdint>

#include "gpu/widescreen/ws_gpu_services.h"

constexpr int WS_SITE_CAP = 64;  // each hook-site table
constexpr int WS_GAMEPLAY_VALUES_CAP = 16;
constexpr int WS_CULL_IMM_CAP = 8;
constexpr int32_t WS_STAMP_PAST = -1000;  // initial stamps: far in the past

// Configuration (ws_mode, ws_xnum/ws_xden, ws_anchor_addr, ws_hud_sprt and
// ws_clear_reveal are declared with the GPU services).
extern int32_t ws_cfg_num, ws_cfg_den;
extern int32_t ws_margin_override;  // -1: computed
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels;
extern uint32_t ws_gameplay_state_addr;
extern int32_t ws_gameplay_state_value_count;
extern int32_t ws_gameplay_state_values[WS_GAMEPLAY_VALUES_CAP];
extern int32_t ws_full_2d, ws_gte_game_mode_cfg, ws_auto_ui_squash;
extern int32_t ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern uint64_t ws_auto_ui_candidates, ws_auto_ui_transforms;

// Per-frame activity.
extern uint32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern uint32_t ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern uint32_t ws_last_tag_stamp;

// The netplay split-screen switch and this player's half (1: the right one).
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot;
// Native-wide switches.
extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop,
    ws_nw_textured_edges, g_ws_tex_edge_pct;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;

// The frame the engine keys its state to.
uint32_t ws_frame_now();
// Ratio X-scale is active (ws_xnum != ws_xden).
inline bool ws_ratio_active() { return ws_xnum != ws_xden; }
// Steps 2 and 3 of the native 4:3 decision without their overhang checks:
// the gameplay gate (or, without one, recent activity) lets widescreen engage.
int ws_gameplay_gate_open();

// A hook-site table of physical addresses, with expected words and forced
// results where the table has them.
struct WsSiteTable {
    uint32_t addr[WS_SITE_CAP];
    uint32_t expected[WS_SITE_CAP];
    int32_t result[WS_SITE_CAP];
    int32_t count;
};
// Index of the entry for `pc` (and `insn` when match_insn), or -1.
int ws_site_find(const WsSiteTable &t, uint32_t pc, bool match_insn = false, uint32_t insn = 0);
// Fills a table: count clamped to 0..capacity, addresses masked physical.
void ws_site_fill(WsSiteTable &t, const uint32_t *addrs, const uint32_t *expected, const int32_t *results, int count);

// The aspect-cone and angle-site counters of the status record.
struct GpuWsDebug;
void ws_aspect_cone_debug(GpuWsDebug *d);

// The aspect cone's memory of the objects it has seen (with the frame each
// was last seen in) and its latched wide decision, in place.
void ws_aspect_cone_memory(void **objects, size_t *object_bytes, void **latched, size_t *latched_bytes);

// Back to the initial configuration and state (start-up values).
void gpu_ws_engine_reset();
void ws_cull_hooks_reset();
void ws_aspect_cone_reset();
// Native-wide switches, backdrop sites and ring, split-screen switch, sprite tags.
void ws_native_wide_reset();
// The debug stretch gate's rule, window, filter and counts back to none.
void ws_dbg_gate_reset();
// The backdrop class (0 or 1) of the packet GP0 executes from guest address
// `src` under the debug stretch gate's rule: tagged packets in the normal
// mode. A match of another rule is counted for the frame.
int ws_dbg_gate_class(uint32_t src);

// Screen immediates the automatic cull scan looks for.
int ws_cull_w_imm_count();
uint32_t ws_cull_w_imm(int i);
int ws_cull_h_imm_count();
uint32_t ws_cull_h_imm(int i);
