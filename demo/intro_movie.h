/* The intro: a short movie from the disc (assets/movie_format.h) decoded by
   the MDEC frame by frame, fed its codes through DMA channel 0 and handing
   the pixels back through channel 1, then sent to VRAM and shown in the
   display's 15-bit mode in the middle of the screen, double buffered. */
#pragma once
#include <stdint.h>

/* Uploads the movie's tables to the MDEC and plays the movie (its payload,
   `bytes` long) once, each frame shown for its VBlanks; returns when the
   last one has had its time. `each_vblank` (if not null) is called once for
   every VBlank that passes meanwhile. A movie that does not hold what the
   format says is skipped with a line on the TTY, as is one the MDEC stops
   on. psx_guest_results[12] counts the frames shown as they appear. */
void intro_movie_play(const uint8_t *movie, uint32_t bytes, void (*each_vblank)(void));
