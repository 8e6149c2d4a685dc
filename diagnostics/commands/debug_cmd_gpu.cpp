// The graphics commands: GPU and widescreen state, VRAM and GP0 records, the
// dispatch tail, and the pictures (displayed frame, wide surfaces, VRAM
// window, display ring) written as PNG files through the confined output path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/commands/debug_frame_record.h"
#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_png.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/vulkan/vk_renderer.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_present_services.h"

namespace {

using ull = unsigned long long;

// Upper limits in native pixels for the plain and high resolution pictures. A larger display is
// cropped at the right and bottom, not scaled down.
constexpr int kMaxShotWidth = 640, kMaxShotHeight = 512;

// Asks both renderers to bring the console's VRAM up to date, without testing which one is active.
// Call it before reading pixels from that VRAM, or drawing still held by a renderer may be missing
// from the picture.
void sync_vram() {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
}

// The request's file name (or the default) and the picture as PNG bytes.
// Answers the error itself and returns false when it cannot be written.
bool write_png(int32_t id, const char *line, const char *fallback, const std::vector<uint8_t> &rgb, int w, int h,
               std::string *path) {
    char name[512];
    // An absent and an empty path are treated alike, and snprintf cuts an overlong default to the
    // buffer while keeping it terminated.
    if (!json_get_str(line, "path", name, sizeof name) || !*name) std::snprintf(name, sizeof name, "%s", fallback);
    std::string png, why;
    // The picture is encoded in memory before the output is touched, so an encoding failure leaves
    // no partial file behind.
    if (!png_write_rgb(&png, rgb.data(), (uint32_t)w, (uint32_t)h)) {
        debug_send_error(id, "png encode failed");
        return false;
    }
    // The confined writer may refuse the name; its reason lands in why, while the client gets the
    // general message. On success the path it filled in is the one the callers report.
    if (!debug_write_output(name, DebugOutputFolder::Screenshots, png, path, &why)) {
        debug_send_error(id, "cannot open file");
        return false;
    }
    return true;
}

// A path can hold backslashes or quotes, which would break the JSON string if printed raw. Callers
// use c_str() on the returned temporary directly in the send call, where it lives until that call
// is finished.
std::string escaped(const std::string &text) {
    char out[kJsonEscapeSize];
    json_escape_string(out, text.c_str());
    return out;
}

// 0x00RRGGBB readout words to RGB bytes.
std::vector<uint8_t> rgb_of(const std::vector<uint32_t> &px) {
    std::vector<uint8_t> rgb(px.size() * 3);
    for (std::size_t i = 0; i < px.size(); i++) {
        // The top byte is ignored: the word 0x00112233 becomes the bytes 0x11, 0x22, 0x33.
        rgb[3 * i] = (uint8_t)(px[i] >> 16);
        rgb[3 * i + 1] = (uint8_t)(px[i] >> 8);
        rgb[3 * i + 2] = (uint8_t)px[i];
    }
    return rgb;
}

// Pixels of a 15-bit-colour display record through the display colour table.
std::vector<uint8_t> display_rgb(const GpuDisplayInfo &d, int w, int h) {
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<uint8_t> rgb((std::size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[((std::size_t)y * w + x) * 3];
            gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
        }
    return rgb;
}

void send_picture(int32_t id, const std::string &path, int w, int h) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                          escaped(path).c_str(), w, h);
}

// Fetches the display record and accepts it only if the display is on and both sides are positive,
// which the buffer sizes computed by the callers depend on. On false the error has been sent
// already, so a caller must return without replying again.
bool display_on(int32_t id, GpuDisplayInfo *d) {
    gpu_get_display_info(d);
    if (!d->disabled && d->width > 0 && d->height > 0) return true;
    debug_send_error(id, "display disabled");
    return false;
}

// One 16-bit word for each VRAM pixel, 524288 in all, which dbgcmd_display_ring_aux writes as
// 1048576 bytes.
constexpr uint32_t kVramWords = 1024 * 512;

