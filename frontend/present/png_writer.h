#pragma once
// Screenshot files: 8-bit truecolour PNGs whose one IDAT chunk holds a zlib
// stream of stored (uncompressed) deflate blocks, quick to make (the GPU's
// encoder), written so that a failure never leaves a partial file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The complete PNG file for `height` rows of `width` packed RGB pixels
// (3 bytes each). Width and height must be at least 1; an empty string is
// returned otherwise or when the memory cannot be had.
std::string png_encode_rgb(const uint8_t *rgb, int width, int height);

// Writes the picture to an open binary stream. Returns 1 when every byte was
// written and flushed, 0 otherwise (bad size, no memory, a failed write).
int png_write_rgb(FILE *file, const uint8_t *rgb, int width, int height);

// Writes the picture to `path` as a new file, replacing it only when the whole
// file was written: a failure (full disc, read-only folder, bad size) leaves
// no partial file and the old file unchanged. Returns 1, or 0 with a one-line
// reason in `error` (when given).
int png_save_rgb(const std::filesystem::path &path, const uint8_t *rgb, int width, int height,
                 std::string *error = nullptr);
