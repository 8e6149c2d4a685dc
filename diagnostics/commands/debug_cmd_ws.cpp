// The widescreen engine's and the precise-geometry knobs and dumps: each knob
// sets what the engine, the renderers or the GTE read on their own paths and
// answers with the value now in force.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/pgxp/precise_services.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/bios_hle/kernel_bless.h"

namespace {

using ull = unsigned long long;

constexpr int32_t kUnchanged = -123456789;  // keys whose every negative value is settable

// A hex text key (an optional 0x skipped); false when absent.
bool hex_key(const char *line, const char *key, std::size_t max_chars, uint32_t *out) {
    char text[48];
    // The size passed includes the terminator, hence the + 1, and is capped by the local buffer: a
    // limit of 31 characters passes 32, a limit of 39 passes 40.
    if (!json_get_str(line, key, text, max_chars + 1 < sizeof text ? max_chars + 1 : sizeof text)) return false;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = (uint32_t)std::strtoul(p, nullptr, 16);
    return true;
}

// Writes bare members with no braces and no comma at either end, so each caller can place them
// inside the object it has open.
void add_pgxp_state(DebugText *t) {
    debug_text_add(t, "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f", pgxp_enabled(), pgxp_cpu_mode(),
                   (double)pgxp_tolerance());
}

// "tolerance" as a number after its quoted key: blanks, quotes and colons are
// skipped; a digit, '-' or '.' starts it; anything else leaves it unset.
bool tolerance_key(const char *line, double *out) {
    // A plain text search, used because the value may be a fraction and json_get_int yields whole
    // numbers. The first occurrence of the quoted name in the line is the one that counts.
    const char *p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') p++;
    // Rejecting other characters keeps words such as null from being read by strtod as 0 and then
    // set. Since quotes were skipped, 0.5 and "0.5" are both accepted.
    if (!std::isdigit((unsigned char)*p) && *p != '-' && *p != '.') return false;
    *out = std::strtod(p, nullptr);
    return true;
}

// The sign alone selects the mode, so -1 and -50 both give "whole-row"; the size of a positive
// value does not affect the name.
const char *margin_mode(int32_t m) { return m < 0 ? "whole-row" : m > 0 ? "widen-cols" : "off"; }

}  // namespace

// A read-only report that combines three sets of counters: the GTE's, the texture correction's and
// PGXP's. "lookups" appears twice with different sources, the GTE's count at the top level and
// PGXP's inside "pgxp".
void dbgcmd_geom_correction(int32_t id, const char *) {
    int lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &miss_unrecorded, &miss_ambiguous);
    uint64_t attempts = 0, armed = 0, no_correction = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&attempts, &armed, &no_correction, &no_source, &no_depth);
    PGXPStats s{};
    pgxp_get_stats(&s);
    DebugText t;
    // A fixed size is enough because the answer is a set list of numbers with no array.
    if (!debug_text_open(&t, 2048)) return debug_send_error(id, "oom");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%d,"
                   "\"perspective_triangles\":%d,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
                   "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%d,\"miss_unrecorded\":%d,\"miss_ambiguous\":%d,"
                   "\"pgxp\":{",
                   id, gte_geometry_correction_enabled(), gte_geometry_correction_hits(), gpu_texture_correction_hits(),
                   (ull)attempts, (ull)armed, (ull)no_correction, (ull)no_source, (ull)no_depth, lookups,
                   miss_unrecorded, miss_ambiguous);
    // Continues inside the "pgxp" object opened just above. The next piece therefore begins with a
    // comma and ends with two braces, one for this object and one for the answer.
    add_pgxp_state(&t);
    debug_text_add(&t,
                   ",\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
                   "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,"
                   "\"produced\":%llu,\"swc2_stores\":%llu}}",
                   (ull)s.lookups, (ull)s.dataflow_hit, (ull)s.fallback_hit, (ull)s.native, (ull)s.value_mismatch,
                   (ull)s.trunc_reject, (ull)s.tolerance_reject, (ull)s.w_valid, (ull)s.produced, (ull)s.swc2_stores);
    debug_text_send(&t);
}

