// Plain nesting counters until the dispatcher and the interpreter are built.
#include "runtime/psx_dispatch.h"

int g_psx_dispatch_depth = 0;
int g_call_unit_depth = 0;
