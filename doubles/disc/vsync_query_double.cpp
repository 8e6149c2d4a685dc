#include "disc/vsync_query.h"

// Nothing configures a VSync-query shortcut address yet.
int psx_vsync_query_hle_try(CPUState *, uint32_t) { return 0; }
