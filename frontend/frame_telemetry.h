#pragma once
// FPS readout and host stack profile of the VBlank frame body.
#include <cstdint>

// Stack profile: the frame body's stack use each frame, and one sample every
// 128 frames in a 512-entry ring (index = sequence & 511).
struct StackProfileSample {
    uint32_t frame;
    uint32_t kb;
};
constexpr int kStackProfileRing = 512;
extern uint32_t g_stack_frame_now;
extern uint32_t g_stack_used_now_kb;
extern uint32_t g_stack_used_max_kb;
extern StackProfileSample g_stack_prof[kStackProfileRing];
extern uint64_t g_stack_prof_seq;

// KiB of the emulation thread's stack in use down to `here`; 0 when unknown.
uint32_t frame_stack_used_kb(uintptr_t here);
// 1 while the FPS readout is on.
int frame_telemetry_enabled();
