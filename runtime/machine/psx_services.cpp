/*
 * Gives a table of service hooks a do-nothing function for each entry listed here, so code can
 * call through `g_psx_services` with no service installed. The stubs ignore their arguments and
 * return zero or false where a result is due, except the volume, which is 100. The plain globals
 * beside the table start out as off, zero or null.
 */
#include "runtime/machine/psx_services.h"

int g_psx_netplay_active = 0;
int g_psx_selfcheck_active = 0;
uint32_t g_mod_dispatch_watch = MOD_DISPATCH_WATCH_OFF;
int g_text_xlate_dispatch_on = 0;
uint64_t s_frame_count = 0;
// Unlike the hooks in the table, this one starts null and has no stub, so it must be tested before
// a call.
void (*g_overlay_flush_pending_cycles)() = nullptr;
int g_shadow_mmio_watch = 0;

namespace {
void no_poll(CPUState *, uint32_t) {}
void no_op() {}
int zero() { return 0; }
uint32_t zero_u32() { return 0; }
// Returns 0 and leaves the output word unwritten, so a caller may not read it after a 0.
int no_recover(CPUState *, uint32_t *) { return 0; }
void no_pc_hook(CPUState *, uint32_t) {}
void no_dispatch_hook(uint32_t) {}
int no_patch(uint32_t, int, uint8_t *, int) { return 0; }
void no_vram(int, int, int, int) {}
bool no_flag() { return false; }
// Leaves the snapshot unfilled; `overlay_fp_enabled` answers false in the same table.
void no_snap(OverlayRegsSnap *, const CPUState *) {}
void no_fp_log(uint32_t, const OverlayRegsSnap *, const CPUState *, int) {}
bool not_run(CPUState *, uint32_t) { return false; }
bool not_candidate(uint32_t) { return false; }
void no_write_check(uint32_t, uint32_t) {}
void no_escape(uint64_t, uint64_t) {}
void no_dma(uint32_t, uint32_t) {}
void no_dma_bytes(uint32_t, uint32_t, const uint8_t *) {}
int full_volume() { return 100; }
void no_capture(CPUState *) {}

// Designated initializers must follow the member order of `PsxServices`, and a function pointer
// left out without a default would be null.
constexpr PsxServices kLeastServices{
    .savestate_poll = no_poll,
    .psx_rewind_poll = no_poll,
    .psx_selfcheck_poll = no_poll,
    .psx_netplay_poll_snap = no_poll,
    .psx_netplay_pump = no_op,
    .psx_netplay_rb_sticky_bb_pc = zero_u32,
    .psx_netplay_rb_recover_null_pc = no_recover,
    .psx_netplay_cd_bisect_active = zero,
    .psx_netplay_sim_tick = zero_u32,
    .psx_netplay_is_resimulating = zero,
    .psx_mod_function_entry = no_pc_hook,
    .mod_runtime_on_dispatch = no_dispatch_hook,
    .mod_runtime_patch_disc_sector = no_patch,
    .mod_runtime_on_vblank = no_op,
    .text_xlate_vram_upload = no_vram,
    .text_xlate_on_dispatch = no_pc_hook,
    .overlay_fp_enabled = no_flag,
    .overlay_regs_snap = no_snap,
    .overlay_fp_log = no_fp_log,
    .overlay_loader_dispatch = not_run,
    .overlay_loader_call_native = not_run,
    .overlay_loader_is_candidate = not_candidate,
    .overlay_loader_note_code_write = no_op,
    .overlay_loader_active_write_check = no_write_check,
    .overlay_loader_resync_validation_after_restore = no_op,
    .overlay_loader_shadow_escape_fixup = no_escape,
    .overlay_loader_shadow_native_thread_switch_bail = zero,
    .overlay_loader_shadow_scheduler_escape_fixup = no_op,
    .overlay_capture_before_dma = no_dma,
    .overlay_capture_on_dma = no_dma_bytes,
    .host_volume_get = full_volume,
    .boot_state_trigger_capture = no_capture,
    .overlay_loader_get_inprogress = zero_u32,
};
}  // namespace

// A writable copy: replacing an entry here leaves `kLeastServices` unchanged.
PsxServices g_psx_services = kLeastServices;
