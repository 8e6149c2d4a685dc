// GP0 command port: word collection, polylines and dispatch of complete commands.
#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_gp0_vram.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"

#include <cstdio>
#include <cstdlib>

// Turns the stream of GP0 words into complete commands and runs them. gpu_write_gp0 routes each
// word by gp0_state: 1 collects a fixed-length command, 2 feeds a CPU-to-VRAM transfer, 3 and 4
// take flat and shaded polyline words, and other values start a new command. The word count
// decides the path: a positive count buffers words in gp0_cmd_buf until gp0_execute_command can
// dispatch them, -1 selects the open-ended polylines, which draw as their vertices arrive, and 0
// halts as unknown. State and buffer live in g_gpu, so a GP1 reset can drop a half-received
// command.
int gp0_command_word_count(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode < 0x20) return opcode == 0x02 ? 3 : 1;
    if (opcode < 0x40) {
        // Bit 2 textured, bit 3 quad, bit 4 shaded.
        static const int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        // The index is shaded * 4 + quad * 2 + textured: 2Ch gives 3, so 9 words, a colour word
        // plus four vertex and texture pairs.
        return kPoly[(opcode >> 2) & 7];
    }
    if (opcode < 0x60) {
        if (opcode & 0x08) return -1;  // polylines
        return (opcode & 0x10) ? 4 : 3;
    }
    if (opcode < 0x80) {
        static const int kRect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        // Bit 2 adds a texture word. Only 60h to 67h carry a size word, so 64h takes 4 words while
        // 74h takes 3.
        return kRect[(opcode >> 2) & 7];
    }
    if (opcode < 0xA0) return 4;
    // Just the header of a transfer; the pixel data of A0h to BFh arrives later under gp0_state 2.
    if (opcode < 0xE0) return 3;
    if (opcode < 0xF0) return 1;
    return opcode == 0xFF ? 1 : 0;
}

[[noreturn]] static void gp0_fatal(const char *what, uint32_t opcode, uint32_t word) {
    char msg[96];
    snprintf(msg, sizeof msg, "GPU GP0 %s command 0x%02X (word 0x%08X)", what, opcode, word);
    psx_fatal_halt(msg);
}

static void polyline_start(uint32_t word) {
    GpuRegs &g = g_gpu;
    g.polyline_has_prev = 0;
    g.polyline_semi_trans = (word >> 25) & 1;
    g.polyline_color = g.polyline_prev_c = gpu_color15(word);
    gr_set_semi_transparency(g.polyline_semi_trans, g.semi_transparency);
    // Polylines don't pass through gp0_execute_command, so they are counted here, as one word.
    gp0_diag_note_command(word >> 24, 1);
    // Bit 28 is the shaded bit of the opcode.
    g.gp0_state = (word & (1u << 28)) ? 4 : 3;
}

// Tests only the top four bits of each half, so 55555555h ends a line just as 50005000h does.
static bool polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// Decodes a polyline vertex word with the draw offset added.
static void polyline_vertex(uint32_t word, int32_t *x, int32_t *y) {
    *x = gpu_sext11(word) + g_gpu.draw_offset_x;
    *y = gpu_sext11(word >> 16) + g_gpu.draw_offset_y;
}

// Segments longer than the GPU's limits are skipped but still move the pen.
static bool polyline_segment_fits(int32_t x, int32_t y) {
    return abs(x - g_gpu.polyline_prev_x) < 1024 && abs(y - g_gpu.polyline_prev_y) < 512;
}