// Sets whichever knobs the request names and reports the state afterwards; with no keys it is a
// plain query.
void dbgcmd_pgxp(int32_t id, const char *line) {
    // The default of -1 means "leave alone", so a negative value acts like an absent key and any
    // other nonzero value switches on.
    const int32_t geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    const int32_t cpu_mode = json_get_int(line, "cpu_mode", -1);
    if (geometry >= 0) {
        // Geometry is set before texture, and the texture call is made even when only "geometry"
        // was sent. {"geometry":1} re-applies the current texture setting, while
        // {"geometry":1,"texture":0} changes both.
        gte_geometry_correction_set(geometry != 0);  // zeroes the geometry-correction counters
        // Setting texture correction again makes the GPU re-decide whether tracking stays on.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        // With texture alone the geometry setter is not called, so its counters keep running.
        gpu_texture_correction_set(texture != 0);
    }
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    double tolerance;
    if (tolerance_key(line, &tolerance)) pgxp_set_tolerance((float)tolerance);
    DebugText t;
    // The knobs are already changed at this point, so an "oom" reply does not mean that the
    // request had no effect.
    if (!debug_text_open(&t, 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,", id);
    add_pgxp_state(&t);
    debug_text_add(&t, ",\"suppress\":%u,\"active\":%d}", pgxp_test_suppress_depth(), g_pgxp_active);
    debug_text_send(&t);
}

void dbgcmd_ws_aspect_cone_site(int32_t id, const char *line) {
    uint32_t address;
    if (!hex_key(line, "address", 31, &address)) return debug_send_error(id, "missing address");
    WsAspectConeSiteDebug d{};
    // The mask drops the top three address bits, so 0x80012340, 0xA0012340 and 0x00012340 all name
    // the same site. A site that is not configured gets an error and not a row of zeros.
    if (!gpu_ws_get_aspect_cone_site_debug(address & 0x1FFFFFFFu, &d))
        return debug_send_error(id, "aspect-cone site not configured");
    // The counters are named by position alone, so this list has to follow the order in which the
    // engine fills d.counters.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":" DBG_HEX8
                          ",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, d.addr, (ull)d.counters[0], (ull)d.counters[1], (ull)d.counters[2], (ull)d.counters[3],
                          (ull)d.counters[4], (ull)d.counters[5], (ull)d.counters[6], (ull)d.counters[7]);
}

void dbgcmd_ws_margin(int32_t id, const char *line) {
    // The default is -2 because -1 is a real value here, the one that clears the override.
    const int32_t value = json_get_int(line, "value", -2);
    if (value < -1) return debug_send_error(id, "missing value (>=0 to force, -1 to clear)");
    // Applied before the state is read, so the margins in the answer are fetched after the change.
    // "override" repeats the request; the other numbers come from the engine.
    gpu_ws_set_margin_override(value);
    GpuWsDebug s{};
    gpu_ws_get_debug(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
        s.x_margin, s.activation_margin, s.engaged);
}

void dbgcmd_ws_hud_mode(int32_t id, const char *line) {
    // Any positive number counts as on, and the answer reports it as 1. There is no query form,
    // since a missing key is an error.
    const int32_t tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) return debug_send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects != 0 ? 1 : 0);
}

// Read-only. The answer renames three counters: rows is sent as "entries", blessed as "clean" and
// cursed as "mismatch".
void dbgcmd_kernel_bless(int32_t id, const char *) {
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
        "\"verifies\":%llu,\"invalidations\":%llu}",
        id, (ull)s.rows, (ull)s.blessed, (ull)s.cursed, (ull)s.native_hits, (ull)s.verifies, (ull)s.invalidations);
}

