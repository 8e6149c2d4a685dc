#pragma once
// What the front end does when the machine-state layer tells it of a
// savestate (state/state_front_hooks.h): a toast after every finished save or
// load, and a reset of the presentation state after a machine state was
// loaded (a savestate, a rewind step, a rollback snapshot). Emulation thread
// only.

// Installs the calls below as the machine-state layer's front-end hooks.
void savestate_hooks_install();

// After every finished slot operation (is_load 0/1, slot 0..11, ok 0/1).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// After a machine state was loaded: `full` is 1 after a savestate or rewind
// load, 0 after a rollback or self-check snapshot.
void psx_frontend_on_machine_loaded(int full);

// The frame body's presentation state (60 FPS smoothing, the disabled-frame
// latch, the forced present, the pacer's deadline, the FPS stamps, the 24-bit
// cut-over) is reset through this call after a load; null clears it. `full`
// is 1 after a savestate or rewind load. It is 0 after a rollback snapshot:
// smoothing and pacing stay, and the frame body resets only what media
// playing (24-bit display, recent MDEC, a movie stream or XA) needs.
void savestate_hooks_set_present_reset(void (*reset)(int full));
