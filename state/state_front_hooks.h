#pragma once
// What the machine-state layer tells the front end above it. The front end
// installs its calls when it registers the frame body; until then (and in
// programs without a front end) each call does nothing. Emulation thread only.

struct StateFrontHooks {
    void (*toast)(const char *text, int ms);                // an on-screen message
    void (*savestate_done)(int is_load, int slot, int ok);  // after every finished slot operation
    // After a machine state was loaded: `full` is 1 after a savestate or
    // rewind load, 0 after a rollback or self-check snapshot.
    void (*machine_loaded)(int full);
};

// Copies `hooks` (null: none).
void state_front_hooks_install(const StateFrontHooks *hooks);

void state_front_toast(const char *text, int ms);
// A finished slot operation: a saved slot also marks the menu's slot list stale.
void state_front_savestate_done(int is_load, int slot, int ok);
// After a savestate or rewind load, and after a rollback or self-check
// snapshot load (whose answer is the netplay front's): the display's 24-bit
// bookkeeping first, then the front end, then the renderers' VRAM copies.
void state_after_savestate_load();
int state_after_snapshot_load();
