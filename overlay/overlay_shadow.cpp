// The comparison itself is not built yet: diff mode stays off, so no
// candidate is ever selected and nothing runs in a sandbox.
#include "overlay/overlay_shadow.h"

bool overlay_shadow_running() { return false; }
int32_t overlay_shadow_candidate() { return -1; }
bool overlay_shadow_wants(int32_t, uint32_t) { return false; }
bool overlay_shadow_run(CPUState *, int32_t, uint32_t) { return false; }
void overlay_shadow_escape_cleanup(bool, uint64_t) {}
