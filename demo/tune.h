/* A short looping tune on three SPU voices with reverb, its steps played by
   the kernel's root counter 1 event every 2100 scanlines. */
#pragma once
#include <stdint.h>

/* Uploads the instrument (the disc's file, one period of a sine in ADPCM
   blocks), plays the first step and starts the counter. */
void tune_init(const uint16_t *instrument);
/* Steps played so far, the first included. */
uint32_t tune_steps_played(void);
/* How loud voice 0..2 is now: its envelope, 0..0x7FFF. */
uint32_t tune_voice_level(int voice);
