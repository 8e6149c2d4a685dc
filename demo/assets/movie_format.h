/* The demo's intro movie on its disc: frames for the MDEC, made by the asset
   maker (mdec_encode.c) and decoded by the demo (intro_movie.c) with the
   tables below, which it uploads to the MDEC first. Plain C for the host and
   the console alike.

   The file is an asset file (asset_format.h) whose payload is:
     four 16-bit numbers: frames, width, height, VBlanks a frame is shown;
     frames + 1 byte offsets (32-bit) from the payload's start: frame i is
       the bytes from offset i to offset i + 1;
     the frames: each the run-length codes of its macroblocks (Cr, Cb, then
       the four luma blocks top-left, top-right, bottom-left, bottom-right),
       column of macroblocks after column, top to bottom in each; padded
       with end codes to whole 32-word steps of the MDEC's DMA. */
#pragma once
#include <stdint.h>

#define DEMO_MOVIE_NAME "VIDEO.MDC"
#define DEMO_MOVIE_W 192
#define DEMO_MOVIE_H 128
#define DEMO_MOVIE_FRAMES 24
#define DEMO_MOVIE_VBLANKS_PER_FRAME 5
#define DEMO_MOVIE_HEADER_BYTES (8 + 4 * (DEMO_MOVIE_FRAMES + 1))
/* The most a movie file's payload may hold: the demo's buffer. */
#define DEMO_MOVIE_MAX_BYTES (176 * 1024)
/* Frames go to the MDEC in steps of this many 32-bit words. */
#define DEMO_MOVIE_DMA_STEP_WORDS 32
/* Ends a block's run-length codes (and pads between blocks). */
#define DEMO_MOVIE_END_CODE 0xFE00u
/* The quantiser scale every block's DC code carries. */
#define DEMO_MOVIE_QSCALE 6

/* Quantiser steps in zigzag order (MPEG-1's intra matrix), for luma and
   chroma alike. */
static const uint8_t demo_movie_quant[64] = {
    8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83,
};

/* The IDCT's matrix: row k is the k-th cosine, 32768 c(k) cos((2x + 1) k pi / 16)
   at x = 0..7, with c(0) = 1 / sqrt(2) and c(k) = 1 otherwise. */
static const int16_t demo_movie_idct[64] = {
    23170,  23170,  23170,  23170, 23170, 23170,  23170,  23170,  32138,  27246,  18205,  6393,   -6393,
    -18205, -27246, -32138, 30274, 12540, -12540, -30274, -30274, -12540, 12540,  30274,  27246,  -6393,
    -32138, -18205, 18205,  32138, 6393,  -27246, 23170,  -23170, -23170, 23170,  23170,  -23170, -23170,
    23170,  18205,  -32138, 6393,  27246, -27246, -6393,  32138,  -18205, 12540,  -30274, 30274,  -12540,
    -12540, 30274,  -30274, 12540, 6393,  -18205, 27246,  -32138, 32138,  -27246, 18205,  -6393,
};
