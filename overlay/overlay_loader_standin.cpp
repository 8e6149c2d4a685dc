// Least form of the shadow comparison's thread-switch hook until the
// comparison is built: no comparison a guest thread switch could bail out of.
#include "overlay/overlay_loader.h"

int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