static void polyline_flat_word(uint32_t word) {
    GpuRegs &g = g_gpu;
    // The terminator counts only after two vertices; before that the same bit pattern is read as a
    // coordinate.
    if (g.polyline_has_prev >= 2 && polyline_terminator(word)) {
        g.gp0_state = 0;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (g.polyline_has_prev != 0 && polyline_segment_fits(x, y))
        gr_draw_line(g.polyline_prev_x, g.polyline_prev_y, x, y, g.polyline_color);
    g.polyline_prev_x = x;
    g.polyline_prev_y = y;
    // Stops at 2, which stands for "at least one segment received", however long the line gets.
    if (g.polyline_has_prev < 2) g.polyline_has_prev++;
}

static void polyline_shaded_word(uint32_t word) {
    GpuRegs &g = g_gpu;
    int32_t x, y;
    // Counts the position in the word sequence: 0 first vertex, 1 colour, 2 vertex, 3 colour or
    // terminator. After the first vertex it runs 1, 2, 3, 2, 3 until the line ends.
    switch (g.polyline_has_prev) {
        case 0:
            polyline_vertex(word, &g.polyline_prev_x, &g.polyline_prev_y);
            g.polyline_prev_c = g.polyline_color;
            g.polyline_has_prev = 1;
            break;
        case 2:
            polyline_vertex(word, &x, &y);
            if (polyline_segment_fits(x, y))
                gr_draw_shaded_line(g.polyline_prev_x, g.polyline_prev_y, g.polyline_prev_c, x, y, g.polyline_color);
            g.polyline_prev_x = x;
            g.polyline_prev_y = y;
            // The end colour of this segment becomes the start colour of the next, so neighbouring
            // segments meet in the same shade.
            g.polyline_prev_c = g.polyline_color;
            g.polyline_has_prev = 3;
            break;
        default:  // 1 or 3: a colour word; from the second vertex on it may end the line
            if (g.polyline_has_prev == 3 && polyline_terminator(word)) {
                g.gp0_state = 0;
                return;
            }
            g.polyline_color = gpu_color15(word);
            g.polyline_has_prev = 2;
            break;
    }
}

static void gp0_start_command(uint32_t word) {
    GpuRegs &g = g_gpu;
    int n = gp0_command_word_count(word >> 24);
    if (n == 0) gp0_fatal("unknown", word >> 24, word);
    if (n < 0) {
        polyline_start(word);
        return;
    }
    g.gp0_cmd_buf[0] = word;
    // Latched with the first word, because gp0_next_source_addr may have moved on by the time the
    // last word arrives.
    g.gp0_cmd_source_addr = g.gp0_next_source_addr;
    g.gp0_words_collected = 1;
    g.gp0_words_needed = n;
    // One-word commands run at once and leave gp0_state as it is, ready for the next command.
    if (n == 1) {
        gp0_execute_command();
    } else {
        g.gp0_state = 1;
    }
}

static void gp0_collect_word(uint32_t word) {
    GpuRegs &g = g_gpu;
    // A restored snapshot may carry any count; never index past the buffer.
    if (g.gp0_words_collected >= 0 && g.gp0_words_collected < 16) g.gp0_cmd_buf[g.gp0_words_collected] = word;
    g.gp0_words_collected++;
    if (g.gp0_words_collected >= g.gp0_words_needed) {
        // Must come before the execution: gp0_cpu_to_vram_start sets the state to 2, and clearing
        // it afterwards would make the pixel data run as commands.
        g.gp0_state = 0;
        gp0_execute_command();
    }
}

void gpu_write_gp0(uint32_t word) {
    int32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    gp0_diag_note_word();
    switch (g_gpu.gp0_state) {
        case 1: gp0_collect_word(word); break;
        case 2: gp0_cpu_to_vram_word(word); break;
        case 3: polyline_flat_word(word); break;
        case 4: polyline_shaded_word(word); break;
        default: gp0_start_command(word); break;
    }
    // The caller's phase is put back, so 4 is seen only while a word is being handled.
    g_exec_phase = saved_phase;
}

void gpu_set_gp0_source(int32_t addr) { g_gpu.gp0_next_source_addr = addr; }

static void gp0_set_draw_area_corner(uint32_t word, bool top_left) {
    GpuRegs &g = g_gpu;
    if (top_left) {
        g.draw_area_left = word & 0x3FF;
        g.draw_area_top = (word >> 10) & 0x3FF;
    } else {
        g.draw_area_right = word & 0x3FF;
        g.draw_area_bottom = (word >> 10) & 0x3FF;
    }
    split_trace_note_draw_area();
    // Each command changes one corner, but the backend takes the whole rectangle, so it gets the
    // new corner together with the other one as last set.
    gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
    ws_nw_sync_target();
}

static void gp0_environment(uint32_t opcode, uint32_t word) {
    GpuRegs &g = g_gpu;
    switch (opcode) {
        case 0xE1:
            // E1h only updates registers; gpu_read_gpustat reports these same fields in its low
            // bits, and a polyline hands the blend mode to the backend when it starts.
            g.texpage_x = word & 15;
            g.texpage_y = (word >> 4) & 1;
            g.semi_transparency = (word >> 5) & 3;
            g.texpage_colors = (word >> 7) & 3;
            g.dither_enabled = (word >> 9) & 1;
            g.draw_to_display = (word >> 10) & 1;
            g.texture_disable = (word >> 11) & 1;
            break;
        case 0xE2:
            g.texture_window_value = word & 0xFFFFF;
            gr_set_texture_window(g.texture_window_value);
            break;
        case 0xE3: gp0_set_draw_area_corner(word, true); break;
        case 0xE4: gp0_set_draw_area_corner(word, false); break;
        case 0xE5:
            g.draw_offset_x = gpu_sext11(word);
            // X lies in bits 0 to 10 and Y in bits 11 to 21, both signed.
            g.draw_offset_y = gpu_sext11(word >> 11);
            gp0_diag_note_draw_offset(g.draw_offset_y);
            gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
            break;
        case 0xE6:
            g.set_mask_bit = word & 1;
            g.check_mask_bit = (word >> 1) & 1;
            gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
            break;
        default: break;  // E0h, E7h-EFh do nothing
    }
}

void gp0_execute_command() {
    uint32_t word = g_gpu.gp0_cmd_buf[0];
    uint32_t opcode = word >> 24;
    gp0_diag_note_command(opcode, gp0_command_word_count(opcode));
    gp0_ws_bookkeeping(opcode);
    // 1Fh has a valid length of one word, so it gets this far and is already in the counters and
    // the ring when the halt comes. Opcodes without a branch below, such as 00h or FFh, do nothing
    // more.
    if (opcode == 0x1F) gp0_fatal("unimplemented", opcode, word);
    if (opcode == 0x02) {
        gp0_fill();
    } else if (opcode >= 0x20 && opcode < 0x80) {
        gp0_exec_primitive(opcode);
    } else if (opcode >= 0x80 && opcode < 0xA0) {
        gp0_copy();
    } else if (opcode >= 0xA0 && opcode < 0xC0) {
        gp0_cpu_to_vram_start();
    } else if (opcode >= 0xC0 && opcode < 0xE0) {
        gp0_vram_to_cpu_start();
    } else if (opcode >= 0xE0 && opcode < 0xF0) {
        gp0_environment(opcode, word);
    }
}
