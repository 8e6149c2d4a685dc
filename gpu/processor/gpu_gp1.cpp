// GP1 control port, GPUSTAT, GPUREAD and the GPU reset.
#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "gpu/processor/gpu_worker.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds VRAM and the GPU registers, and implements the control side of the GPU: reset, GP1
// commands, the status word and GPUREAD. gpu_write_gp1 decodes a command into g_gpu fields, which
// the GP0, display and status code read later. GPUREAD returns either the pixels of a running
// VRAM-to-CPU transfer or a latch, filled by the GP1 info commands and by the last transfer word.
// Display starts set through GP1 are also collected in ws_fb_base for the widescreen code.
// gpu_reset_state must run before drawing, since it hands the VRAM array to the backend.
alignas(64) uint16_t vram[512][1024];
GpuRegs g_gpu;
// Up to four distinct display-start X values, of which the first ws_fb_n are valid.
int32_t ws_fb_base[4];
int32_t ws_fb_n;

// -1 means the environment switch has not been read yet.
static int s_pollhack_env = -1;
uint64_t g_pollhack_vblank_count;

void gpu_reset_state(int clear) {
    // Queued drawing has to finish first, or it could land in VRAM after the clear and use
    // registers that are about to change.
    gpu_worker_fence();
    if (clear) {
        memset(vram, 0, sizeof vram);
        // The memset bypasses the backend, so the change has to be reported by hand.
        gpu_vram_dirty_mark_all();
    }
    gr_init(&vram[0][0]);
    g_gpu = GpuRegs{};
    GpuRegs &g = g_gpu;
    // Value-initialising GpuRegs leaves 0 here, which would pass for a real address; -1 means
    // none.
    g.gp0_next_source_addr = g.gp0_cmd_source_addr = -1;
    g.display_disabled = 1;
    // In the 256-pixel mode this range gives (3072 - 512) / 10 = 256 pixels, and the vertical
    // range below gives 240 lines.
    g.h_display_x1 = 512;  // power-on horizontal range, dot clocks
    g.h_display_x2 = 3072;
    g.v_display_y1 = 16;  // power-on vertical range, scanlines
    g.v_display_y2 = 256;
    gpu_ws_reset_tracking();
}

void gpu_init() { gpu_reset_state(1); }

// Records a display-start X for the widescreen engine, oldest first.
static void note_display_start_x(int32_t x) {
    // A value already listed keeps its place, so a game flipping between two buffers doesn't push
    // out the others.
    for (int i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x) return;
    if (ws_fb_n == 4) {
        // Drops the oldest entry when full: 0, 320, 640, 512 plus 256 becomes 320, 640, 512, 256.
        memmove(&ws_fb_base[0], &ws_fb_base[1], 3 * sizeof ws_fb_base[0]);
        ws_fb_n = 3;
    }
    ws_fb_base[ws_fb_n++] = x;
}

static void gp1_display_enable(uint32_t word) {
    int value = word & 1;
    // A value of 1 turns the display off. The test needs the old state, so it comes before the
    // assignment: margins are cleared only on the change from on to off.
    if (ws_clear_reveal && value == 1 && g_gpu.display_disabled == 0 && ws_mode == 2 && ws_fb_n > 0) {
        for (int i = 0; i < ws_fb_n; i++) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    }
    g_gpu.display_disabled = value;
}

// A 24-bit movie whose height changes keeps the previous picture for 3 frames.
static void d24_height_change() {
    g_gpu.s_d24_upload_x1 = 0;
    // While the hold is positive, gp0_commit_cpu_to_vram doesn't extend the upload edge, so the
    // edge just cleared stays at 0 until the hold has been ticked down.
    g_gpu.s_d24_present_hold = 3;
}

static void gp1_vertical_range(uint32_t word) {
    GpuRegs &g = g_gpu;
    int y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
    bool d24 = g.display_depth & 1;
    if (y1 < y2) {
        int h = y2 - y1;
        // A stored height of 0 means none is known yet, so the first range set doesn't start a
        // hold. Going from 240 to 224 lines in 24-bit mode does.
        if (d24 && g.s_d24_prev_disp_h != 0 && g.s_d24_prev_disp_h != h) d24_height_change();
        // Stored in 15-bit mode too, so a movie that starts later is compared with the height
        // before it. An empty range leaves the stored height alone.
        g.s_d24_prev_disp_h = h;
    } else if (d24 && g.s_d24_prev_disp_h != 0) {
        d24_height_change();
    }
    g.v_display_y1 = y1;
    g.v_display_y2 = y2;
}

