#pragma once
// FPS readout and host stack profile of the VBlank frame body.
#include <cstdint>

// KiB of the emulation thread's stack in use down to `here`; 0 when unknown.
uint32_t frame_stack_used_kb(uintptr_t here);
// 1 while the FPS readout is on.
int frame_telemetry_enabled();
