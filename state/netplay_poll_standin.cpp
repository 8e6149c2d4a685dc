// The netplay snapshot poll of the safe point until netplay takes rollback
// snapshots: nothing to serve.
#include "netplay/psx_netplay.h"

void psx_netplay_poll_snap(CPUState *, uint32_t) {}
