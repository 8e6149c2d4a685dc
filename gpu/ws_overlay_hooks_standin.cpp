// Least forms of the widescreen hooks of compiled overlay code until the
// engine's sprite tags, cone and angle widening exist: the guest's own
// results (the cull-keep rule already needs only the margin).
#include "gpu/ws_overlay_hooks.h"

#include "gpu/widescreen.h"

void psx_ws_sprite_tag(CPUState *) {}
uint32_t psx_ws_cull_keep_result(uint32_t result, uint32_t forced) {
    return psx_ws_x_margin() < 1 ? result : uint32_t(forced != 0);
}
uint32_t psx_ws_aspect_cone_result(uint32_t, uint32_t result, uint32_t, int32_t, int32_t, int32_t) { return result; }
uint32_t psx_ws_angle_widen(uint32_t angle) { return angle; }
