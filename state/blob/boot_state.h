#pragma once
// The boot-state capture: a one-shot snapshot of the machine at the game's
// start. Nothing arms it in this system, so the trigger returns at once.
struct CPUState;

void boot_state_trigger_capture(CPUState *ctx);
