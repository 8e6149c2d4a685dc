#include "frontend/savestate_hooks.h"

#include <cstdio>

#include "devices/audio_output.h"
#include "frontend/host_osd.h"
#include "frontend/host_time.h"
#include "frontend/input_guard.h"
#include "frontend/post_load_probe.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_display.h"
#include "gpu/vk_renderer.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_netplay.h"
#include "state/psx_savestate_menu.h"

namespace {
void (*s_present_reset)(int full) = nullptr;
constexpr int kSavestateToastMs = 2000;
}  // namespace

void savestate_hooks_set_present_reset(void (*reset)(int full)) { s_present_reset = reset; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[48];
    if (!is_load && ok) {
        psx_savestate_menu_note_slots_changed();
        std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
    } else if (!is_load) {
        std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
    } else if (ok) {
        host_input_guard_arm(psx_host_mono_ms());
        std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
    } else {
        std::snprintf(text, sizeof text, "Load failed slot %d", slot + 1);
    }
    host_osd_push(text, kSavestateToastMs);
}

void psx_frontend_on_savestate_loaded() {
    mod_runtime_on_savestate_loaded();
    if (s_present_reset) s_present_reset(1);
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    post_load_probe_arm();
}

int psx_frontend_on_rb_snap_loaded() {
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    if (s_present_reset) s_present_reset(0);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    return psx_netplay_on_rb_snap_loaded();
}