// The slot of the request's "frame" after the display-ring checks; null once
// an error has been answered.
const DisplayRingSlot *display_ring_slot(int32_t id, const char *line) {
    const int32_t frame = json_get_int(line, "frame", -1);
    char path[512];
    // The first check that fails decides the message, and a negative frame counts as missing. The
    // path is tested here just for being present; the callers read it again when they write.
    const char *error = frame < 0                                        ? "missing frame"
                        : !json_get_str(line, "path", path, sizeof path) ? "missing path"
                        : !debug_display_ring_started()                  ? "display ring not started"
                                                                         : nullptr;
    // Slot is null only for a negative frame, and then error is already set, so the test below
    // does not reach the pointer.
    const DisplayRingSlot *slot = frame >= 0 ? &s_disp_ring[frame % kDisplayRingSlots] : nullptr;
    // Frames that differ by a multiple of kDisplayRingSlots share a slot, so the stored frame
    // number must match; otherwise a newer or older picture would be returned under the requested
    // number.
    if (!error && (!slot->valid || slot->frame != (uint32_t)frame)) error = "frame not in display ring";
    if (!error) return slot;
    debug_send_error(id, error);
    return nullptr;
}

}  // namespace

// Sends a rectangle of VRAM row by row, four hexadecimal digits to a pixel. The clamps keep the
// text buffer to at most 128 * 128 * 4 + 128 = 65664 bytes.
void dbgcmd_vram_peek(int32_t id, const char *line) {
    const int32_t x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int32_t w = debug_clamp(json_get_int(line, "w", 8), 1, 128),
                  h = debug_clamp(json_get_int(line, "h", 1), 1, 128);
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)w * h * 4 + 128)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) debug_text_add(&t, "%04x", gpu_vram_peek(x + c, y + r));
    debug_text_add(&t, "\"}");
    debug_text_send(&t);
}

