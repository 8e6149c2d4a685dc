/*
 * Turns pixel buffers into PNG files by two routes. Packed RGB goes through an encoder built here,
 * which compresses with zlib and frames the chunks itself. ARGB words, into which the VRAM and
 * display pictures are first converted, lose their alpha and are encoded by stb_image_write. Both
 * routes build the complete PNG in a string before handing it to the atomic file writer, so a
 * failed encode never reaches the file.
 */
#include "gpu/processor/gpu_png.h"

#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/software/sw_renderer.h"
#include "platform/psx_atomic_file.h"

#include <stb/stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// PNG integers are big-endian, so the bytes are shifted out in turn whatever the host order: 1024
// becomes 00 00 04 00.
void put_u32_be(std::string &out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// Length, type, data and the CRC-32 over type and data.
void put_chunk(std::string &out, const char type[4], const std::string &data) {
    put_u32_be(out, (uint32_t)data.size());
    // The length word just written is outside the CRC, which starts at this offset.
    size_t type_at = out.size();
    out.append(type, 4);
    out += data;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(out.data() + type_at), (uInt)(4 + data.size()));
    put_u32_be(out, (uint32_t)crc);
}

}  // namespace

// *out is assigned only after compression has succeeded, so a failed call leaves its old contents
// alone.
int gpu_png_encode_rgb(const uint8_t *rgb, int w, int h, int stride, int level, std::string *out, std::string *error) {
    if (!rgb || !out || w <= 0 || h <= 0 || stride < w * 3) {
        if (error) *error = "no picture to write";
        return 0;
    }
    // Each row: filter type 0 (none), then the pixels.
    size_t row = (size_t)w * 3 + 1;
    std::vector<uint8_t> raw(row * (size_t)h);
    for (int y = 0; y < h; y++) {
        raw[row * y] = 0;
        std::copy_n(rgb + (size_t)y * stride, row - 1, raw.begin() + row * y + 1);
    }
    // Level 0 gives a zlib stream of stored blocks (header 78 01): quick to make.
    uLongf packed_size = compressBound((uLong)raw.size());
    // compressBound gives the worst-case size; compress2 takes it as the capacity and overwrites
    // it with the real length, to which the string is then cut.
    std::string idat(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(idat.data()), &packed_size, raw.data(), (uLong)raw.size(), level) != Z_OK) {
        if (error) *error = "cannot compress the picture";
        return 0;
    }
    idat.resize(packed_size);
    std::string ihdr;
    put_u32_be(ihdr, (uint32_t)w);
    put_u32_be(ihdr, (uint32_t)h);
    // The explicit length is needed because the literal holds zero bytes; without it the string
    // would end after two.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit truecolour, no interlace
    out->assign("\x89PNG\r\n\x1a\n", 8);
    put_chunk(*out, "IHDR", ihdr);
    put_chunk(*out, "IDAT", idat);
    put_chunk(*out, "IEND", std::string());
    return 1;
}

int gpu_png_write_rgb(const char *path, const uint8_t *rgb, int w, int h, int stride, int level, std::string *error) {
    std::string png;
    if (!path || !gpu_png_encode_rgb(rgb, w, h, stride, level, &png, error)) {
        if (error && !path) *error = "no file to write";
        return 0;
    }
    return psx_write_file_atomic(path, png, error) ? 1 : 0;
}

int gpu_png_write_argb(const char *path, const uint32_t *pixels, int w, int h, int stride, std::string *error) {
    if (!path || !pixels || w <= 0 || h <= 0) {
        if (error) *error = "no picture to write";
        return 0;
    }
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = pixels[(size_t)y * stride + x];
            uint8_t *o = &rgb[((size_t)y * w + x) * 3];
            // The alpha byte is dropped: 0x80FF4020 gives FF 40 20.
            o[0] = (uint8_t)(p >> 16);
            o[1] = (uint8_t)(p >> 8);
            o[2] = (uint8_t)p;
        }
    }
    std::string png;
    // Captures nothing, so it converts to the plain function pointer stb expects; the string
    // travels through the context argument instead.
    auto append = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), (size_t)size);
    };
    if (!stbi_write_png_to_func(append, &png, w, h, 3, rgb.data(), w * 3)) {
        if (error) *error = "cannot encode the picture";
        return 0;
    }
    return psx_write_file_atomic(path, png, error) ? 1 : 0;
}

int gpu_png_write_vram(const char *path, std::string *error) {
    std::vector<uint32_t> argb(1024 * 512);
    const uint16_t *pixels = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++) argb[i] = sw_pixel_argb(pixels[i]);
    return gpu_png_write_argb(path, argb.data(), 1024, 512, 1024, error);
}

int gpu_png_write_display(const char *path, std::string *error) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int h = info.height;
    // Tested before the buffer is sized, since a negative dimension would convert to a huge
    // size_t.
    if (info.width <= 0 || h <= 0) {
        if (error) *error = "the display shows no picture";
        return 0;
    }
    std::vector<uint32_t> argb((size_t)info.width * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < info.width; x++) argb[(size_t)y * info.width + x] = gpu_display_pixel_argb(&info, x, y);
    return gpu_png_write_argb(path, argb.data(), info.width, h, info.width, error);
}
