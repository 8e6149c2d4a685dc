/* Encodes pictures into the MDEC's input: colour converted to Y, Cb, Cr
   (chroma halved both ways), 8x8 DCT, quantised with movie_format.h's
   tables, in zigzag order as run-length codes. Host code. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes a w x h picture (multiples of 16; red, green and blue bytes row
   after row) as movie_format.h lays out a frame, into out (little-endian
   16-bit codes). Returns the bytes written, a multiple of the MDEC's DMA
   step; 0 when they would not fit in `capacity` bytes. */
size_t mdec_encode_frame(const uint8_t *rgb, int w, int h, uint8_t *out, size_t capacity);

#ifdef __cplusplus
}
#endif
