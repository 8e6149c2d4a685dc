#pragma once
// The probe's keyboard and pad switches (see vblank_probe.cpp):
//   PSX_TEST_KEY_PRESS=N:NAME  at VBlank N the key NAME (an X keysym name,
//                              e.g. "k") is pressed on the X server through
//                              its test extension, after the program's window
//                              is given the input focus, and held to the end:
//                              the press reaches the program as a player's
//                              does, through SDL's event queue;
//   PSX_TEST_PAD_WORDS=1       whenever it changes, the line "psxtovrel: test
//                              VBlank N guest pad 1 XXXX" with the buttons
//                              (low active) in the buffer the guest gave our
//                              BIOS's InitPAD for port 1, or "none" while no
//                              pad answers there.
#include <cstdint>

void probe_keys_arm();
// False when the key could not be pressed (the reason is on stderr).
bool probe_keys_before_frame(uint64_t vblank);
void probe_keys_stop();
