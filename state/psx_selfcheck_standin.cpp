#include "state/psx_selfcheck.h"

// Tests may set this; the self-check itself is not built yet.
int g_selfcheck_standin_enabled = 0;

int psx_selfcheck_enabled() { return g_selfcheck_standin_enabled; }
