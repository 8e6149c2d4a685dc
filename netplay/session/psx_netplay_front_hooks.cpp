/*
 * Relays session requests to the front end through a private copy of its callbacks, skipping a
 * null one.
 */
#include "netplay/session/psx_netplay_front_hooks.h"

namespace {

NetplayFrontHooks s_front_hooks{};

}  // namespace

void psx_netplay_front_hooks_install(const NetplayFrontHooks *hooks) {
    s_front_hooks = hooks ? *hooks : NetplayFrontHooks{};
}

void psx_netplay_front_force_sw_gpu() {
    if (s_front_hooks.force_sw_gpu) s_front_hooks.force_sw_gpu();
}
