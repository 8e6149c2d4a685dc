/*
 * Reacts to savestate events: it tells the player the result of a save or load and brings the
 * picture back in step with restored state. A full load and an rb_snap load share the depth,
 * presentation and VRAM steps, but differ in the reset's argument and in the work around them.
 */
#include "frontend/savestate_hooks.h"

#include <cstdio>

#include "frontend/frame_services.h"
#include "frontend/post_load_probe.h"
#include "frontend/vblank_frame.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_display.h"
#include "gpu/vk_renderer.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_netplay.h"
#include "state/psx_savestate_menu.h"

namespace {

constexpr int kSavestateToastMs = 2000;
void (*s_present_reset)(int full) = nullptr;

// The reset is registered from outside, so until then, or after a null registration, this step
// does nothing.
void reset_presentation(int full) {
    if (s_present_reset) s_present_reset(full);
}

// Both renderers are told, without asking here which one draws the picture.
void restage_vram() {
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

void savestate_hooks_set_present_reset(void (*reset)(int full)) { s_present_reset = reset; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[48];
    if (!is_load && ok) {
        psx_savestate_menu_note_slots_changed();
        // Slots count from 0 inside and from 1 on screen, so slot 0 reads "Saved slot 1".
        std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
    } else if (!is_load) {
        std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
    } else if (ok) {
        frame_arm_input_guard();
        std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
    } else {
        std::snprintf(text, sizeof text, "Load failed slot %d", slot + 1);
    }
    g_frame_services.toast(text, kSavestateToastMs);
}

// The 24-bit state is read by the frame body's reset, so the display's own
// 24-bit bookkeeping is refreshed first.
void psx_frontend_on_savestate_loaded() {
    mod_runtime_on_savestate_loaded();
    gpu_depth24_on_savestate_loaded();
    reset_presentation(1);
    restage_vram();
    post_load_probe_arm();
}

// Passes 0 to the reset and leaves out the mod and probe steps of a full load. Netplay comes last
// and supplies the return value.
int psx_frontend_on_rb_snap_loaded() {
    gpu_depth24_on_savestate_loaded();
    reset_presentation(0);
    restage_vram();
    return psx_netplay_on_rb_snap_loaded();
}
