#include "gpu/gpu_png.h"

#include "gpu/gpu_display.h"
#include "gpu/sw_renderer.h"
#include "gpu/gpu.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <vector>

int gpu_png_write_argb(const char *path, const uint32_t *pixels, int w, int h, int stride) {
    if (!path || !pixels || w <= 0 || h <= 0) return 0;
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
    if (stbi_write_png(path, w, h, 3, rgb.data(), w * 3)) return 1;
    remove(path);
    return 0;
}

int gpu_png_write_vram(const char *path) {
    std::vector<uint32_t> argb(1024 * 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) argb[y * 1024 + x] = sw_pixel_argb(vram[y][x]);
    return gpu_png_write_argb(path, argb.data(), 1024, 512, 1024);
}

int gpu_png_write_display(const char *path) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int h = info.height;
    if (info.width <= 0 || h <= 0) return 0;
    std::vector<uint32_t> argb((size_t)info.width * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < info.width; x++)
            argb[(size_t)y * info.width + x] = gpu_display_pixel_argb(&info, x, y);
    return gpu_png_write_argb(path, argb.data(), info.width, h, info.width);
}
