// Least forms of the shadow comparison's hooks until it is built: no register
// fingerprints, and no comparison a guest thread switch could bail out of.
#include "overlay/overlay_loader.h"

bool overlay_fp_enabled() { return false; }
void overlay_regs_snap(OverlayRegsSnap *, const CPUState *) {}
void overlay_fp_log(uint32_t, const OverlayRegsSnap *, const CPUState *, int) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
