// VRAM fills, copies, single pixels and bulk transfers. None of these honour
// the draw area; only the copy applies the mask bits. All but the reads also
// change the scale buffer's blocks; wide surfaces are left to the widescreen
// engine.
#include "gpu/processor/gpu_vram_dirty.h"
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_renderer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

static inline uint16_t &vram_at(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    x &= 1023;
    y &= 511;
    for (int j = 0; j < h; j++) {
        uint16_t *row = &g_vram[((y + j) & 511) * 1024];
        for (int l = 0; l < w; l++) row[(x + l) & 1023] = colour;
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (!g_hr) return;
    const int s = g_scale;
    for (int r = s * y; r < s * (y + h); r++) {
        uint16_t *row = &g_hr[(size_t)(r % g_hr_h) * g_hr_w];
        for (int c = s * x; c < s * (x + w); c++) row[c % g_hr_w] = colour;
    }
}

namespace {

// Scale-buffer side of a copy: the s x s block of every source pixel of a
// row, read before the row is written.
struct HrCopy {
    int s = g_scale, w = 0;
    // s rows of s * w pixels; without memory for them the copy changes VRAM only.
    std::unique_ptr<uint16_t[]> blocks;
    HrCopy(int width) : w(width) {
        if (g_hr && w > 0) blocks.reset(new (std::nothrow) uint16_t[(size_t)s * s * w]);
    }
    bool on() const { return blocks != nullptr; }
    void read_row(int sx, int sy) {
        for (int j = 0; j < s; j++) {
            const uint16_t *src = &g_hr[(size_t)(((sy & 511) * s + j) % g_hr_h) * g_hr_w];
            for (int c = 0; c < s * w; c++) blocks[(size_t)j * s * w + c] = src[((sx & 1023) * s + c) % g_hr_w];
        }
    }
    void write_block(int l, int dx, int dy) {
        for (int j = 0; j < s; j++) {
            uint16_t *dst = &g_hr[(size_t)((dy * s + j) % g_hr_h) * g_hr_w];
            for (int i = 0; i < s; i++) {
                const uint16_t v = blocks[(size_t)j * s * w + l * s + i];
                dst[(dx * s + i) % g_hr_w] = g_mask_set_bit ? (uint16_t)(v | 0x8000) : v;
            }
        }
    }
};

}  // namespace

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    uint16_t line[1024];
    if (w > 1024) w = 1024;
    HrCopy hr(w > 0 ? w : 0);
    for (int n = 0; n < h; n++) {
        // The whole source row is read before any of it is written, so a copy
        // within one row moves rather than smears.
        for (int l = 0; l < w; l++) line[l] = vram_at(sx + l, sy + n);
        if (hr.on()) hr.read_row(sx, sy + n);
        int row = (dy + n) & 511;
        for (int l = 0; l < w; l++) {
            uint16_t &dst = vram_at(dx + l, row);
            if (g_mask_check_bit && (dst & 0x8000)) continue;
            dst = g_mask_set_bit ? (uint16_t)(line[l] | 0x8000) : line[l];
            if (hr.on()) hr.write_block(l, (dx + l) & 1023, row);
        }
        gpu_vram_dirty_mark_rect(dx, row, w, 1);
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    vram_at(x, y) = value;
    gpu_vram_dirty_note_span(y & 511, x & 1023, (x & 1023) + 1);
    if (g_hr) sw_hr_put_block(x & 1023, y & 511, value);
}

namespace {

// Every transferred pixel becomes its block in the scale buffer.
void hr_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    const int s = g_scale;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        // One expanded row, copied s times per VRAM row.
        for (int j = 0; j < 512; j++) {
            uint16_t *first = &g_hr[(size_t)(s * j) * g_hr_w];
            for (int l = 0; l < 1024; l++)
                for (int i = 0; i < s; i++) first[s * l + i] = pixels[j * 1024 + l];
            for (int k = 1; k < s; k++) std::memcpy(first + (size_t)k * g_hr_w, first, (size_t)g_hr_w * 2);
        }
        return;
    }
    for (int j = 0; j < h; j++)
        for (int l = 0; l < w; l++) sw_hr_put_block((x + l) & 1023, (y + j) & 511, pixels[j * w + l]);
}

}  // namespace

uint16_t sw_vram_read(int x, int y) { return vram_at(x, y); }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    if (g_hr) hr_transfer_in(x, y, w, h, pixels);
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        memcpy(g_vram, pixels, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        return;
    }
    if ((x & 1023) + w <= 1024 && (y & 511) + h <= 512) {
        for (int j = 0; j < h; j++) memcpy(&vram_at(x, y + j), pixels + j * w, (size_t)w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
        return;
    }
    for (int j = 0; j < h; j++) {
        for (int l = 0; l < w; l++) vram_at(x + l, y + j) = pixels[j * w + l];
        gpu_vram_dirty_mark_rect(x, (y + j) & 511, w, 1);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *out) {
    if (!out || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        memcpy(out, g_vram, 1024 * 512 * sizeof(uint16_t));
    } else if ((x & 1023) + w > 1024 || (y & 511) + h > 512) {
        for (int j = 0; j < h; j++)
            for (int l = 0; l < w; l++) out[j * w + l] = vram_at(x + l, y + j);
    } else {
        for (int j = 0; j < h; j++) memcpy(out + j * w, &vram_at(x, y + j), (size_t)w * sizeof(uint16_t));
    }
}
