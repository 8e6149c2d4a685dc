// GPU register snapshot: one field list, run to count, write, read or dump.
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_gpu_services.h"

#include "runtime/machine/snapshot_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Lists every snapshot field once, in record order. Fields of 4 bytes are
// stored as u32, of 2 bytes as u16, little-endian.
// (The 24-bit presentation fields are kept out of text dumps.)
template <typename Visitor>
void gpu_fields(GpuRegs &g, Visitor &v) {
    v.field("texpage_x", g.texpage_x);
    v.field("texpage_y", g.texpage_y);
    v.field("semi_transparency", g.semi_transparency);
    v.field("texpage_colors", g.texpage_colors);
    v.field("dither_enabled", g.dither_enabled);
    v.field("draw_to_display", g.draw_to_display);
    v.field("texture_disable", g.texture_disable);
    v.field("texture_window_value", g.texture_window_value);
    v.field("set_mask_bit", g.set_mask_bit);
    v.field("check_mask_bit", g.check_mask_bit);
    v.field("interlace_field", g.interlace_field);
    v.field("reverse_flag", g.reverse_flag);
    v.field("draw_area_left", g.draw_area_left);
    v.field("draw_area_top", g.draw_area_top);
    v.field("draw_area_right", g.draw_area_right);
    v.field("draw_area_bottom", g.draw_area_bottom);
    v.field("draw_offset_x", g.draw_offset_x);
    v.field("draw_offset_y", g.draw_offset_y);
    v.field("hres1", g.hres1);
    v.field("hres2", g.hres2);
    v.field("vres", g.vres);
    v.field("video_mode", g.video_mode);
    v.field("display_depth", g.display_depth);
    v.field("vertical_interlace", g.vertical_interlace);
    v.field("display_disabled", g.display_disabled);
    v.field("irq1_flag", g.irq1_flag);
    v.field("dma_direction", g.dma_direction);
    v.field("lcf", g.lcf);
    v.field("display_area_x", g.display_area_x);
    v.field("display_area_y", g.display_area_y);
    v.field("h_display_x1", g.h_display_x1);
    v.field("h_display_x2", g.h_display_x2);
    v.field("v_display_y1", g.v_display_y1);
    v.field("v_display_y2", g.v_display_y2);
    v.field("gpuread_latch", g.gpuread_latch);
    v.field("gp0_state", g.gp0_state);
    for (int i = 0; i < 16; i++) v.field("gp0_cmd_buf", i, g.gp0_cmd_buf[i]);
    v.field("gp0_words_collected", g.gp0_words_collected);
    v.field("gp0_words_needed", g.gp0_words_needed);
    v.field("gp0_next_source_addr", g.gp0_next_source_addr);
    v.field("gp0_cmd_source_addr", g.gp0_cmd_source_addr);
    v.field("polyline_color", g.polyline_color);
    v.field("polyline_prev_x", g.polyline_prev_x);
    v.field("polyline_prev_y", g.polyline_prev_y);
    v.field("polyline_prev_c", g.polyline_prev_c);
    v.field("polyline_semi_trans", g.polyline_semi_trans);
    v.field("polyline_has_prev", g.polyline_has_prev);
    v.field("vram_write_x", g.vram_write_x);
    v.field("vram_write_y", g.vram_write_y);
    v.field("vram_write_w", g.vram_write_w);
    v.field("vram_write_h", g.vram_write_h);
    v.field("vram_write_col", g.vram_write_col);
    v.field("vram_write_row", g.vram_write_row);
    v.field("vram_write_remaining", g.vram_write_remaining);
    v.field("vram_read_active", g.vram_read_active);
    v.field("vram_read_x", g.vram_read_x);
    v.field("vram_read_y", g.vram_read_y);
    v.field("vram_read_w", g.vram_read_w);
    v.field("vram_read_h", g.vram_read_h);
    v.field("vram_read_col", g.vram_read_col);
    v.field("vram_read_row", g.vram_read_row);
    v.hidden("s_d24_upload_x1", g.s_d24_upload_x1);
    v.hidden("s_d24_present_hold", g.s_d24_present_hold);
    v.hidden("s_d24_prev_disp_h", g.s_d24_prev_disp_h);
}