static void gp1_display_mode(uint32_t word) {
    GpuRegs &g = g_gpu;
    g.hres1 = word & 3;
    g.vres = (word >> 2) & 1;
    g.video_mode = (word >> 3) & 1;
    int depth = (word >> 4) & 1;
    // The upload edge belongs to the depth it was gathered in; compare before the new depth is
    // stored.
    if (depth != g.display_depth) g.s_d24_upload_x1 = 0;
    g.display_depth = depth;
    g.vertical_interlace = (word >> 5) & 1;
    if (!g.vertical_interlace) g.interlace_field = 0;
    g.reverse_flag = (word >> 7) & 1;
    g.hres2 = (word >> 6) & 1;
}

static void gp1_info(uint32_t word) {
    GpuRegs &g = g_gpu;
    switch (word & 15) {
        case 2: g.gpuread_latch = g.texture_window_value; break;
        // Packed as GP0 E3h and E4h take it, with X in bits 0 to 9 and Y from bit 10.
        case 3: g.gpuread_latch = (uint32_t)(g.draw_area_top << 10 | g.draw_area_left); break;
        case 4: g.gpuread_latch = (uint32_t)(g.draw_area_bottom << 10 | g.draw_area_right); break;
        case 5:
            // Masking turns negative offsets back into 11-bit fields: Y = -8 becomes 7F8h, shifted
            // to 3FC000h.
            g.gpuread_latch = ((uint32_t)(g.draw_offset_y << 11) & 0x3FF800) | ((uint32_t)g.draw_offset_x & 0x7FF);
            break;
        case 7: g.gpuread_latch = 2; break;  // GPU type
        case 8: g.gpuread_latch = 0; break;
        // Other indexes leave the latch as it was, so GPUREAD goes on returning the earlier value.
        default: break;
    }
}

void gpu_write_gp1(uint32_t word) {
    GpuRegs &g = g_gpu;
    // Only six bits are decoded, so 45h acts as 05h.
    uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
        case 0x00: gpu_reset_state(0); break;
        case 0x01:
            // Abandons a partly received command, polyline or upload. Pixels already stored stay
            // in VRAM, but the upload's final commit doesn't happen.
            g.gp0_state = 0;
            g.gp0_words_collected = g.gp0_words_needed = 0;
            g.vram_write_remaining = 0;
            break;
        case 0x02: g.irq1_flag = 0; break;
        case 0x03: gp1_display_enable(word); break;
        case 0x04: g.dma_direction = word & 3; break;
        case 0x05:
            g.display_area_y = (word >> 10) & 0x1FF;
            g.display_area_x = word & 0x3FF;
            note_display_start_x(g.display_area_x);
            break;
        case 0x06:
            g.h_display_x1 = word & 0xFFF;
            g.h_display_x2 = (word >> 12) & 0xFFF;
            break;
        case 0x07: gp1_vertical_range(word); break;
        case 0x08: gp1_display_mode(word); break;
        default:
            if (cmd >= 0x10 && cmd < 0x20) {
                gp1_info(word);
            } else {
                char msg[96];
                snprintf(msg, sizeof msg, "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
                psx_fatal_halt(msg);
            }
            break;
    }
}

// Guest busy-waits on GPUSTAT without VBlank: optionally fake a field change.
static void gpustat_poll_hack() {
    // Acts once per 1000 status reads, and with the switch off it only restarts the count.
    if (++g_gpu.gpustat_poll_count < 1000) return;
    g_gpu.gpustat_poll_count = 0;
    if (s_pollhack_env < 0) s_pollhack_env = psx_env_flag(PsxEnv::PSX_POLLHACK_VBLANK);
    if (!s_pollhack_env) return;
    g_pollhack_vblank_count++;
    g_gpu.lcf ^= 1;
    psx_irq_raise(0, 0);
    event_ring_record_aux(10, 16, 0xFFFFFFFFu);
}

