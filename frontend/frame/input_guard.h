#pragma once
// Input guard: after the savestate menu closes or a state is loaded, the pad
// input that closed it (still held) must not reach the game. The pads read
// as released until a minimum time has passed, and after that until every
// button is let go or a maximum time has passed. Emulation thread only.
#include <cstdint>

constexpr uint64_t kInputGuardMinMs = 90;
constexpr uint64_t kInputGuardMaxMs = 700;

// Arms the guard from `now_ms` (host milliseconds).
void host_input_guard_arm(uint64_t now_ms);
// Whether pad input is held released now; `any_pressed` tells whether a
// button or stick of the pads is away from rest. A release ends the guard.
bool host_input_guard_active(uint64_t now_ms, bool any_pressed);
// Whether the guard is armed (it may still end at the next check).
bool host_input_guard_armed();
void host_input_guard_reset();
