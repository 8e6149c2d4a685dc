/*
 * Forwards machine-state events to one installed table of callbacks, skipping a slot that is null.
 * Both load paths run the same sequence and differ in the flag given to the front end; the
 * snapshot path then returns the netplay layer's answer.
 */
#include "state/state_front_hooks.h"

#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/vulkan/vk_renderer.h"
#include "netplay/session/psx_netplay.h"
#include "state/savestate/psx_savestate_menu.h"

namespace {

StateFrontHooks s_hooks{};

void after_load(int full) {
    gpu_depth24_on_savestate_loaded();
    if (s_hooks.machine_loaded) s_hooks.machine_loaded(full);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

void state_front_hooks_install(const StateFrontHooks *hooks) { s_hooks = hooks ? *hooks : StateFrontHooks{}; }

void state_front_toast(const char *text, int ms) {
    if (s_hooks.toast) s_hooks.toast(text, ms);
}

void state_front_savestate_done(int is_load, int slot, int ok) {
    // A load or a failed save skips this note, but the callback below still hears of both.
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    if (s_hooks.savestate_done) s_hooks.savestate_done(is_load, slot, ok);
}

void state_after_savestate_load() { after_load(1); }

int state_after_snapshot_load() {
    after_load(0);
    return psx_netplay_on_rb_snap_loaded();
}