uint32_t record_size() {
    SnapMeasure m;
    GpuRegs probe{};
    gpu_fields(probe, m);
    return (uint32_t)m.pos;
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Refuses values the drawing and transfer paths cannot have produced: their
// arithmetic relies on these ranges (an offset of any 32-bit value overflows
// the vertex sums and lets a line slip past the length check).
bool loaded_state_valid(const GpuRegs &g) {
    if (!in_range(g.draw_offset_x, -1024, 1023) || !in_range(g.draw_offset_y, -1024, 1023)) return false;
    if (!in_range(g.draw_area_left, 0, 1023) || !in_range(g.draw_area_right, 0, 1023) ||
        !in_range(g.draw_area_top, 0, 1023) || !in_range(g.draw_area_bottom, 0, 1023))
        return false;
    if (g.texture_window_value > 0xFFFFF || !in_range(g.semi_transparency, 0, 3) || !in_range(g.texpage_x, 0, 15) ||
        !in_range(g.texpage_y, 0, 1) || !in_range(g.texpage_colors, 0, 3) || !in_range(g.set_mask_bit, 0, 1) ||
        !in_range(g.check_mask_bit, 0, 1) || !in_range(g.polyline_semi_trans, 0, 1))
        return false;
    // A vertex is an 11-bit signed value plus the draw offset.
    if (!in_range(g.polyline_prev_x, -2048, 2047) || !in_range(g.polyline_prev_y, -2048, 2047) ||
        !in_range(g.polyline_has_prev, 0, 3))
        return false;
    if (g.vram_read_active != 0 && (g.vram_read_active != 1 || !in_range(g.vram_read_w, 1, 1024) ||
                                    !in_range(g.vram_read_h, 1, 512) || g.vram_read_x >= 1024 || g.vram_read_y >= 512 ||
                                    g.vram_read_col >= g.vram_read_w || g.vram_read_row >= g.vram_read_h))
        return false;
    switch (g.gp0_state) {
        case 0:
        case 3:
        case 4: return true;
        case 1: {
            // The pending command runs when its words are in: it must be one the port accepts.
            uint32_t opcode = g.gp0_cmd_buf[0] >> 24;
            return gp0_command_word_count(opcode) > 0 && opcode != 0x1F;
        }
        case 2:
            return in_range(g.vram_write_w, 1, 1024) && in_range(g.vram_write_h, 1, 512) && g.vram_write_x < 1024 &&
                   g.vram_write_y < 512 && g.vram_write_col < g.vram_write_w && g.vram_write_row < g.vram_write_h &&
                   g.vram_write_remaining >= 1 &&
                   g.vram_write_remaining <= ((uint32_t)g.vram_write_w * g.vram_write_h + 1) / 2;
        default: return false;
    }
}

// Transfer positions in a foreign record could point past the staging and
// command buffers; clamp them into range.
void clamp_after_load(GpuRegs &g) {
    g.gp0_words_collected = std::clamp(g.gp0_words_collected, 0, 16);
    g.gp0_words_needed = std::clamp(g.gp0_words_needed, 0, 16);
    g.vram_write_w = std::min<uint16_t>(g.vram_write_w, 1024);
    g.vram_write_h = std::min<uint16_t>(g.vram_write_h, 512);
    g.vram_read_w = std::min<uint16_t>(g.vram_read_w, 1024);
    g.vram_read_h = std::min<uint16_t>(g.vram_read_h, 512);
}

}  // namespace

uint32_t gpu_snapshot_bytes() { return record_size(); }

uint32_t gpu_snapshot_write(uint8_t *buf) {
    uint32_t n = record_size();
    if (!buf) return n;
    SnapWriter w{buf};
    gpu_fields(g_gpu, w);
    return n;
}

int gpu_snapshot_read(const uint8_t *buf, size_t len) {
    if (!buf || len != record_size()) return 0;
    GpuRegs scratch = g_gpu;
    SnapReader r{buf, buf + len};
    gpu_fields(scratch, r);
    if (!r.complete() || !loaded_state_valid(scratch)) return 0;
    clamp_after_load(scratch);
    g_gpu = scratch;
    gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
    gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right, g_gpu.draw_area_bottom);
    // The backend must draw as the restored core says: a texture window or mask
    // setting left over from before the load would make a replay diverge.
    gr_set_texture_window(g_gpu.texture_window_value);
    gr_set_mask_bits(g_gpu.set_mask_bit, g_gpu.check_mask_bit);
    // A polyline in progress draws its remaining segments with its own blending.
    if (g_gpu.gp0_state == 3 || g_gpu.gp0_state == 4)
        gr_set_semi_transparency(g_gpu.polyline_semi_trans, g_gpu.semi_transparency);
    ws_nw_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
uint32_t gpu_cosim_snapshot_write(uint8_t *buf) { return gpu_snapshot_write(buf); }

int gpu_cosim_dump(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    SnapDumper d{buf, size};
    gpu_fields(g_gpu, d);
    return d.len;
}
