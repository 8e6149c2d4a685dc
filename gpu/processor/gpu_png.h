#pragma once
#include <cstdint>
#include <string>

// PNG pictures of VRAM and of the displayed picture, for people to look at.
// Each returns 1 on success, 0 when the file could not be written. The file
// is replaced atomically: a failed write keeps the old file, and `error` (when
// given) says why.

// The whole 1024x512 VRAM, channels expanded to 8 bits, mask bit ignored.
int gpu_png_write_vram(const char *path, std::string *error = nullptr);
// The displayed picture as the display readout sees it (24-bit modes included).
int gpu_png_write_display(const char *path, std::string *error = nullptr);
// Any 0xAARRGGBB picture (row stride in pixels).
int gpu_png_write_argb(const char *path, const uint32_t *pixels, int w, int h, int stride,
                       std::string *error = nullptr);
// Rows of packed 8-bit RGB, top row first, `stride` bytes apart, as a PNG with
// one IDAT chunk holding a zlib stream at `level` (0: stored blocks, quick to
// make; Z_DEFAULT_COMPRESSION, -1: smaller). Rows carry filter type 0.
int gpu_png_encode_rgb(const uint8_t *rgb, int w, int h, int stride, int level, std::string *out,
                       std::string *error = nullptr);
int gpu_png_write_rgb(const char *path, const uint8_t *rgb, int w, int h, int stride, int level,
                      std::string *error = nullptr);
