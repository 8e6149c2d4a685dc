/*
 * Encodes a tightly packed RGB picture as a PNG in memory and writes it to an open stream or to a
 * path. The pixel data is stored, not compressed: the rows go into stored deflate blocks inside a
 * zlib stream, which becomes the single IDAT chunk. Both writers call the encoder first and take
 * an empty string as failure, so nothing is written for a picture it refuses.
 */
#include "frontend/png_writer.h"

#include <algorithm>
#include <new>

#include "disc/crc32.h"
#include "platform/psx_atomic_file.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t STORED_BLOCK_MAX = 65535;  // LEN is a 16-bit field (RFC 1951)
constexpr uint32_t ADLER_MOD = 65521;       // largest prime below 2^16 (RFC 1950)
constexpr size_t ADLER_RUN = 5552;          // longest run whose sums cannot overflow 32 bits

void put_be32(std::string &out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void put_le16(std::string &out, uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.append(b, 2);
}

// Length, type, data and the CRC-32 over type and data.
void put_chunk(std::string &out, const char type[4], const std::string &data) {
    put_be32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    put_be32(out, crc32_compute(out.data() + start, out.size() - start));
}

// Reducing once per run instead of once per byte gives the same result, as ADLER_RUN keeps the
// sums within 32 bits. The single byte 97 gives a = 98 and b = 98, so 0x00620062.
uint32_t adler32(const uint8_t *p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        const size_t run = n < ADLER_RUN ? n : ADLER_RUN;
        for (size_t i = 0; i < run; i++) {
            a += p[i];
            b += a;
        }
        a %= ADLER_MOD;
        b %= ADLER_MOD;
        p += run;
        n -= run;
    }
    return (b << 16) | a;
}

// A zlib stream of stored deflate blocks: header 78 01, the blocks (a header
// byte, LEN and NLEN little-endian, the bytes), the Adler-32 big-endian.
std::string zlib_stored(const std::string &raw) {
    // Rounds up, so 65536 bytes need two blocks. Empty input still gets one, since the stream
    // needs a block marked final.
    const size_t blocks = raw.empty() ? 1 : (raw.size() + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    std::string z;
    // Five bytes of header per block, plus two for the zlib header and four for the checksum.
    z.reserve(raw.size() + 5 * blocks + 6);
    z += char(0x78);
    z += char(0x01);
    size_t pos = 0;
    for (size_t i = 0; i < blocks; i++) {
        const size_t len = std::min(STORED_BLOCK_MAX, raw.size() - pos);
        // Bit 0 marks the final block; the type bits stay 0 for stored.
        z += char(i + 1 == blocks ? 1 : 0);
        put_le16(z, uint16_t(len));
        put_le16(z, uint16_t(~len));
        z.append(raw, pos, len);
        pos += len;
    }
    put_be32(z, adler32(reinterpret_cast<const uint8_t *>(raw.data()), raw.size()));
    return z;
}

}  // namespace

std::string png_encode_rgb(const uint8_t *rgb, int width, int height) {
    if (!rgb || width < 1 || height < 1) return {};
    try {
        std::string ihdr;
        put_be32(ihdr, uint32_t(width));
        put_be32(ihdr, uint32_t(height));
        ihdr += char(8);  // bit depth
        ihdr += char(2);  // colour type: truecolour
        ihdr.append(3, char(0));  // compression, filter method, no interlace
        // Each row: filter byte 0 (None), then the pixels.
        const size_t row = size_t(width) * 3;
        std::string raw;
        raw.reserve((row + 1) * size_t(height));
        for (int y = 0; y < height; y++) {
            raw += char(0);
            raw.append(reinterpret_cast<const char *>(rgb) + row * size_t(y), row);
        }
        std::string png(reinterpret_cast<const char *>(PNG_SIGNATURE), sizeof PNG_SIGNATURE);
        put_chunk(png, "IHDR", ihdr);
        put_chunk(png, "IDAT", zlib_stored(raw));
        put_chunk(png, "IEND", std::string());
        return png;
    } catch (const std::bad_alloc &) {
        // Running out of memory returns the same empty string as bad input; png_save_rgb tells
        // them apart by its arguments.
        return {};
    }
}

int png_write_rgb(FILE *file, const uint8_t *rgb, int width, int height) {
    if (!file) return 0;
    const std::string png = png_encode_rgb(rgb, width, height);
    if (png.empty()) return 0;
    if (std::fwrite(png.data(), 1, png.size(), file) != png.size()) return 0;
    // fwrite may only have filled the stream's buffer, so a failed flush also counts as a failed
    // write.
    return std::fflush(file) == 0 ? 1 : 0;
}

int png_save_rgb(const std::filesystem::path &path, const uint8_t *rgb, int width, int height,
                 std::string *error) {
    const std::string png = png_encode_rgb(rgb, width, height);
    if (png.empty()) {
        if (error) *error = width < 1 || height < 1 || !rgb ? "no picture to write" : "out of memory";
        return 0;
    }
    return psx_write_file_atomic(path, png, error) ? 1 : 0;
}
