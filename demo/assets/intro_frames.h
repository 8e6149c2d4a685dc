/* The intro movie's pictures, drawn from nothing but their number: the asset
   maker encodes them for the MDEC and the tests compare what the demo shows
   with them. Host code. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame `index` (0 .. DEMO_MOVIE_FRAMES - 1) as DEMO_MOVIE_W x DEMO_MOVIE_H
   pixels of red, green and blue bytes, row after row. */
void intro_frame_rgb(int index, uint8_t *rgb);

#ifdef __cplusplus
}
#endif
