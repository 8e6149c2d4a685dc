#pragma once
// The debug server's own PNG writer: 8-bit RGB, one IDAT holding a zlib
// stream of stored (uncompressed) deflate blocks, every row with filter 0.
#include <cstdint>
#include <string>

// Appends the whole file for a row-major RGB picture (3 bytes a pixel, top
// row first) to `out`; false when memory runs out.
bool png_write_rgb(std::string *out, const uint8_t *rgb, uint32_t width, uint32_t height);
// Appends one chunk: length, type, data and the CRC-32 over type and data.
void png_chunk(std::string *out, const char type[4], const uint8_t *data, std::size_t length);
