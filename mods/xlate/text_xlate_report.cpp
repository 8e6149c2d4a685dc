// The translator's report for the debug server: counters, VRAM patches, glyph
// labels and the captured strings, as JSON cut to the caller's buffer.
#include <cstring>

#include <fmt/format.h>

#include "mods/packages/mod_files.h"
#include "mods/xlate/text_xlate.h"
#include "mods/xlate/text_xlate_state.h"

using namespace xlate;

namespace {

// Appends to the caller's buffer, cutting at its end; the text stays NUL-terminated.
struct ReportOut {
    char *buf;
    int32_t size;
    // Characters written so far, without the terminator; it stays at or below size - 1, so buf[n]
    // is always inside the buffer.
    int32_t n = 0;

    void put(const std::string &s) {
        // One byte is held back for the terminator: with size 16 and n 10, at most 5 more
        // characters go in.
        const int32_t room = size - 1 - n;
        const int32_t len = (int32_t)std::min<size_t>(s.size(), (size_t)(room > 0 ? room : 0));
        memcpy(buf + n, s.data(), (size_t)len);
        n += len;
        buf[n] = 0;
    }
    template <typename... Args>
    void put(fmt::format_string<Args...> format, Args &&...args) {
        put(fmt::format(format, std::forward<Args>(args)...));
    }
    // Whether fewer than size - reserve characters have been written.
    bool room_for(int32_t reserve) const { return (int64_t)n < (int64_t)size - reserve; }
};

const char *json_bool(bool b) { return b ? "true" : "false"; }

// Texts as JSON strings (the TOML basic string's escapes are JSON's too).
std::string json_string(const std::string &s) { return PSXTovrelV4::quote_toml(s); }

// Reads the shared lists without locking, so the caller must hold g_mtx, as text_xlate_debug_json
// does. The same goes for the other report functions.
void report_stats(ReportOut &o) {
    size_t glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel &l : g_glyph_labels) glyph_patched += l.patched;
    for (const MsgInplace &m : g_msg_inplace) msg_patched += m.patched;
    for (const VramPatch &p : g_vram_patches) vram_applied += p.applied;
    o.put(
        "{{\"lang\":{},\"apply\":{},\"capture\":{},\"table_entries\":{},\"distinct_captured\":{},\"calls\":{},"
        "\"hits\":{},",
        json_string(g_lang), json_bool(g_apply_armed), json_bool(g_capture_on), g_table.size(), g_inv.size(),
        g_calls.load(), g_hits.load());
    o.put(
        "\"glyph_labels\":{},\"glyph_patched\":{},\"glyph_pending\":{},\"vram_patches\":{},\"vram_applied\":{},"
        "\"msg_inplace\":{},\"msg_inplace_patched\":{},\"msg_inplace_pending\":{}}}",
        g_glyph_labels.size(), glyph_patched, g_glyph_pending, g_vram_patches.size(), vram_applied,
        g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
}

void report_vpatch(ReportOut &o) {
    // Not a pure query: while translation is armed, asking for this report also runs the patch
    // routine, and its result is what gets reported.
    const int32_t now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    o.put("{{\"applied_now\":{},\"patches\":[", now);
    bool first = true;
    for (const VramPatch &p : g_vram_patches) {
        // Checked before an entry begins, so the list ends between entries and keeps room for its
        // closing brackets. With size 1000, no new entry starts once n reaches 841.
        if (!o.room_for(159)) break;
        o.put("{}{{\"x\":{},\"y\":{},\"w\":{},\"h\":{},\"applied\":{}}}", first ? "" : ",", p.x, p.y, p.w, p.h,
              p.applied);
        first = false;
    }
    o.put("]}");
}

void report_glyph(ReportOut &o) {
    o.put("[");
    bool first = true;
    for (const GlyphLabel &l : g_glyph_labels) {
        if (!o.room_for(255)) break;
        o.put("{}{{\"addr\":\"{:08x}\",\"width\":{},\"patched\":{},\"en\":{}}}", first ? "" : ",", l.addr, l.width,
              json_bool(l.patched), json_string(l.text));
        first = false;
    }
    o.put("]");
}

void report_captures(ReportOut &o, bool todo_only) {
    o.put("[");
    bool first = true;
    for (const auto &[key, r] : g_inv) {
        if (todo_only && r.xl) continue;
        if (!o.room_for(511)) break;
        o.put(
            "{}{{\"hash\":\"{:016x}\",\"addr\":\"{:08x}\",\"pc\":\"{:08x}\",\"ra\":\"{:08x}\",\"len\":{},\"count\":{},"
            "\"term\":\"{}\",\"xl\":{},\"hex\":\"",
            first ? "" : ",", key, r.addr, r.pc, r.ra, r.length, r.count, r.term == Term::ffff ? "ffff" : "nul",
            json_bool(r.xl));
        // "len" is the full length, but only the first `stored` bytes were kept, so the hex may be
        // shorter. Stopping when room runs low still leaves space for the quote and brace that
        // close the entry.
        for (uint32_t i = 0; i < r.stored && o.room_for(4); ++i) o.put("{:02x}", r.bytes[i]);
        o.put("\"}");
        first = false;
    }
    o.put("]");
}

}  // namespace

int32_t text_xlate_debug_json(const char *command, char *out, int32_t size) {
    // ReportOut needs a real buffer with at least one byte for the terminator, so anything less
    // returns before it is touched.
    if (!out || size <= 0) return 0;
    const std::string cmd = command ? command : "stats";
    // Held for the whole report. std::mutex is not recursive, so nothing called from here may lock
    // g_mtx again; the in-place passes do, and would deadlock.
    std::lock_guard<std::mutex> lock(g_mtx);
    ReportOut o{out, size};
    out[0] = 0;
    if (cmd == "reload") {
        load_tables_locked();
        o.put("{{\"reloaded\":true,\"entries\":{}}}", g_table.size());
    } else if (cmd == "stats") {
        report_stats(o);
    } else if (cmd == "vpatch") {
        report_vpatch(o);
    } else if (cmd == "glyph") {
        report_glyph(o);
    } else {
        report_captures(o, cmd == "todo");
    }
    // Counts what was really written, after any cut, unlike snprintf, which returns the length the
    // full text would have had.
    return o.n;
}
