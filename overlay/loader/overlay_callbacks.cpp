/*
 * Fills the one table of functions and shared flags that native overlay code uses to call back
 * into the runtime. Most entries point straight at runtime functions, while a few go through
 * wrappers, such as the one here that adds probe notes and an execution phase around a dispatch.
 * overlay_callbacks_fill must run before the table is used. Reports of bad entries are gathered
 * here as well, for the stats getter to read.
 */
#include "overlay/loader/overlay_callbacks.h"

#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_overlay_hooks.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/cycles/psx_unit_timing.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/dirty_ram/dirty_ram_xprobe.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

// Raised by psx_native_bad_entry and not lowered in this code, so it stays set until its reader
// clears it.
int g_native_bad_entry;

namespace {

OverlayCallbackTable s_callbacks;
const PsxPgxpHooks s_pgxp = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

uint64_t s_bad_entries;
uint32_t s_bad_entry_owner;
uint32_t s_bad_entry_pc;

}  // namespace

void overlay_dispatch_call_probed(CPUState *ctx, uint32_t target, uint32_t expected_return) {
    dirty_ram_xprobe_call_note(ctx, target, expected_return, 0);
    // The old phase is saved in a local, not assumed, so that nested dispatches each put back the
    // phase they found.
    int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, expected_return);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(ctx, target, expected_return, 1);
}

void overlay_advance_cycles(uint32_t n) { psx_advance_cycles(n); }

// The count covers every report, but the owner and PC are overwritten each time and describe the
// latest one.
void psx_native_bad_entry(void *, uint32_t owner, uint32_t pc) {
    s_bad_entries++;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = pc;
    g_native_bad_entry = 1;
}

void overlay_loader_bad_entry_stats(uint64_t *count, uint32_t *owner, uint32_t *pc) {
    if (count) *count = s_bad_entries;
    if (owner) *owner = s_bad_entry_owner;
    if (pc) *pc = s_bad_entry_pc;
}

void overlay_callbacks_fill() {
    OverlayCallbackTable &t = s_callbacks;
    // Clearing first leaves any member not assigned below at its default instead of a stale value.
    // The table is refilled in place, so pointers handed out earlier still lead to it.
    t = OverlayCallbackTable{};
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.advance_cycles = overlay_advance_cycles;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    // These three are addresses of the runtime's own variables, not functions or copies, so code
    // using the table works on their current values.
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.load_word_slow = psx_cyc_load_word_slow;
    t.load_half_slow = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    // Points to a constant table with static lifetime, so the pointer stays valid as long as the
    // program runs.
    t.pgxp = &s_pgxp;
}

// Gives the same address on each call, even before the table has been filled.
const OverlayCallbackTable *overlay_callbacks() { return &s_callbacks; }
