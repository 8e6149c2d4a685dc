// The interpreter's nesting counter until the interpreter is built.
#include "runtime/psx_dispatch.h"

int g_call_unit_depth = 0;
