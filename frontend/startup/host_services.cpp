/*
 * Connects the console core to the layers above it by storing their functions in one global table,
 * g_psx_services. Code that holds only the table can then reach savestates, rewind, netplay, mods
 * and overlays through pointers, without including their headers. Once the table is filled, the
 * same function registers two groups of debug commands.
 */
#include "frontend/startup/host_services.h"

#include "frontend/debug/debug_commands_front.h"
#include "frontend/frame/host_volume.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/xlate/text_xlate.h"
#include "netplay/session/psx_netplay.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/diag/overlay_debug_commands.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/machine/psx_services.h"
#include "state/blob/boot_state.h"
#include "state/rewind/psx_rewind.h"
#include "state/rollback/psx_rollback.h"
#include "state/savestate/savestate.h"
#include "state/selfcheck/psx_selfcheck.h"

void psx_host_services_install() {
    // A reference, so the assignments land in the global table itself; a slot with no line here
    // keeps the value it already had.
    PsxServices &s = g_psx_services;
    // Each slot bears the name of the function it receives, so a line pairing two different names
    // is a slip. The compiler rejects such a line only when the signatures differ. Storing a
    // pointer calls nothing, so no service starts here.
    s.savestate_poll = savestate_poll;
    s.psx_rewind_poll = psx_rewind_poll;
    s.psx_selfcheck_poll = psx_selfcheck_poll;
    s.psx_netplay_poll_snap = psx_netplay_poll_snap;
    s.psx_netplay_pump = psx_netplay_pump;
    s.psx_netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    s.psx_netplay_rb_recover_null_pc = psx_netplay_rb_recover_null_pc;
    s.psx_netplay_cd_bisect_active = psx_netplay_cd_bisect_active;
    s.psx_netplay_sim_tick = psx_netplay_sim_tick;
    s.psx_netplay_is_resimulating = psx_netplay_is_resimulating;
    s.psx_mod_function_entry = psx_mod_function_entry;
    // Dispatch has two slots, this one and text_xlate_on_dispatch below, so installing one hook
    // does not displace the other.
    s.mod_runtime_on_dispatch = mod_runtime_on_dispatch;
    s.mod_runtime_patch_disc_sector = mod_runtime_patch_disc_sector;
    s.mod_runtime_on_vblank = mod_runtime_on_vblank;
    s.text_xlate_vram_upload = text_xlate_vram_upload;
    s.text_xlate_on_dispatch = text_xlate_on_dispatch;
    s.overlay_fp_enabled = overlay_fp_enabled;
    s.overlay_regs_snap = overlay_regs_snap;
    s.overlay_fp_log = overlay_fp_log;
    s.overlay_loader_dispatch = overlay_loader_dispatch;
    s.overlay_loader_call_native = overlay_loader_call_native;
    s.overlay_loader_is_candidate = overlay_loader_is_candidate;
    s.overlay_loader_note_code_write = overlay_loader_note_code_write;
    s.overlay_loader_active_write_check = overlay_loader_active_write_check;
    s.overlay_loader_resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    s.overlay_loader_shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    s.overlay_loader_shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    s.overlay_loader_shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    s.overlay_capture_before_dma = overlay_capture_before_dma;
    s.overlay_capture_on_dma = overlay_capture_on_dma;
    s.host_volume_get = host_volume_get;
    s.boot_state_trigger_capture = boot_state_trigger_capture;
    s.overlay_loader_get_inprogress = overlay_loader_get_inprogress;
    frontend_debug_commands_register();  // the debug rows that read the layers above the core
    overlay_debug_commands_register();
}
