// The OpenGL renderer's commands: its coherence and present rings, the
// widescreen ablation and wide fast path switches, frame blending, and reads
// of the GL copy of VRAM compared with the console's.
#include <cstdint>
#include <cstdlib>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/opengl/gl_renderer_present.h"

namespace {

using ull = unsigned long long;

// The event kind is the index into this table, so the order of the names must follow the
// renderer's numbering: 1 gives "flush" and 5 gives "draw".
const char *coh_kind_name(uint8_t kind) {
    static const char *const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    // The bound comes from the array itself, so a name added at the end is picked up without
    // another change; a kind past the end prints "?".
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Works like coh_kind_name, but the bound below is a literal 5 and has to change together with the
// table.
const char *present_kind_name(uint8_t path) {
    static const char *const kNames[] = {"vram", "wide", "cpu", "blank", "interp"};
    return path < 5 ? kNames[path] : "?";
}

// The first sequence of the newest n.
uint64_t newest(uint64_t total, uint64_t n) { return n < total ? total - n : 0; }

}  // namespace

// Looks at the newest n coherence events and prints each as a bare array: sequence, frame, kind,
// then two corner points. Here n counts the events examined, so frame_min can make the list
// shorter but does not reach further back.
void dbgcmd_gl_coh_ring(int32_t id, const char *line) {
    const uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "n", 200), 1, 8192);
    const int32_t frame_min = json_get_int(line, "frame_min", -1);
    const uint64_t total = gl_renderer_coh_total();
    DebugText t;
    if (!debug_text_open(&t, (n + 1) * 64)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    bool comma = false;
    for (uint64_t seq = newest(total, n); seq < total && t.len < (n + 1) * 64 - 128; seq++) {
        GlCohEvent e;
        if (!gl_renderer_coh_get(seq, &e)) continue;  // aged out
        // The sign test must come first: the default of -1 would turn into 0xFFFFFFFF in the cast
        // and shut out nearly every event.
        if (frame_min >= 0 && e.frame < (uint32_t)frame_min) continue;
        debug_text_add(&t, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", comma ? "," : "", (ull)seq, e.frame, coh_kind_name(e.kind),
                       e.x1, e.y1, e.x2, e.y2);
        // A flag is needed rather than the loop index, because the first events may be skipped and
        // the list must not open with a comma.
        comma = true;
    }
    // Clears the mark of an earlier add that failed before the closing brackets are added and the
    // text is sent.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_gl_present_ring(int32_t id, const char *line) {
    const uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "n", 300), 1, 4096);
    const uint64_t total = gl_renderer_pres_total();
    // The host may supply no clock, in which case now_ms is 0. Otherwise it is the time of this
    // request, to set beside the time stored with each entry.
    const uint32_t now_ms = gl_host().ms_ticks ? gl_host().ms_ticks() : 0;
    DebugText t;
    if (!debug_text_open(&t, n * 112 + 96)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, (ull)total, now_ms);
    bool comma = false;
    for (uint64_t seq = newest(total, n); seq < total && t.len < n * 112 - 64; seq++) {
        GlPresentEntry e;
        // A sequence number whose entry can no longer be fetched is passed over, so the printed
        // numbers may have gaps.
        if (!gl_renderer_pres_get(seq, &e)) continue;
        debug_text_add(&t, "%s[%llu,%u,\"%s\",%u,[%u,%u,%u,%u],[%u,%u,%u,%u],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                       comma ? "," : "", (ull)seq, e.frame, present_kind_name(e.path), e.ms, e.src[0], e.src[1],
                       e.src[2], e.src[3], e.dst[0], e.dst[1], e.dst[2], e.dst[3], e.window_rgb[0], e.window_rgb[1],
                       e.window_rgb[2], e.gl_error, e.hr_rgb[0], e.hr_rgb[1], e.hr_rgb[2], e.hr_valid);
        comma = true;
    }
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Sets and queries in one command: without a mode, or with a negative one, nothing changes. The
// reply reads the value back from the renderer, so it shows the mode in force and not the one
// asked for.
void dbgcmd_gl_ws_ablate(int32_t id, const char *line) {
    const int32_t mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);  // 0 to 3; any other value becomes 0
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