// Always answers with this error; no timing figures are read.
void dbgcmd_frame_perf(int32_t id, const char *) {
    debug_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

// Lists the newest dispatches, oldest first. The number shown is the smallest of the clamped
// count, the dispatches so far and the size of the tail.
void dbgcmd_disp_ring(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 64), 1, 128);
    const uint64_t total = g_disp_tail_seq;
    uint64_t n = (uint64_t)count < total ? (uint64_t)count : total;
    if (n > kDispatchTailSize) n = kDispatchTailSize;
    DebugText t;
    if (!debug_text_open(&t, 128 * (std::size_t)n + 128)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // Since n never exceeds total, the subtraction cannot wrap: a total of 1000 and n of 64 cover
    // 936 to 999.
    for (uint64_t s = total - n; s < total; s++) {
        // The mask replaces a modulo and is right only while kDispatchTailSize is a power of two.
        const DispatchTailEntry &e = g_disp_tail[s & (kDispatchTailSize - 1)];
        debug_text_add(
            &t, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"sp\":" DBG_HEX8 "}",
            s == total - n ? "" : ",", (ull)s, (ull)e.cycle, e.addr, e.ra, e.sp);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Both ends of the frame window are included, unlike the address windows of the function traces,
// so equal bounds select a single frame.
void dbgcmd_gp1_dump(int32_t id, const char *line) {
    const uint32_t lo = (uint32_t)json_get_int(line, "frame_lo", 0),
                   hi = (uint32_t)json_get_int(line, "frame_hi", 0x7FFFFFFF);
    static const EntryField kFields[] = {ENTRY_FIELD(Gp1TraceEntry, seq, Seq), ENTRY_FIELD(Gp1TraceEntry, frame, U32),
                                         ENTRY_FIELD(Gp1TraceEntry, value, Hex), ENTRY_FIELD(Gp1TraceEntry, pc, Hex)};
    // The 4 passed after kFields is the number of its elements and has to change when a field is
    // added or removed.
    debug_dump_ring(id, line, s_gp1_trace, "gp1 trace not initialized", 4096, 524288, 128, kFields, 4,
                    [&](const Gp1TraceEntry &e) { return lo <= e.frame && e.frame <= hi; });
}

// Takes the displayed picture at native size from the console's VRAM. It needs no particular
// renderer, and dbgcmd_screenshot falls back to it when there is no wide picture.
void dbgcmd_screenshot_file(int32_t id, const char *line) {
    GpuDisplayInfo d{};
    if (!display_on(id, &d)) return;
    // A 15-bit picture may have been drawn by a renderer, so its pixels are brought back to the
    // console's VRAM before they are read.
    if (!d.depth24) sync_vram();
    const int w = d.width < kMaxShotWidth ? d.width : kMaxShotWidth;
    const int h = d.height < kMaxShotHeight ? d.height : kMaxShotHeight;
    std::string path;
    if (write_png(id, line, "psx_screenshot.png", display_rgb(d, w, h), w, h, &path)) send_picture(id, path, w, h);
}

// Asks the active backend for the display at its internal scale and falls back to native size if
// that does not deliver the full picture. The scale in the reply tells the client which of the two
// it got.
void dbgcmd_screenshot_hires(int32_t id, const char *line) {
    GpuDisplayInfo d{};
    if (!display_on(id, &d)) return;
    if (d.depth24) return debug_send_error(id, "24bpp scanout (unsupported)");
    const int w = d.width < kMaxShotWidth ? d.width : kMaxShotWidth;
    const int h = d.height < kMaxShotHeight ? d.height : kMaxShotHeight;
    int scale = gr_scale() < 1 ? 1 : gr_scale();
    std::vector<uint32_t> px((std::size_t)w * scale * h * scale, 0);
    // The row length is given in bytes, hence the 4, and the result is compared as a pixel count.
    // A 320 by 240 display at scale 4 must yield 1280 * 960 = 1228800 pixels to be accepted.
    int got = gr_render_display_hires(px.data(), w * scale * 4, d.display_x, d.display_y, w, h);
    if (got < (int)px.size()) {
        // The scale has to drop to 1 together with the buffer, because the picture's size and the
        // reply below are both computed from it.
        scale = 1;
        px.assign((std::size_t)w * h, 0);
        got = gr_render_display(px.data(), w * 4, d.display_x, d.display_y, w, h);
        if (got < w * h) return debug_send_error(id, "no display surface");
    }
    std::string path;
    if (!write_png(id, line, "psx_screenshot_hires.png", rgb_of(px), w * scale, h * scale, &path)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          escaped(path).c_str(), w * scale, h * scale, scale);
}

// Captures the widened picture of the displayed buffer. The backend, the widescreen margin and the
// display are checked in turn, and the first one that fails answers with its own message.
void dbgcmd_wide_shot(int32_t id, const char *line) {
    sync_vram();
    if (!gr_wide_supported()) return debug_send_error(id, "active backend has no wide compositor");
    const int extra = ws_nw_extra();
    if (extra <= 0) return debug_send_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo d{};
    if (!display_on(id, &d)) return;
    const int scale = gr_scale() < 1 ? 1 : gr_scale();
    // The extra columns are counted in native pixels, so they are added before scaling: 320
    // columns with 106 extra at scale 2 give a picture 852 wide.
    const int w = scale * (d.width + extra), h = scale * d.height;
    std::vector<uint32_t> px((std::size_t)w * h, 0);
    if (gr_render_wide_display(px.data(), w * 4, d.display_x, d.display_y, d.height) <= 0)
        return debug_send_error(id, "no wide surface for displayed buffer");
    std::string path;
    if (write_png(id, line, "psx_wide.png", rgb_of(px), w, h, &path)) send_picture(id, path, w, h);
}

// Dumps a whole wide surface, chosen by base_x, not just the displayed part. The size is unknown
// beforehand, so a buffer of fixed capacity is filled first and cut to size afterwards.
void dbgcmd_wide_full(int32_t id, const char *line) {
    sync_vram();
    constexpr int kCapacity = 4194304;
    std::vector<uint32_t> px;
    // The buffer takes 16 MiB, and a failed allocation throws; catching it here turns the failure
    // into an error reply instead of letting it leave the handler.
    try {
        px.assign(kCapacity, 0);
    } catch (...) {
        return debug_send_error(id, "alloc failed");
    }
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), kCapacity, &w, &h, json_get_int(line, "base_x", 0)) <= 0 || w <= 0 || h <= 0)
        return debug_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    // The conversion handles every element of the vector, so the unused rest is dropped first to
    // make the byte count match w by h.
    px.resize((std::size_t)w * h);
    std::string path;
    if (write_png(id, line, "psx_wide_full.png", rgb_of(px), w, h, &path)) send_picture(id, path, w, h);
}

// Chooses the wide picture when the backend supports it and a margin is in use, and the plain one
// otherwise. The chosen handler sends the reply, so nothing may be sent here.
void dbgcmd_screenshot(int32_t id, const char *line) {
    if (gr_wide_supported() && ws_nw_extra() > 0) return dbgcmd_wide_shot(id, line);
    dbgcmd_screenshot_file(id, line);
}

