#include "state/psx_selfcheck.h"

#include "runtime/psx_services.h"

// The self-check itself is not built yet; tests steer the core's flag.
int psx_selfcheck_enabled() { return g_psx_selfcheck_active; }