// Follows the same pattern as dbgcmd_gl_ws_ablate: a missing or negative value is a plain query, 0
// is passed on as a setting, and the answer is read back.
void dbgcmd_gl_wide_fast(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void dbgcmd_gl_interp(int32_t id, const char *) {
    int enabled = 0, suspended = 0, history = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
        "\"target_hz\":%.3f,\"swaps\":%llu}",
        id, enabled, suspended, history, host_hz, target_hz, (ull)swaps);
}

// Reads a rectangle of the GL copy into a temporary block and sends it as hexadecimal text. The
// block belongs to this function, so each return after the allocation has to free it first.
void dbgcmd_gl_fbo_peek(int32_t id, const char *line) {
    const int32_t x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const int32_t w = debug_clamp(json_get_int(line, "w", 8), 1, 128),
                  h = debug_clamp(json_get_int(line, "h", 1), 1, 128);
    // With both sides clamped to 128, the block is at most 128 * 128 * 2 = 32768 bytes.
    uint16_t *words = (uint16_t *)std::malloc((std::size_t)w * (std::size_t)h * 2);
    if (!words) return debug_send_error(id, "alloc failed");
    if (!gl_renderer_fbo_peek(x, y, w, h, words)) {
        std::free(words);
        return debug_send_error(id, "GL pipeline inactive or rect out of range");
    }
    // The queue state is fetched after the peek, so it describes the renderer as the peek left it.
    int dirty = 0, queued = 0, queue_box[4] = {}, backlog[5] = {};
    gl_renderer_diag(&dirty, &queued, queue_box, backlog);
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)w * (std::size_t)h * 4 + 512)) {
        std::free(words);
        return debug_send_error(id, "alloc failed");
    }
    // The fifth backlog value is printed first, ahead of the other four, so that "pack" is laid
    // out like "pending", where the queued figure precedes its box.
    debug_text_add(
        &t,
        "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
        id, x, y, w, h, dirty, queued, queue_box[0], queue_box[1], queue_box[2], queue_box[3], backlog[4], backlog[0],
        backlog[1], backlog[2], backlog[3]);
    // Each word takes exactly four digits, padded with zeros, so a client can split the string
    // without separators.
    for (int32_t i = 0; i < w * h; i++) debug_text_add(&t, "%04x", words[i]);
    debug_text_add(&t, "\"}");
    std::free(words);
    debug_text_send(&t);
}

// The renderer returns 0 when it is inactive and otherwise one more than the number of samples, so
// a return of 1 means no samples. The arrays hold eight samples: sixteen coordinates and eight
// value pairs.
void dbgcmd_gl_vram_diff(int32_t id, const char *) {
    int mismatches = 0, box[4] = {}, positions[16] = {};
    uint32_t values[8] = {};
    const int got = gl_renderer_vram_diff(&mismatches, box, positions, values);
    if (!got) return debug_send_error(id, "GL pipeline inactive");
    int dirty = 0;
    // Only the dirty flag is wanted here, so the other three outputs are passed as null.
    gl_renderer_diag(&dirty, nullptr, nullptr, nullptr);
    DebugText t;
    if (!debug_text_open(&t, 1024)) return debug_send_error(id, "oom");
    debug_text_add(
        &t, "{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[",
        id, mismatches, box[0], box[1], box[2], box[3], dirty);
    // Both pixels of a sample share one word, the GL copy in the low half and the console's in the
    // high half: 0x7FFF001F prints as "0x001F" and then "0x7FFF".
    for (int i = 0; i < got - 1; i++)
        debug_text_add(&t, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", positions[2 * i], positions[2 * i + 1],
                       values[i] & 0xFFFF, values[i] >> 16);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}
