#include "runtime/psx_cycles.h"

// Tests set the guest clock directly until cycle accounting is built.
uint64_t psx_cycle_count = 0;