// Shows any 512 by 240 part of VRAM, displayed or not, by building a display record by hand. The
// fields left at zero make it start at column 0 in 15-bit colour.
void dbgcmd_dump_buffer(int32_t id, const char *line) {
    sync_vram();
    const int32_t y = json_get_int(line, "y", 0);
    GpuDisplayInfo d{};
    d.display_y = y;
    d.width = 512;
    d.height = 240;
    std::string path;
    if (write_png(id, line, "psx_buffer.png", display_rgb(d, 512, 240), 512, 240, &path))
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped(path).c_str(), y);
}

// Turns a stored frame into a PNG. The pixels come from the slot's own copy, so neither the
// current display nor a VRAM sync plays a part.
void dbgcmd_display_ring_get(int32_t id, const char *line) {
    const DisplayRingSlot *slot = display_ring_slot(id, line);
    if (!slot) return;
    if (slot->depth24) return debug_send_error(id, "frame is 24bpp scanout (unsupported)");
    std::vector<uint8_t> rgb((std::size_t)slot->width * slot->height * 3);
    for (std::size_t i = 0; i < (std::size_t)slot->width * slot->height; i++) {
        const uint16_t p = slot->pixels[i];
        // Red sits in the lowest five bits, then green, then blue. The shift leaves the low three
        // bits zero, so full intensity 31 becomes 248 and not 255.
        rgb[3 * i] = (uint8_t)((p & 0x1F) << 3);
        rgb[3 * i + 1] = (uint8_t)(((p >> 5) & 0x1F) << 3);
        rgb[3 * i + 2] = (uint8_t)(((p >> 10) & 0x1F) << 3);
    }
    std::string path;
    if (!write_png(id, line, "", rgb, slot->width, slot->height, &path)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
                          slot->frame, escaped(path).c_str(), slot->width, slot->height);
}

// Writes the VRAM copy kept with a stored frame as raw data, not as a picture, and therefore to
// the working folder instead of the screenshots folder.
void dbgcmd_display_ring_aux(int32_t id, const char *line) {
    const DisplayRingSlot *slot = display_ring_slot(id, line);
    if (!slot) return;
    char name[512] = "";
    json_get_str(line, "path", name, sizeof name);
    std::string bytes((std::size_t)kVramWords * 2, '\0');
    for (uint32_t i = 0; i < kVramWords; i++) {
        // The low byte goes first whatever the host's byte order: the word 0x1234 is written as
        // 0x34, 0x12.
        bytes[2 * i] = (char)(slot->vram[i] & 0xFF);
        bytes[2 * i + 1] = (char)(slot->vram[i] >> 8);
    }
    std::string path, why;
    if (!debug_write_output(name, DebugOutputFolder::Working, bytes, &path, &why))
        return debug_send_error(id, "cannot open file");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"path\":\"%s\",\"vram_words\":%u}", id, slot->frame,
                          escaped(path).c_str(), kVramWords);
}

void dbgcmd_display_ring_stats(int32_t id, const char *) {
    uint32_t valid = 0, oldest = 0, newest = 0;
    for (const DisplayRingSlot &slot : s_disp_ring) {
        // Before the ring is started every slot is skipped, so the reply shows 0 for the valid
        // count and for both frames.
        if (!debug_display_ring_started() || !slot.valid) continue;
        // While valid is 0, the first usable slot sets both ends; without that test, oldest would
        // stay at its initial 0.
        if (!valid || slot.frame < oldest) oldest = slot.frame;
        if (!valid || slot.frame > newest) newest = slot.frame;
        valid++;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        kDisplayRingSlots, valid, oldest, newest);
}

void dbgcmd_gpu_opcodes(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // Opcodes with a zero count are left out, so the comma depends on what has been printed and
    // not on the loop index.
    bool first = true;
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n) continue;
        debug_text_add(&t, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    t.failed = false;
    debug_text_add(&t, "}}");
    debug_text_send(&t);
}

// The capacity and the word limit are written into the text as literals, so they must be kept in
// step with the GP0 ring by hand.
void dbgcmd_gpu_ring_stats(int32_t id, const char *) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":1048576,\"max_words\":12,"
        "\"oldest_frame\":%u,\"newest_frame\":%u}",
        id, (ull)gpu_gp0_ring_total(), oldest, newest);
}

