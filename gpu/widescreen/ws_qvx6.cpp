// The title-specific background refill's switches. Nothing in the system runs
// that refill, so no column is ever refilled and nothing is there to compare.
#include "gpu/widescreen/ws_debug.h"

namespace {
int s_freshfix = 0;
}

void gpu_ws_qvx6_set_freshfix(int on) { s_freshfix = on != 0; }
int gpu_ws_qvx6_freshfix_get() { return s_freshfix; }
int gpu_ws_qvx6_refill_cols() { return 0; }

int gpu_ws_qvx6_validate(int *bad) {
    if (bad) *bad = 0;
    return 0;  // no refilled cell to compare
}
