#pragma once
// The kernel-call tier: the kernel's event functions (B0 calls 7, 8, 9, 11, 12
// and 13) answered directly on the guest's event control blocks.
#include <cstdint>

struct CPUState;

// Answers B0 call fn (v0 set, cycles charged) and returns 1, or returns 0 when
// the call is not one of the tier's or the event table cannot be used; then
// nothing was touched. callback_return is the image's event-callback anchor.
int hle_event_call(CPUState *ctx, uint32_t fn, uint32_t callback_return);
// Overwrites the status of the block at address unless the block is free.
void hle_set_event_status(CPUState *ctx, uint32_t block, uint32_t status);
