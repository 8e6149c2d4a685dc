// GPU register snapshot: one field list, run to count, write, read or dump.
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_gpu_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Lists every snapshot field once, in record order. Fields of 4 bytes are
// stored as u32, of 2 bytes as u16, little-endian.
template <typename Visitor>
void gpu_fields(GpuRegs &g, Visitor &v) {
    // The order of these calls is the record layout, shared by the writer and the reader. Adding
    // or removing a field changes the length, so older records are refused on load. Swapping two
    // fields of the same size keeps the length, and an older record would then load into the wrong
    // members unnoticed.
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
    // The command words have their own visitor method because the dump needs the index to name
    // them; the stored form is the same as for other 4-byte fields.
    for (int i = 0; i < 16; i++) v.cmd_word(i, g.gp0_cmd_buf[i]);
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
    // These go through d24_field so that the dump can leave them out while the record still
    // carries them.
    v.d24_field("s_d24_upload_x1", g.s_d24_upload_x1);
    v.d24_field("s_d24_present_hold", g.s_d24_present_hold);
    v.d24_field("s_d24_prev_disp_h", g.s_d24_prev_disp_h);
}

// Counting and writing pass: a null buffer only counts.
struct Writer {
    uint8_t *buf;
    uint32_t count = 0;
    template <typename T>
    void field(const char *, T &value) {
        // Stops the build when a listed field has another size, which the record format has no
        // form for.
        static_assert(sizeof(T) == 2 || sizeof(T) == 4);
        // Bytes are taken out by shifting, so the record does not depend on the host's byte order:
        // a 2-byte 0x1234 is stored as 34 12. A negative value is widened first, but only its low
        // bytes are kept.
        uint32_t u = (uint32_t)value;
        if (buf)
            for (size_t i = 0; i < sizeof(T); i++) buf[count + i] = (uint8_t)(u >> (8 * i));
        count += sizeof(T);
    }
    void cmd_word(int, uint32_t &w) { field("", w); }
    void d24_field(const char *name, int32_t &v) { field(name, v); }
};

// Reading pass over a record whose length was already checked.
struct Reader {
    const uint8_t *buf;
    uint32_t pos = 0;
    template <typename T>
    void field(const char *, T &value) {
        uint32_t u = 0;
        for (size_t i = 0; i < sizeof(T); i++) u |= (uint32_t)buf[pos + i] << (8 * i);
        // The cast back to T restores the sign: the bytes FE FF give 0xFFFE, which is -2 in a
        // signed 16-bit field.
        value = (T)u;
        pos += sizeof(T);
    }
    void cmd_word(int, uint32_t &w) { field("", w); }
    void d24_field(const char *name, int32_t &v) { field(name, v); }
};

// Text dump for co-simulation comparisons (24-bit presentation fields left out).
struct Dumper {
    char *buf;
    int size;
    // Characters written so far, without the terminator; it stays below size.
    int len = 0;
    void put(const char *fmt, const char *name, unsigned long long v) {
        if (len >= size) return;
        int n = snprintf(buf + len, (size_t)(size - len), fmt, name, v);
        // snprintf returns the length it wanted, not what fitted, so the sum is capped at the
        // terminator's place. With size 100 and len 90, a 20-character item leaves len at 99;
        // later items then have room for the terminator alone and add nothing.
        if (n > 0) len = std::min(size - 1, len + n);
    }
    template <typename T>
    void field(const char *name, T &value) {
        // The step through uint32_t limits a negative value to eight digits: -1 prints as ffffffff
        // and not as sixteen f's.
        put(" %s %llx", name, (unsigned long long)(uint32_t)value);
    }
    void cmd_word(int i, uint32_t &w) {
        if (len >= size) return;
        int n = snprintf(buf + len, (size_t)(size - len), " gp0_cmd_buf%d %08x", i, w);
        if (n > 0) len = std::min(size - 1, len + n);
    }
    void d24_field(const char *, int32_t &) {}
};

uint32_t record_size() {
    // A pass without a buffer adds up the sizes, so the length follows the field list and needs no
    // constant kept in step. The registers are only read.
    Writer w{nullptr};
    gpu_fields(g_gpu, w);
    return w.count;
}

// Transfer positions in a foreign record could point past the staging and
// command buffers; clamp them into range.
void clamp_after_load(GpuRegs &g) {
    // 16 is the number of words in gp0_cmd_buf. Both ends are clamped, so a negative count is
    // raised to 0.
    g.gp0_words_collected = std::clamp(g.gp0_words_collected, 0, 16);
    g.gp0_words_needed = std::clamp(g.gp0_words_needed, 0, 16);
    // Width and height are limited to the VRAM size, 1024 x 512; smaller values, 0 included, pass
    // unchanged.
    g.vram_write_w = std::min<uint16_t>(g.vram_write_w, 1024);
    g.vram_write_h = std::min<uint16_t>(g.vram_write_h, 512);
    g.vram_read_w = std::min<uint16_t>(g.vram_read_w, 1024);
    g.vram_read_h = std::min<uint16_t>(g.vram_read_h, 512);
}

}  // namespace

uint32_t gpu_snapshot_bytes() { return record_size(); }

uint32_t gpu_snapshot_write(uint8_t *buf) {
    uint32_t n = record_size();
    // A null buffer is a size query. Otherwise the buffer must have room for that many bytes, as
    // no length is passed in.
    if (!buf) return n;
    Writer w{buf};
    gpu_fields(g_gpu, w);
    return w.count;
}

int gpu_snapshot_read(const uint8_t *buf, uint32_t len) {
    // The length must match exactly, which is what lets the reader go through the buffer without
    // bounds checks. A refused record leaves the registers and the backend as they were.
    if (!buf || len != record_size()) return 0;
    // Fields are read into a copy and clamped there, so g_gpu never holds unclamped values.
    // Starting from the current registers keeps any member that the field list does not name.
    GpuRegs scratch = g_gpu;
    Reader r{buf};
    gpu_fields(scratch, r);
    clamp_after_load(scratch);
    g_gpu = scratch;
    // The backend has its own copy of these settings, so replacing g_gpu is not enough. They are
    // sent after the assignment and so carry the clamped, restored values.
    gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right,
                     g_gpu.draw_area_bottom);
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

// Co-simulation uses the same record as the snapshot, so a change to the field list changes both.
uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
uint32_t gpu_cosim_snapshot_write(uint8_t *buf) { return gpu_snapshot_write(buf); }

int gpu_cosim_dump(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    // Terminated at once, so the buffer holds a valid string before the first field is added.
    buf[0] = 0;
    Dumper d{buf, size};
    gpu_fields(g_gpu, d);
    // The length leaves out the terminator. A result of size - 1 means the buffer is full and the
    // text may have been cut.
    return d.len;
}
