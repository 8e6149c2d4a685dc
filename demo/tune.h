/* A short looping tune on three SPU voices with reverb, its steps played by
   the kernel's root counter 1 event every 2100 scanlines. */
#pragma once
#include <stdint.h>

/* Plays the first step and starts the counter; interrupts go on. */
void tune_init(void);
/* Steps played so far, the first included. */
uint32_t tune_steps_played(void);
/* How loud voice 0..2 is now: its envelope, 0..0x7FFF. */
uint32_t tune_voice_level(int voice);