uint32_t gpu_read_gpustat() {
    // Runs before the status is put together, so a flipped field already shows in bit 31 of this
    // read.
    gpustat_poll_hack();
    const GpuRegs &g = g_gpu;
    // DMA request follows the direction: FIFO not full (always), ready for a
    // block (always), or ready to send VRAM.
    uint32_t dma_request = g.dma_direction == 1 || g.dma_direction == 2 ? 1u
                           : g.dma_direction == 3                       ? (uint32_t)(g.vram_read_active & 1)
                                                                        : 0u;
    uint32_t s = (uint32_t)(g.texpage_x & 15);
    s |= (uint32_t)(g.texpage_y & 1) << 4;
    s |= (uint32_t)(g.semi_transparency & 3) << 5;
    s |= (uint32_t)(g.texpage_colors & 3) << 7;
    s |= (uint32_t)(g.dither_enabled & 1) << 9;
    s |= (uint32_t)(g.draw_to_display & 1) << 10;
    s |= (uint32_t)(g.set_mask_bit & 1) << 11;
    s |= (uint32_t)(g.check_mask_bit & 1) << 12;
    s |= (uint32_t)(g.interlace_field & 1) << 13;
    s |= (uint32_t)(g.reverse_flag & 1) << 14;
    s |= (uint32_t)(g.texture_disable & 1) << 15;
    s |= (uint32_t)(g.hres2 & 1) << 16;
    s |= (uint32_t)(g.hres1 & 3) << 17;
    s |= (uint32_t)(g.vres & 1) << 19;
    s |= (uint32_t)(g.video_mode & 1) << 20;
    s |= (uint32_t)(g.display_depth & 1) << 21;
    s |= (uint32_t)(g.vertical_interlace & 1) << 22;
    s |= (uint32_t)(g.display_disabled & 1) << 23;
    s |= (uint32_t)(g.irq1_flag & 1) << 24;
    // Bit 25 means something different for each DMA direction, so it is worked out above instead
    // of copied from a register.
    s |= dma_request << 25;
    s |= 1u << 26;  // ready to receive a command
    s |= (uint32_t)(g.vram_read_active & 1) << 27;
    s |= 1u << 28;  // ready to receive a DMA block
    s |= (uint32_t)(g.dma_direction & 3) << 29;
    s |= (uint32_t)(g.lcf & 1) << 31;
    return s;
}

uint32_t gpu_read_gpuread() {
    GpuRegs &g = g_gpu;
    if (!g.vram_read_active) return g.gpuread_latch;
    uint32_t value = 0;
    // The first pixel goes into the low half. A 3 x 1 rectangle takes two reads, and the second
    // ends the transfer after one pixel, leaving its high half zero.
    for (int half = 0; half < 2 && g.vram_read_active; half++) {
        uint16_t p = gr_vram_read((g.vram_read_x + g.vram_read_col) & 1023, (g.vram_read_y + g.vram_read_row) & 511);
        value |= (uint32_t)p << (16 * half);
        if (++g.vram_read_col == g.vram_read_w) {
            g.vram_read_col = 0;
            if (++g.vram_read_row == g.vram_read_h) g.vram_read_active = 0;
        }
    }
    // Reads after the end of the transfer return this last word until an info command or another
    // transfer replaces it.
    g.gpuread_latch = value;
    gp0_diag_note_gpuread(value);
    return value;
}

void gpu_get_crtc_debug(int *x1, int *x2, int *y1, int *y2, int *hres1, int *hres2) {
    if (x1) *x1 = g_gpu.h_display_x1;
    if (x2) *x2 = g_gpu.h_display_x2;
    if (y1) *y1 = g_gpu.v_display_y1;
    if (y2) *y2 = g_gpu.v_display_y2;
    if (hres1) *hres1 = g_gpu.hres1;
    if (hres2) *hres2 = g_gpu.hres2;
}

void gpu_get_draw_area(GpuDrawArea *out) {
    if (!out) return;
    *out = {g_gpu.draw_area_left,   g_gpu.draw_area_top, g_gpu.draw_area_right,
            g_gpu.draw_area_bottom, g_gpu.draw_offset_x, g_gpu.draw_offset_y};
}

uint16_t gpu_vram_peek(int x, int y) {
    // Coordinates outside VRAM read as 0 here, whereas transfers wrap around.
    if (x < 0 || x >= 1024 || y < 0 || y >= 512) return 0;
    return gr_vram_read(x, y);
}
