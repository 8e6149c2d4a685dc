#pragma once
// Post-load probe, a developer aid: with PSX_POST_LOAD_PROBE=1 every savestate
// load arms it, and for the next 300 VBlanks it logs per-VBlank differences
// of the machine's counters and tracks VBlanks without any GPU command
// ("stalls") with the PCs the guest sat at. Emulation thread only.

constexpr int kPostLoadProbeVblanks = 300;

// Called by the savestate load hook: reads the switch once; when on, takes
// the baselines and starts probing.
void post_load_probe_arm();
// At the end of every frame body: `turbo` and `presented` go into the line.
void post_load_probe_on_vblank(int turbo, int presented);
// VBlanks still to probe (0 when off).
int post_load_probe_left();
// Forgets the switch and stops probing (tests).
void post_load_probe_reset();
