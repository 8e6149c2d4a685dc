/*
 * Lets a test check which backend calls the GPU core makes, with which arguments and in which
 * order. The table begins as a copy of the software one; each replaced entry appends its name and
 * arguments to a shared log and then calls the software function with the same arguments. A test
 * installs the table, which empties the log, sends GPU commands, and then picks out the calls of
 * one kind to compare with a literal list. The log grows until it is cleared, so a test that cares
 * about one step clears it just before that step.
 */
#pragma once
// A backend that records the drawing calls the GPU core makes and forwards
// everything to the software backend, so VRAM stays real.
#include "gpu/processor/gpu_backend.h"

#include <ostream>
#include <string>
#include <vector>

// Arguments are widened to one type so that calls with different signatures share a vector and can
// be compared with plain braced literals. Equality needs the same name, count and order of
// arguments.
struct BackendCall {
    std::string op;
    std::vector<long long> args;
    bool operator==(const BackendCall &o) const { return op == o.op && args == o.args; }
};

// Found by GoogleTest when a comparison fails, so the message shows calls such as line(16, 0, 16,
// 16, 0) and not raw bytes.
inline std::ostream &operator<<(std::ostream &os, const BackendCall &c) {
    os << c.op << "(";
    for (size_t i = 0; i < c.args.size(); i++) os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

// Being inline, this is one log for every source file that includes the header, not a copy in
// each. Nothing locks it.
inline std::vector<BackendCall> g_backend_calls;

namespace recording_detail {
// Unsigned arguments keep their value when widened: a uint32_t of 0xFFFFFFFF is logged as
// 4294967295, not -1.
template <typename... A>
void note(const char *op, A... a) {
    g_backend_calls.push_back({op, {(long long)a...}});
}
}  // namespace recording_detail

inline const GpuBackend *recording_backend() {
    using recording_detail::note;
    // Built on the first call and kept for the life of the program, so the pointer handed to the
    // GPU core stays valid after the test that installed it.
    static GpuBackend table = [] {
        // Entries not replaced below keep the software function and leave no trace in the log. The
        // replacements must capture nothing, since the table holds plain function pointers; that
        // is why they reach the log and SW_BACKEND as globals.
        GpuBackend t = SW_BACKEND;
        t.name = "recording";
        t.set_semi_transparency = [](int e, int m) {
            note("semi", e, m);
            SW_BACKEND.set_semi_transparency(e, m);
        };
        t.set_mask_bits = [](int s, int c) {
            note("mask", s, c);
            SW_BACKEND.set_mask_bits(s, c);
        };
        t.set_texture_window = [](uint32_t v) {
            note("texwin", v);
            SW_BACKEND.set_texture_window(v);
        };
        t.set_color_modulation = [](int r, int g, int b, int raw) {
            note("mod", r, g, b, raw);
            SW_BACKEND.set_color_modulation(r, g, b, raw);
        };
        t.set_draw_area = [](int l, int tp, int r, int b) {
            note("area", l, tp, r, b);
            SW_BACKEND.set_draw_area(l, tp, r, b);
        };
        t.fill_rect = [](int x, int y, int w, int h, uint16_t c) {
            note("fill", x, y, w, h, c);
            SW_BACKEND.fill_rect(x, y, w, h, c);
        };
        t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
            note("copy", sx, sy, dx, dy, w, h);
            SW_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
        };
        // The pixel pointer is not logged, as an address cannot be compared with a literal. Pixel
        // contents are to be checked in VRAM.
        t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t *p) {
            note("transfer_in", x, y, w, h);
            SW_BACKEND.vram_transfer_in(x, y, w, h, p);
        };
        t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
            note("flat_tri", x0, y0, x1, y1, x2, y2, c);
            SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
        };
        t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                     uint16_t c2) {
            note("gouraud_tri", x0, y0, c0, x1, y1, c1, x2, y2, c2);
            SW_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
        };
        // Logged vertex by vertex as x, y, u, v, followed by the CLUT position and the page;
        // expected lists must keep that order.
        t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, uint16_t cx, uint16_t cy, uint16_t page) {
            note("tex_tri", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
            SW_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
        };
        // Here each vertex has its own 24-bit shade after u and v, making 19 logged values with
        // raw last.
        t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                             uint16_t cx, uint16_t cy, uint16_t page, int raw) {
            note("shaded_tex_tri", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
            SW_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                                     page, raw);
        };
        // Named apart from "fill" because the two obey different rules: a flat rectangle is cut by
        // the draw area, a fill is not.
        t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
            note("flat_rect", x, y, w, h, c);
            SW_BACKEND.draw_flat_rect(x, y, w, h, c);
        };
        t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
            note("tex_rect", x, y, w, h, u, v, cx, cy, page);
            SW_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
        };
        t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                         uint16_t cy, uint16_t page) {
            note("tex_rect_scaled", x, y, w, h, u0, v0, u1, v1, cx, cy, page);
            SW_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
        };
        t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) {
            note("line", x0, y0, x1, y1, c);
            SW_BACKEND.draw_line(x0, y0, x1, y1, c);
        };
        t.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
            note("shaded_line", x0, y0, c0, x1, y1, c1);
            SW_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
        };
        return t;
    }();
    return &table;
}

// Installs the recording table and forgets earlier calls.
inline void use_recording_backend() {
    // Cleared before the table goes in, so calls made through it during the installation itself
    // would stay in the log.
    g_backend_calls.clear();
    gr_set_backend_table(recording_backend());
}

// The recorded calls named op, in order.
inline std::vector<BackendCall> calls_named(const std::string &op) {
    // Returns copies, so the result outlives a later clear of the log. Order between calls of
    // different names is lost here; to check that, read g_backend_calls directly.
    std::vector<BackendCall> out;
    for (const BackendCall &c : g_backend_calls)
        if (c.op == op) out.push_back(c);
    return out;
}
