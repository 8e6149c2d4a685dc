#pragma once
// Dispatcher nesting the safe point reads.

extern int g_psx_dispatch_depth;  // nesting of psx_dispatch_impl
extern int g_call_unit_depth;     // interpreter call units active on the host stack