void dbgcmd_ws_aspect(int32_t id, const char *line) {
    const int32_t num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    // Absent keys default to -1 and fail the same test as zero or negative numbers, so both halves
    // of the ratio must be sent together.
    if (num <= 0 || den <= 0) return debug_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// The engine writes a JSON object's members; the answer wraps them.
void send_members(int32_t id, std::size_t size, int (*members)(char *, std::size_t)) {
    // Shared by the two commands below. The writer puts its members straight into the text buffer
    // behind the prefix, which avoids a second large buffer but means the length has to be
    // maintained by hand.
    DebugText t;
    // The prefix is at most 28 characters even with the longest id, so the 64 extra bytes cover it
    // and the closing brace while the writer keeps its full `size`.
    if (!debug_text_open(&t, size + 64)) return debug_send_error(id, "oom");
    const int n = std::snprintf(t.buf, t.cap, "{\"id\":%d,\"ok\":true,", id);
    const int body = members(t.buf + n, size);
    // Only the sign of the writer's result is used; the length comes from strlen, so the writer
    // must leave its text terminated.
    t.len = (std::size_t)n + (body > 0 ? std::strlen(t.buf + n) : 0);
    // The prefix ends in a comma meant for the first member. Dropping it turns the answer into
    // {"id":7,"ok":true} instead of invalid JSON.
    if (body <= 0 && t.len && t.buf[t.len - 1] == ',') t.len--;  // no members
    // Terminates the text at the length just set, before the closing brace is appended there.
    t.buf[t.len] = 0;
    debug_text_add(&t, "}");
    debug_text_send(&t);
}

void dbgcmd_ws_backdrop_ring(int32_t id, const char *) { send_members(id, 65536, psx_ws_backdrop_ring_json); }
// Allows eight times as much text as the backdrop ring: 512 KiB against 64 KiB.
void dbgcmd_ws_ui_groups(int32_t id, const char *) { send_members(id, 524288, psx_ws_ui_groups_json); }

void dbgcmd_ws_backdrop_margin(int32_t id, const char *line) {
    // Negative margins select the "whole-row" mode, so -1 cannot stand for an absent key here.
    // Without "m" the command only reports the current margin.
    const int32_t m = json_get_int(line, "m", kUnchanged);
    if (m != kUnchanged) g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          margin_mode(g_ws_bd_margin));
}

void dbgcmd_ws_far_threshold(int32_t id, const char *line) {
    const int32_t threshold = json_get_int(line, "t", kUnchanged);
    // Only a request with "t" changes the threshold, but a plain query still restarts the
    // statistics read below.
    if (threshold != kUnchanged) gte_ws_set_far_threshold(threshold);
    int min = 0, max = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&min, &max, &n, &far);  // reading restarts them
    // Each answer covers the time since the previous one. With no samples the minimum is sent as
    // 0, because there was nothing to take it from.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}", id,
        gte_ws_get_far_threshold(), n ? min : 0, max, n, far);
}

