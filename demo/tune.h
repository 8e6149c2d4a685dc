/* A short looping tune on three SPU voices with reverb, its tempo taken from
   root counter 1 counting scanlines. */
#pragma once
#include <stdint.h>

void tune_init(void);
/* Call once a frame: starts the notes whose time has come. */
void tune_update(void);
/* How loud voice 0..2 is now: its envelope, 0..0x7FFF. */
uint32_t tune_voice_level(int voice);