// Lists the GP0 commands recorded for one frame. The records are first copied into a local array,
// and the text buffer is then sized from the number found, not from the count requested.
void dbgcmd_gpu_frame_dump(int32_t id, const char *line) {
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_send_error(id, "missing frame");
    const int32_t count = debug_clamp(json_get_int(line, "count", 8192), 1, 65536);
    std::vector<Gp0RingEntry> entries;
    try {
        // Up to 65536 records are reserved at once, so an allocation failure is caught and
        // reported like the others.
        entries.resize((std::size_t)count);
    } catch (...) {
        return debug_send_error(id, "alloc failed");
    }
    const int n = gpu_gp0_ring_dump_frame((uint32_t)frame, entries.data(), count);
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)n * 400 + 256)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":12,\"entries\":[", id, frame, n);
    // Each record is allotted 400 bytes, and no new one is begun past this mark. For 10 records
    // the mark is 4000 in a buffer of 4256.
    const std::size_t stop = (std::size_t)n * 400;
    for (int i = 0; i < n && t.len < stop; i++) {
        const Gp0RingEntry &e = entries[(std::size_t)i];
        debug_text_add(&t,
                       "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":" DBG_HEX8 ",\"ot\":%d,\"pc\":" DBG_HEX8
                       ",\"func\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"w\":[",
                       i ? "," : "", e.seq, e.opcode, e.words, (uint32_t)e.source_addr, e.ot_rank, e.last_store_pc,
                       e.current_func, e.guest_ra);
        // The record stores at most 12 words while "n" prints the full length, so a command of 16
        // words shows n as 16 followed by 12 values.
        const int words = e.words < 12 ? e.words : 12;
        // This limit is 32 bytes short of the requested buffer size, so a long last record loses
        // words before it can use up the room for the closing text.
        for (int k = 0; k < words && t.len < stop + 224; k++) debug_text_add(&t, "%s" DBG_HEX8, k ? "," : "", e.w[k]);
        debug_text_add(&t, "]");
        // GP0 command 0x80 copies from VRAM to VRAM. Its records also carry a stack pointer and up
        // to six code addresses; the first zero ends that list.
        if (e.opcode == 0x80) {
            debug_text_add(&t, ",\"csp\":" DBG_HEX8 ",\"bld\":[", e.sp);
            for (int k = 0; k < 6 && e.stack_code[k]; k++)
                debug_text_add(&t, "%s" DBG_HEX8, k ? "," : "", e.stack_code[k]);
            debug_text_add(&t, "]");
        }
        debug_text_add(&t, "}");
    }
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Lists up to 128 recorded uploads from the processor to VRAM, which GP0 command 0xA0 starts. Each
// shows its rectangle, its first two data words and the registers of the code that issued it.
void dbgcmd_a0_history(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 65536)) return debug_send_error(id, "OOM");
    const int count = gpu_get_a0_count() < 128 ? gpu_get_a0_count() : 128;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; i < count; i++) {
        const GpuA0Record *r = gpu_get_a0_history(i);
        if (!r) continue;
        // regs: a0, a1, a2, a3, sp, ra.
        debug_text_add(&t,
                       "%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":" DBG_HEX8 ",\"fw1\":" DBG_HEX8
                       ",\"words\":%u,\"func\":" DBG_HEX8 ",\"sp\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"s1\":" DBG_HEX8
                       ",\"s2\":" DBG_HEX8 ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8 ",\"frame\":%u,\"stk\":[",
                       i ? "," : "", i, r->x, r->y, r->w, r->h, r->data[0], r->data[1], r->data_count, r->func,
                       r->regs[4], r->regs[5], r->s1, r->s2, r->regs[0], r->regs[1], r->frame);
        // The stack words are kept apart from the record and may be missing; ten zeros are then
        // printed, so the array has the same length in every record.
        const uint32_t *stk = gpu_get_a0_extra(i);
        for (int k = 0; k < 10; k++) debug_text_add(&t, "%s" DBG_HEX8, k ? "," : "", stk ? stk[k] : 0u);
        debug_text_add(&t, "]}");
    }
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// The counterpart of dbgcmd_a0_history for transfers from VRAM to the processor, limited to 32
// records. The key "reads" occurs at two levels: outside it is the list, inside a record it is the
// data count.
void dbgcmd_c0_history(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 8192)) return debug_send_error(id, "alloc failed");
    const int count = gpu_get_c0_count() < 32 ? gpu_get_c0_count() : 32;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    for (int i = 0; i < count; i++) {
        const GpuC0Record *r = gpu_get_c0_history(i);
        if (!r) continue;
        debug_text_add(&t,
                       "%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":" DBG_HEX8 ",\"sp\":" DBG_HEX8
                       ",\"s1\":" DBG_HEX8 ",\"fw0\":" DBG_HEX8 ",\"fw1\":" DBG_HEX8 ",\"reads\":%u}",
                       i ? "," : "", i, r->x, r->y, r->w, r->h, r->func, r->sp, r->s1, r->data[0], r->data[1],
                       r->data_count);
    }
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Only arms the capture, and the reply does not wait for any quads. A client fetches them
// afterwards with dbgcmd_get_quads.
void dbgcmd_capture_quads(int32_t id, const char *) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void dbgcmd_get_quads(int32_t id, const char *) {
    int count = 0;
    const ShadedQuadCapture *q = gpu_get_shaded_quad_capture(&count);
    // Without a capture the count is forced to 0, so the loop below does not touch the null
    // pointer and the client gets an empty list.
    if (!q) count = 0;
    DebugText t;
    if (!debug_text_open(&t, 8192)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // The corners are printed as x and y in turn. The mask removes the top byte of each colour
    // word, so 0x38FF8040 prints as "0xFF8040".
    for (int i = 0; i < count; i++)
        debug_text_add(&t, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                       i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3],
                       q[i].y[3], q[i].rgb[0] & 0xFFFFFFu, q[i].rgb[1] & 0xFFFFFFu, q[i].rgb[2] & 0xFFFFFFu,
                       q[i].rgb[3] & 0xFFFFFFu);
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Gathers the display, drawing, split and widescreen figures before it opens the text, then writes
// them as one JSON object in three pieces. The pieces depend on each other's punctuation, so their
// order is fixed.
void dbgcmd_gpu_state(int32_t id, const char *) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea a{};
    gpu_get_draw_area(&a);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    DebugText t;
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "alloc failed");
    // This piece ends in a comma and leaves the outer object open. "depth" is derived as 24 or 15
    // bits from the flag, which is also printed as it is under "depth24".
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                   "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%d,%d],"
                   "\"v_display\":[%d,%d],\"hres1\":%d,\"hres2\":%d,\"gpustat\":" DBG_HEX8
                   ",\"gp0_writes\":%llu,"
                   "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                   "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
                   "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                   id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24,
                   d.disabled, x1, x2, y1, y2, hres1, hres2, gpu_read_gpustat(), (ull)gpu_get_gp0_count(), (ull)nop,
                   (ull)fill, (ull)draw, (ull)env, (ull)copy, a.left, a.top, a.right, a.bottom, a.offset_x, a.offset_y,
                   split, left_age, right_age);
    // Opens the "ws" object and again ends in a comma, because the next piece adds further members
    // to it.
    debug_text_add(&t,
                   "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                   "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%u,"
                   "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,"
                   "\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
                   w.ratio_active, w.engaged, w.gameplay_gate, w.native_43, w.x_margin, w.activation_margin, w.xnum,
                   w.xden, w.mode, w.nw_extra, w.frame, w.last_tag_stamp, w.last_3d_stamp, w.gte_prev_verts,
                   w.sust_world3d_stamp, w.ovh_prev, w.sust_ovh_stamp);
    // The three braces at the end close "terrain_angle", "ws" and the whole reply, so a new group
    // inside "ws" has to go before them.
    debug_text_add(
        &t,
        "\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},"
        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
        "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
        "\"queue_highwater\":[%u,%u,%u]},"
        "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}}}",
        w.auto_ui_squash, w.auto_ui_dense, w.ui_prepass_rank, (ull)w.auto_ui_candidates, (ull)w.auto_ui_transforms,
        (ull)w.cone_calls, (ull)w.cone_identities, (ull)w.cone_vanilla_keeps, (ull)w.cone_visible_keeps,
        (ull)w.cone_guard_keeps, (ull)w.cone_hysteresis_keeps, (ull)w.cone_outside_rejects, (ull)w.cone_queue_rejects,
        w.cone_queue_high[0], w.cone_queue_high[1], w.cone_queue_high[2], (ull)w.angle_calls, (ull)w.angle_identities,
        w.angle_max_vanilla, w.angle_max_widened);
    debug_text_send(&t);
}
