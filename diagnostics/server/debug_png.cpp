/*
 * Builds a PNG in memory by appending to a string. Each row is copied behind a filter byte, the
 * rows are cut into stored blocks inside a zlib stream, and png_chunk frames that stream and the
 * other chunks. Two checksums are involved: Adler-32 over the filtered rows and CRC-32 over each
 * chunk, the latter from a table filled on first use.
 */
#include "diagnostics/server/debug_png.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

uint32_t s_png_crc_tbl[256];
int s_png_crc_init;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kStoredMax = 65535;

void crc_table() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_png_crc_tbl[n] = c;
    }
    s_png_crc_init = 1;
}

uint32_t crc_update(uint32_t crc, const uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) crc = s_png_crc_tbl[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_be32(std::string *out, uint32_t v) {
    const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

uint32_t adler32(const uint8_t *p, std::size_t n) {
    uint32_t a = 1, b = 0;
    while (n) {
        // 5552 is the longest run for which b cannot overflow 32 bits, so the modulo is needed
        // only once per run.
        const std::size_t run = n < 5552 ? n : 5552;
        for (std::size_t i = 0; i < run; i++) {
            a += p[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        p += run;
        n -= run;
    }
    return b << 16 | a;
}

}  // namespace

void png_chunk(std::string *out, const char type[4], const uint8_t *data, std::size_t length) {
    if (!s_png_crc_init) crc_table();
    put_be32(out, (uint32_t)length);
    out->append(type, 4);
    if (length) out->append(reinterpret_cast<const char *>(data), length);
    // The CRC starts from all ones, runs on from the type into the data and is inverted at the
    // end; the length field is not covered.
    uint32_t crc = crc_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(type), 4);
    crc = crc_update(crc, data, length);
    put_be32(out, crc ^ 0xFFFFFFFFu);
}

bool png_write_rgb(std::string *out, const uint8_t *rgb, uint32_t width, uint32_t height) {
    out->append(reinterpret_cast<const char *>(kSignature), sizeof kSignature);
    uint8_t ihdr[13] = {(uint8_t)(width >> 24),
                        (uint8_t)(width >> 16),
                        (uint8_t)(width >> 8),
                        (uint8_t)width,
                        (uint8_t)(height >> 24),
                        (uint8_t)(height >> 16),
                        (uint8_t)(height >> 8),
                        (uint8_t)height,
                        8,
                        2,
                        0,
                        0,
                        0};
    png_chunk(out, "IHDR", ihdr, sizeof ihdr);
    // For 320 by 240, a row is 961 bytes and size is 230640, which needs 4 stored blocks; z then
    // reserves 230640 + 20 + 6 bytes, the extra for block headers, zlib header and Adler-32.
    const std::size_t row = 1 + 3 * (std::size_t)width, size = row * height;
    std::vector<uint8_t> filtered, z;
    try {
        filtered.resize(size);
        z.reserve(size + 5 * ((size + kStoredMax - 1) / kStoredMax) + 6);
    } catch (const std::bad_alloc &) {
        // The signature and IHDR are already in out at this point, so on false it holds an
        // incomplete picture.
        return false;
    }
    for (uint32_t y = 0; y < height; y++) {
        filtered[y * row] = 0;  // filter type None
        std::memcpy(&filtered[y * row + 1], rgb + (std::size_t)y * 3 * width, 3 * (std::size_t)width);
    }
    z.push_back(0x78);
    z.push_back(0x01);
    std::size_t at = 0;
    // The body runs once even for size 0, since the stream needs a final block.
    do {
        const std::size_t n = size - at < kStoredMax ? size - at : kStoredMax;
        const bool last = at + n == size;
        z.push_back(last ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        // A stored block repeats its length as a complement, low byte first as well.
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), filtered.begin() + (long)at, filtered.begin() + (long)(at + n));
        at += n;
    } while (at < size);
    const uint32_t adler = adler32(filtered.data(), size);
    for (int shift = 24; shift >= 0; shift -= 8) z.push_back((uint8_t)(adler >> shift));
    png_chunk(out, "IDAT", z.data(), z.size());
    png_chunk(out, "IEND", nullptr, 0);
    return true;
}
