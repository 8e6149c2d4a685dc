// What the frame body forgets after a machine state was loaded, and its
// registration with the GPU, the savestate hooks, frame presentation and the
// OSD (the save-state menu picture).
#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/frame/frame_body_internal.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/savestate_hooks.h"
#include "frontend/frame/savestate_menu_loop.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/netplay/netplay_present_setup.h"
#include "frontend/netplay/netplay_timing.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/host_osd_internal.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/present_hooks.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay_front_hooks.h"
#include "state/rewind/psx_rewind.h"

namespace {

constexpr uint32_t kMovieRecentFrames = 8;

void force_next_present() {
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

int present_local_slot() { return g_frame_services.np_local_slot(); }

}  // namespace

void frame_present_state_reset(int full) {
    bool depth24 = gpu_display_is_depth24() != 0;
    bool movie_recent = depth24 || mdec_recently_active(kMovieRecentFrames);
    s_d24_cutover_blank = 0;
    if (full) {
        smooth_60_reset();
        force_next_present();
        s_frame_pacer.deadline = 0;
        frame_telemetry_restart();
        s_d24_saw_gap = false;
        s_d24_prev_mdec = depth24;
        return;
    }
    // A rollback load keeps smoothing and pacing; only media needs the cut-over reset.
    if (movie_recent || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        s_d24_saw_gap = false;
        s_d24_prev_mdec = movie_recent;
        force_next_present();
    }
}

void frame_body_register() {
    gpu_set_vblank_callback(sdl_vblank_present);
    savestate_hooks_set_present_reset(frame_present_state_reset);
    savestate_hooks_install();
    const NetplayFrontHooks netplay_hooks{psx_frontend_netplay_force_sw_gpu};
    psx_netplay_front_hooks_install(&netplay_hooks);
    PresentHooks hooks = present_hooks();
    hooks.note_present = netplay_note_present;
    hooks.local_slot = present_local_slot;
    present_set_hooks(&hooks);
    OsdPanels panels = host_osd_panels();
    savestate_menu_fill_osd_panels(&panels);
    panels.rewind_needs_present = psx_rewind_needs_present;
    panels.rewind_image = psx_rewind_overlay_image;
    panels.rewind_slide = psx_rewind_slide;
    host_osd_set_panels(&panels);
}
