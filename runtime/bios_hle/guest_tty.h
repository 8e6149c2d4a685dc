#pragma once
// The guest's TTY: the characters programs and the BIOS write to the
// expansion-2 serial port's transmit register (0x1F802023), gathered into
// lines. A finished line goes to stderr as "tty: <line>" when copying is on
// (psx_guest_tty_set_echo), and always when it is a boot error of our BIOS
// (a line that begins "OPENBIOS boot: "): a disc that cannot boot must not
// leave the user with a black screen and nothing said. Emulation thread only.
#include <cstdint>

void psx_guest_tty_put(uint8_t c);
void psx_guest_tty_set_echo(int on);
// Forgets a line begun and not finished (a new boot).
void psx_guest_tty_reset();
