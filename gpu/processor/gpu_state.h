#pragma once
// GPU core state shared by the GP0, GP1, display and snapshot modules.
// Field names follow the hardware documentation of each register; the whole
// record is reset by gpu_reset_state.
#include <cstdint>

struct GpuRegs {
    // Drawing environment (GP0 E1h-E6h, textured polygons).
    int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    int32_t dither_enabled, draw_to_display, texture_disable;
    uint32_t texture_window_value;
    int32_t set_mask_bit, check_mask_bit;
    int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;

    // Display control (GP1).
    int32_t display_disabled, dma_direction, irq1_flag;
    int32_t display_area_x, display_area_y;
    int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
    int32_t interlace_field, lcf;
    uint32_t gpuread_latch;
    int32_t gpustat_poll_count;
    // 24-bit display presentation state.
    int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;

    // GP0 port: 0 idle, 1 collecting, 2 CPU-to-VRAM pixels, 3 flat polyline, 4 shaded polyline.
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected, gp0_words_needed;
    int32_t gp0_next_source_addr, gp0_cmd_source_addr;
    int32_t polyline_has_prev, polyline_prev_x, polyline_prev_y;
    uint16_t polyline_color, polyline_prev_c;
    int32_t polyline_semi_trans;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h;
    uint16_t vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h;
    uint16_t vram_read_col, vram_read_row;
    int32_t vram_read_active;
};

extern GpuRegs g_gpu;

// Display-start X values recorded by GP1(05h) for the widescreen engine,
// oldest first; not cleared by reset.
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;

// Sign-extends an 11-bit field.
inline int32_t gpu_sext11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }
// Colour word (R bits 0-7, G 8-15, B 16-23) to 15-bit VRAM colour, bit 15 clear.
inline uint16_t gpu_color15(uint32_t w) {
    return (uint16_t)((((w >> 19) & 31) << 10) | (((w >> 11) & 31) << 5) | ((w >> 3) & 31));
}

// GP0 internals used across modules.
void gp0_execute_command();
void gp0_commit_cpu_to_vram();
void gp0_exec_primitive(uint32_t opcode);
// Quads by kind (28h-2Bh, 2Ch-2Fh, 38h-3Bh, 3Ch-3Fh); the opcode carries the
// semi-transparency and raw-texture bits.
void gp0_exec_mono_quad(uint32_t opcode);
void gp0_exec_textured_quad(uint32_t opcode);
void gp0_exec_shaded_quad(uint32_t opcode);
void gp0_exec_shaded_textured_quad(uint32_t opcode);
// Diagnostics of the GP0 path.
void gp0_diag_note_word();
void gp0_diag_note_command(uint32_t opcode, int words);
void gp0_diag_note_draw_offset(int32_t y);
void gp0_diag_vblank();
// Widescreen bookkeeping of an executed command.
void gp0_ws_bookkeeping(uint32_t opcode);
void gpu_ws_reset_tracking();
