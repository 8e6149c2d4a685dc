// VRAM fills, copies, single pixels, bulk transfers and the display readout.
// None of these honour the draw area; only the copy applies the mask bits.
#include "gpu/gpu_vram_dirty.h"
#include "gpu/sw_renderer.h"

#include <cstring>

// The masks wrap both coordinates, negative ones included: x = 1030 becomes column 6 and x = -1
// becomes column 1023.
static inline uint16_t &vram_at(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    // The start is wrapped first so that the dirty rectangle below begins inside VRAM; its width
    // and height may still reach past the edge.
    x &= 1023;
    y &= 511;
    for (int j = 0; j < h; j++) {
        uint16_t *row = &g_vram[((y + j) & 511) * 1024];
        for (int l = 0; l < w; l++) row[(x + l) & 1023] = colour;
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    uint16_t line[1024];
    // The line buffer holds one full VRAM row, so a wider copy is cut to 1024 pixels.
    if (w > 1024) w = 1024;
    for (int n = 0; n < h; n++) {
        // The whole source row is read before any of it is written, so a copy
        // within one row moves rather than smears.
        for (int l = 0; l < w; l++) line[l] = vram_at(sx + l, sy + n);
        int row = (dy + n) & 511;
        for (int l = 0; l < w; l++) {
            uint16_t &dst = vram_at(dx + l, row);
            // The check looks at the pixel being overwritten: with checking on, bit 15 set there
            // protects it. The set bit acts on what is stored, so 0x1234 is written as 0x9234.
            if (g_mask_check_bit && (dst & 0x8000)) continue;
            dst = g_mask_set_bit ? (uint16_t)(line[l] | 0x8000) : line[l];
        }
        // The row is noted even if the mask check kept all its pixels.
        gpu_vram_dirty_note_row(row);
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    vram_at(x, y) = value;
    gpu_vram_dirty_note_row(y & 511);
}

uint16_t sw_vram_read(int x, int y) { return vram_at(x, y); }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    // A full-size upload at the origin is one contiguous block, so a single copy and a single mark
    // do.
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        memcpy(g_vram, pixels, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        return;
    }
    // A block that crosses no edge has contiguous rows and can be copied row by row. At x = 1000 a
    // width of 24 still fits, while 25 has to wrap.
    if ((x & 1023) + w <= 1024 && (y & 511) + h <= 512) {
        for (int j = 0; j < h; j++)
            memcpy(&vram_at(x, y + j), pixels + j * w, (size_t)w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
        return;
    }
    // A block that crosses an edge goes pixel by pixel so that vram_at wraps each coordinate.
    for (int j = 0; j < h; j++) {
        for (int l = 0; l < w; l++) vram_at(x + l, y + j) = pixels[j * w + l];
        gpu_vram_dirty_note_row((y + j) & 511);
    }
}

// The output is packed, with w pixels per row and no padding, and reads choose between the same
// three paths as sw_vram_transfer_in.
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *out) {
    if (!out || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        memcpy(out, g_vram, 1024 * 512 * sizeof(uint16_t));
    } else if ((x & 1023) + w > 1024 || (y & 511) + h > 512) {
        for (int j = 0; j < h; j++)
            for (int l = 0; l < w; l++) out[j * w + l] = vram_at(x + l, y + j);
    } else {
        for (int j = 0; j < h; j++)
            memcpy(out + j * w, &vram_at(x, y + j), (size_t)w * sizeof(uint16_t));
    }
}

int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    for (int j = 0; j < h; j++) {
        // The stride is in bytes, so the row address is computed on a byte pointer.
        uint32_t *dst = (uint32_t *)((uint8_t *)out + (size_t)j * stride_bytes);
        for (int l = 0; l < w; l++) dst[l] = sw_pixel_argb(vram_at(x + l, y + j));
    }
    return w * h;
}

// Without a high-resolution surface the native readout is the whole picture.
int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    return sw_render_display(out, stride_bytes, x, y, w, h);
}