void dbgcmd_ws_dome(int32_t id, const char *line) {
    // Absent keys are filled in and applied, unlike in most commands here: a request with no keys
    // switches the expansion on at 16/9. There is no form that only reads the state.
    gte_ws_set_dome_expand(json_get_int(line, "on", 1), json_get_int(line, "num", 16), json_get_int(line, "den", 9));
    int on = 0, num = 0, den = 0;
    gte_ws_get_dome_expand(&on, &num, &den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void dbgcmd_ws_dome_probe(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // "thr" takes effect only together with "on", and a zero or negative one is passed as -1.
    // Without "on" the command just dumps what has been gathered.
    if (on >= 0) gte_dome_probe(on, thr > 0 ? thr : -1);
    int ra[48], count[48], max_sz[48];
    const int n = gte_dome_probe_dump(ra, count, max_sz, 48);
    int order[48];
    // Sorts indexes rather than the three arrays, so each function's values stay together. Counts
    // 5, 9, 9 give the order 1, 2, 0: highest first, with equal counts left in the order they were
    // dumped.
    for (int i = 0; i < n; i++) {  // insertion sort: past strictly smaller counts only
        int at = i;
        while (at > 0 && count[order[at - 1]] < count[i]) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = i;
    }
    DebugText t;
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // An entry may start while at least 81 of the 4096 bytes remain. The list can therefore end
    // early, and "n" in the header still gives the full number of functions.
    for (int i = 0; i < n && t.len <= 4015; i++)
        debug_text_add(&t, "%s{\"ra\":" DBG_HEX8 ",\"n\":%d,\"max_sz\":%d}", i ? "," : "", (uint32_t)ra[order[i]],
                       count[order[i]], max_sz[order[i]]);
    // Resets the failure mark so that an entry that did not fit does not affect the closing
    // brackets.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Has two forms: "action" on or off switches the recording, and otherwise "start" and "end" select
// a range to write out as CSV.
void dbgcmd_ws_census(int32_t id, const char *line) {
    char action[16];
    // Any other action text falls through to the dump form and is then judged by its start and
    // end.
    if (json_get_str(line, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        const int on = gpu_ws_census_set(std::strcmp(action, "on") == 0);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                     (ull)gpu_ws_census_seq());
    }
    const int32_t start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_send_error(id, "missing start/end (or action on|off)");
    char out[256] = "psx_census.csv";
    // The result is ignored because the buffer already holds a default name for requests without
    // "out".
    json_get_str(line, "out", out, sizeof out);
    std::string csv, path, why;
    // A census never switched on writes no file.
    const int64_t rows = gpu_ws_census_csv((uint32_t)start, (uint32_t)end, &csv);
    // Zero rows still write a file; only a negative result skips it. In that case path stays
    // empty, and the answer is still ok, with rows 0 and an empty path.
    if (rows >= 0 && !debug_write_output(out, DebugOutputFolder::Working, csv, &path, &why))
        return debug_send_error(id, "census dump: cannot open file");
    // The path goes into a JSON string, where a backslash or a quote would otherwise break the
    // answer. It is the path reported by the write, not the name that was requested.
    char escaped[kJsonEscapeSize];
    json_escape_string(escaped, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id,
                          (long long)(rows > 0 ? rows : 0), escaped, (ull)gpu_ws_census_seq());
}

void dbgcmd_ws_backdrop_stretch(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const int32_t thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    // The four knobs are independent, and a negative or absent one keeps its value. There is no
    // upper limit here.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    GlWideDiag d{};
    // The knobs set above show up in these numbers only after another frame has been presented, so
    // a second request is needed to see their effect.
    gl_renderer_wide_diag(&d);  // the snapshot of the last present
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%llu,"
        "\"prims\":%llu,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
        "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, (ull)d.stretched,
        (ull)d.prims, d.present, d.base, d.width, d.margin, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
        g_bdg_src_hi);
}

// Sets up a debug stretch limited by an address range and a clut value, and reports how much was
// matched.
void dbgcmd_ws_dbg_stretch(int32_t id, const char *line) {
    const int32_t mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    if (mode >= 0) {
        // Any mode from 0 up also switches the backdrop stretch on and sets its phase mode to 1.
        // Sending mode 0 therefore does not undo this; dbgcmd_ws_backdrop_stretch can set both
        // back.
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    uint32_t v;
    // Both bounds lose their top three address bits, so they can be given with or without a
    // segment prefix: "80012340" is stored as 00012340.
    if (hex_key(line, "lo", 39, &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_key(line, "hi", 39, &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    // Keeps the low 16 bits, so "17f80" is stored as 7f80.
    if (hex_key(line, "clut", 39, &v)) g_dbg_clut = (uint16_t)v;
    GlWideDiag d{};
    gl_renderer_wide_diag(&d);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
        "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%llu}",
        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
        g_dbg_match_tagged, (ull)d.stretched);
}

// Switches or queries the fix and can run its validation in the same request.
void dbgcmd_qvx6_freshfix(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1);
    if (on >= 0) gpu_ws_qvx6_set_freshfix(on);
    int total = 0, bad = -1;
    // Runs after the switch above, so a request with both keys validates under the new setting.
    // Without "validate" the answer shows a total of 0 and bad -1, which means that no check was
    // made.
    if (json_get_int(line, "validate", 0) > 0) total = gpu_ws_qvx6_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
        "\"validate_bad\":%d}",
        id, gpu_ws_qvx6_freshfix_get(), gpu_ws_qvx6_refill_cols(), total, bad);
}
