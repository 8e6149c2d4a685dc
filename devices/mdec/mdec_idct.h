#pragma once
// MDEC pixel arithmetic: the two-pass IDCT and YUV to RGB conversion, each as
// a general (per-value) form and a fast form that must agree bit for bit.
#include <cstdint>

// Coefficients are 8 rows of 8 (row r = positions r*8 .. r*8+7); `scale` is
// the stored (transposed) IDCT matrix; out is pixel row m, column k at m*8+k,
// each limited to -128..127.
using MdecIdctFn = void (*)(const int16_t coef[64], const int16_t scale[64], int8_t out[64]);
void mdec_idct_general(const int16_t coef[64], const int16_t scale[64], int8_t out[64]);
// Vector arithmetic, all-zero rows skipped, DC-only blocks by the direct formula.
void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]);

// One pixel from Y, Cr, Cb (each -128..127) to R, G, B bytes: value + 128,
// or the signed value itself when `is_signed`.
void mdec_rgb24_pixel(int y, int cr, int cb, bool is_signed, uint8_t out[3]);
// Eight pixels of one row (chroma already per pixel) to 24 interleaved bytes.
using MdecRgbRowFn = void (*)(const int8_t y[8], const int8_t cr[8], const int8_t cb[8], bool is_signed,
                              uint8_t out[24]);
void mdec_rgb24_row_fast(const int8_t y[8], const int8_t cr[8], const int8_t cb[8], bool is_signed, uint8_t out[24]);

// The forms the decoder uses; the start-up self-test compares them with the
// general forms (tests swap in broken ones to see it refuse).
extern MdecIdctFn g_mdec_idct;
extern MdecRgbRowFn g_mdec_rgb24_row;
