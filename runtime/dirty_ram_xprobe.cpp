#include "runtime/dirty_ram_xprobe.h"

// The probe's rings and trips are not built yet: crossings are not counted.
void dirty_ram_xprobe_call_note(CPUState *, uint32_t, uint32_t, int) {}
