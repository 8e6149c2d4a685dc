/*
 * Turns notices from the machine-state layer into front-end effects. Installing registers the OSD
 * push and the two handlers below: one words a toast for a finished slot operation, the other
 * passes a machine load on to the mod runtime, the presentation reset and the post-load probe. The
 * reset pointer starts null, and a load then skips that step.
 */
#include "frontend/frame/savestate_hooks.h"

#include <cstdio>

#include "frontend/frame/post_load_probe.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/present/host_osd.h"
#include "mods/runtime/mod_runtime.h"
#include "state/state_front_hooks.h"

namespace {

constexpr int kSavestateToastMs = 2000;
void (*s_present_reset)(int full) = nullptr;

}  // namespace

void savestate_hooks_install() {
    const StateFrontHooks hooks{host_osd_push, psx_frontend_on_savestate_notify, psx_frontend_on_machine_loaded};
    state_front_hooks_install(&hooks);
}

void savestate_hooks_set_present_reset(void (*reset)(int full)) { s_present_reset = reset; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[48];
    if (!is_load && ok) {
        // Slots count from 0 inside and from 1 on screen: slot 0 reads "Saved slot 1".
        std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
    } else if (!is_load) {
        std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
    } else if (ok) {
        frame_arm_input_guard();
        std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
    } else {
        std::snprintf(text, sizeof text, "Load failed slot %d", slot + 1);
    }
    host_osd_push(text, kSavestateToastMs);
}

void psx_frontend_on_machine_loaded(int full) {
    if (full) mod_runtime_on_savestate_loaded();
    if (s_present_reset) s_present_reset(full);
    if (full) post_load_probe_arm();
}
