/*
 * Writes PNG files of the whole VRAM, of the displayed picture or of a caller's pixels. The first
 * two build an ARGB buffer and pass it to gpu_png_write_argb, which encodes in memory and only
 * then hands the bytes to the atomic file writer. A failed encode therefore never reaches the
 * file.
 */
#include "gpu/gpu_png.h"

#include "gpu/gpu_display.h"
#include "gpu/sw_renderer.h"
#include "gpu/gpu.h"
#include "platform/psx_atomic_file.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

int gpu_png_write_argb(const char *path, const uint32_t *pixels, int w, int h, int stride, std::string *error) {
    if (!path || !pixels || w <= 0 || h <= 0) {
        if (error) *error = "no picture to write";
        return 0;
    }
    // Three bytes per pixel, since alpha is dropped. The stride below counts pixels, not bytes.
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = pixels[(size_t)y * stride + x];
            uint8_t *o = &rgb[((size_t)y * w + x) * 3];
            o[0] = (uint8_t)(p >> 16);
            o[1] = (uint8_t)(p >> 8);
            o[2] = (uint8_t)p;
        }
    }
    std::string png;
    // The lambda captures nothing, so that it converts to the plain function pointer stb expects;
    // the string travels through the context argument.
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
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) argb[y * 1024 + x] = sw_pixel_argb(vram[y][x]);
    return gpu_png_write_argb(path, argb.data(), 1024, 512, 1024, error);
}

int gpu_png_write_display(const char *path, std::string *error) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int h = info.height;
    // Checked here to give a clearer message than the general one, and before the size is used for
    // the buffer.
    if (info.width <= 0 || h <= 0) {
        if (error) *error = "the display shows no picture";
        return 0;
    }
    std::vector<uint32_t> argb((size_t)info.width * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < info.width; x++)
            argb[(size_t)y * info.width + x] = gpu_display_pixel_argb(&info, x, y);
    return gpu_png_write_argb(path, argb.data(), info.width, h, info.width, error);
}
