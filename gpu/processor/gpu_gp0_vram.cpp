#include "gpu/processor/gpu_gp0_vram.h"

#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "gpu/processor/gpu_worker.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "runtime/machine/psx_services.h"

#include <algorithm>

// Staging copy of a finished CPU-to-VRAM rectangle, handed to the backend.
static uint16_t vram_write_pixels[1024 * 512];

// A fill of a displayed buffer also clears its wide surface in native-wide mode.
static void fill_wide_surface(int x, int y, int h, uint16_t colour) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) return;
    bool known = false;
    for (int i = 0; i < ws_fb_n && i < 4; i++) known |= ws_fb_base[i] == x;
    int target_x = 0;
    if (!known && ws_local_viewport_draw_target(&target_x) && target_x == x) known = true;
    if (known) gr_wide_clear(x, y, h, colour);
}

void gp0_fill() {
    const uint32_t *w = g_gpu.gp0_cmd_buf;
    uint16_t colour = gpu_color15(w[0]);
    int x = w[1] & 0x3F0;
    int y = (w[1] >> 16) & 0x1FF;
    int width = ((w[2] & 0x3FF) + 15) & 0x7F0;
    int height = (w[2] >> 16) & 0x1FF;
    gr_fill_rect(x, y, width, height, colour);
    fill_wide_surface(x, y, height, colour);
}

// Reads a transfer rectangle from words 1 and 2: size 0 means the full 1024 or 512.
static void transfer_rect(uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h) {
    const uint32_t *c = g_gpu.gp0_cmd_buf;
    *x = c[1] & 0x3FF;
    *y = (c[1] >> 16) & 0x1FF;
    *w = c[2] & 0x3FF;
    *h = (c[2] >> 16) & 0x1FF;
    if (*w == 0) *w = 1024;
    if (*h == 0) *h = 512;
}

void gp0_copy() {
    const uint32_t *c = g_gpu.gp0_cmd_buf;
    int w = c[3] & 0x3FF, h = (c[3] >> 16) & 0x1FF;
    gr_copy_rect(c[1] & 0x3FF, (c[1] >> 16) & 0x1FF, c[2] & 0x3FF, (c[2] >> 16) & 0x1FF, w ? w : 1024, h ? h : 512);
}

void gp0_cpu_to_vram_start() {
    GpuRegs &g = g_gpu;
    transfer_rect(&g.vram_write_x, &g.vram_write_y, &g.vram_write_w, &g.vram_write_h);
    g.vram_write_col = g.vram_write_row = 0;
    g.vram_write_remaining = ((uint32_t)g.vram_write_w * g.vram_write_h + 1) / 2;
    g.gp0_state = 2;
    gp0_diag_note_cpu_to_vram_start();
}

void gp0_commit_cpu_to_vram() {
    GpuRegs &g = g_gpu;
    int x = g.vram_write_x, y = g.vram_write_y, w = g.vram_write_w, h = g.vram_write_h;
    gpu_worker_fence();
    for (int j = 0; j < h; j++) {
        const uint16_t *row = vram[(y + j) & 511];
        for (int l = 0; l < w; l++) vram_write_pixels[j * w + l] = row[(x + l) & 1023];
    }
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    // A 24-bit movie frame is presented only as far as it has been uploaded.
    if ((g.display_depth & 1) && w >= 256 && g.s_d24_present_hold <= 0)
        g.s_d24_upload_x1 = std::max(g.s_d24_upload_x1, std::min(x + w, 1024));
    g.gp0_state = 0;
    g.vram_write_remaining = 0;
    g_psx_services.text_xlate_vram_upload(x, y, w, h);
}

// Stores one pixel of the transfer; answers true when the rectangle is complete.
static bool cpu_to_vram_pixel(uint16_t pixel) {
    GpuRegs &g = g_gpu;
    int x = (g.vram_write_x + g.vram_write_col) & 1023;
    int y = (g.vram_write_y + g.vram_write_row) & 511;
    gpu_worker_fence();  // the pixel goes straight to VRAM
    if (!g.check_mask_bit || !(gr_vram_read(x, y) & 0x8000)) {
        vram[y][x] = g.set_mask_bit ? (uint16_t)(pixel | 0x8000) : pixel;
        gpu_vram_dirty_note_span(y, x, x + 1);
    }
    if (++g.vram_write_col == g.vram_write_w) {
        g.vram_write_col = 0;
        g.vram_write_row++;
    }
    return g.vram_write_row == g.vram_write_h;
}

void gp0_cpu_to_vram_word(uint32_t word) {
    gp0_diag_note_cpu_to_vram_word(word);
    if (cpu_to_vram_pixel((uint16_t)word) || cpu_to_vram_pixel((uint16_t)(word >> 16))) {
        gp0_commit_cpu_to_vram();  // an odd pixel count ignores the high half
        return;
    }
    if (--g_gpu.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

void gp0_vram_to_cpu_start() {
    GpuRegs &g = g_gpu;
    transfer_rect(&g.vram_read_x, &g.vram_read_y, &g.vram_read_w, &g.vram_read_h);
    g.vram_read_col = g.vram_read_row = 0;
    g.vram_read_active = 1;
    gp0_diag_note_vram_to_cpu_start();
}
