// GP0 drawing primitives: polygons, lines and rectangles to backend calls.
#include "gpu/processor/gpu_primitives.h"

#include "gpu/pgxp/precise_services.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/processor/gpu_worker.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_gpu_services.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Change it through gpu_texture_correction_set, because vertex tracking is switched on or off from
// the same value.
int s_texture_correction_enabled;
// Each call of prepare_texture_triangle adds one to the total and one to exactly one of the other
// four, so those sum to the total. Quads drawn as sprites are not counted.
uint64_t s_tc_total, s_tc_used, s_tc_disabled, s_tc_no_source, s_tc_missing;

// One decoded vertex: position as sent and as drawn, texture coordinates,
// 24-bit colour and the index of its vertex word in the command.
struct PrimVertex {
    // Kept unmoved for the size test and for the precise lookup, which needs the position the
    // command really held.
    int sx, sy;  // as decoded
    int x, y;    // after widescreen moves and the draw offset
    int u, v;
    uint32_t rgb;
    int word;
};

const uint32_t *cmd() { return g_gpu.gp0_cmd_buf; }
bool semi_bit() { return (cmd()[0] >> 25) & 1; }
bool raw_bit() { return (cmd()[0] >> 24) & 1; }

// The blend mode comes from the draw mode, so for textured polygons this must run after
// decode_polygon has stored the new page.
void set_semi() { gr_set_semi_transparency(semi_bit(), g_gpu.semi_transparency); }
void set_modulation() {
    uint32_t w = cmd()[0];
    gr_set_color_modulation(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, raw_bit());
}

// Textured polygons take their page's bits into the draw mode, even when dropped.
void apply_polygon_page(uint16_t page) {
    // For example, page 0x135 unpacks to x 5, y 1, blend mode 1 and colour mode 2.
    g_gpu.texpage_x = page & 15;
    g_gpu.texpage_y = (page >> 4) & 1;
    g_gpu.semi_transparency = (page >> 5) & 3;
    g_gpu.texpage_colors = (page >> 7) & 3;
}

// Rectangle commands carry no page, so the current draw mode is packed back into the layout that
// apply_polygon_page takes apart.
uint16_t rect_page() {
    const GpuRegs &g = g_gpu;
    return (uint16_t)(g.texpage_x | g.texpage_y << 4 | g.semi_transparency << 5 | g.texpage_colors << 7);
}

// The palette position is the upper half of a texture word, with x in units of 16: 0x00420000
// gives x 32, y 1.
uint16_t clut_x(uint32_t uv_word) { return (uint16_t)(((uv_word >> 16) & 0x3F) * 16); }
uint16_t clut_y(uint32_t uv_word) { return (uint16_t)((uv_word >> 22) & 0x1FF); }

// Decodes polygon vertices: stride = 1 + textured + shaded words per vertex.
int decode_polygon(uint32_t opcode, PrimVertex *v) {
    bool textured = opcode & 0x04, shaded = opcode & 0x10;
    int n = (opcode & 0x08) ? 4 : 3;
    int stride = 1 + textured + shaded;
    for (int k = 0; k < n; k++) {
        PrimVertex &p = v[k];
        // With texture and shading the stride is 3, so the vertex words are 1, 4, 7 and 10, each
        // with its colour just before it and its texture word just after.
        p.word = 1 + k * stride;
        uint32_t w = cmd()[p.word];
        p.sx = p.x = gpu_sext11(w);
        p.sy = p.y = gpu_sext11(w >> 16);
        uint32_t uv = textured ? cmd()[p.word + 1] : 0;
        p.u = uv & 0xFF;
        p.v = (uv >> 8) & 0xFF;
        // The first vertex and all vertices of unshaded polygons take the colour in word 0; the
        // mask removes the opcode byte.
        p.rgb = (shaded && k > 0 ? cmd()[p.word - 1] : cmd()[0]) & 0xFFFFFF;
    }
    // The page is in the upper half of the second vertex's texture word. It is applied here,
    // before the callers reach any test that drops the polygon.
    if (textured) apply_polygon_page((uint16_t)((cmd()[v[1].word + 1] >> 16) & 0x1FF));
    return n;
}

// Works on the decoded positions, so widescreen moves cannot change which triangles are dropped.
// Extents of 1023 by 511 are still drawn; 1024 or 512 is too large.
bool oversized(const PrimVertex &a, const PrimVertex &b, const PrimVertex &c) {
    int x0 = std::min({a.sx, b.sx, c.sx}), x1 = std::max({a.sx, b.sx, c.sx});
    int y0 = std::min({a.sy, b.sy, c.sy}), y1 = std::max({a.sy, b.sy, c.sy});
    return x1 - x0 > 1023 || y1 - y0 > 511;
}

int display_width_or_320() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? info.width : 320;
}

// Drawing-area X bounds, widened in native-wide mode for the draw buffer that
// the wide surface extends.
void draw_area_host_x_bounds(bool quad, int *left, int *right) {
    *left = g_gpu.draw_area_left;
    *right = g_gpu.draw_area_right;
    if (ws_mode != 2 || gpu_ws_present_native_43()) return;
    int target = 0;
    bool known = ws_local_viewport_draw_target(&target) || ws_display_viewport_draw_target(&target);
    // Tried only when neither viewport query recognised the target: the buffer also counts as
    // known when its left edge equals one of the first four bases.
    for (int i = 0; i < ws_fb_n && i < 4 && !known; i++) known = ws_fb_base[i] == *left;
    int n = known ? ws_nw_offset() : 0;
    if (n <= 0) return;
    int w;
    // Quads are measured against ws_disp_w; other primitives use the current display width, halved
    // while a local viewport layout is active.
    if (quad) {
        w = ws_disp_w();
    } else if (ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) {
        w = display_width_or_320() / 2;
    } else {
        w = display_width_or_320();
    }
    // Saved because the right bound is also computed from the old left edge. With bounds 0 to 319,
    // n 53 and w 320, the result is -53 to 372.
    int l = *left;
    *left = std::min(l, l - n);
    *right = std::max(*right, l + n + w - 1);
}

// The area bounds are inclusive and apply to offset positions, so call this after add_offset. It
// rejects only a box wholly past one edge; partly covered primitives go on to the backend.
bool draw_area_out_bbox(const PrimVertex *v, int n, bool quad) {
    int left, right;
    draw_area_host_x_bounds(quad, &left, &right);
    int x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (int k = 1; k < n; k++) {
        x0 = std::min(x0, v[k].x);
        x1 = std::max(x1, v[k].x);
        y0 = std::min(y0, v[k].y);
        y1 = std::max(y1, v[k].y);
    }
    return x0 > right || x1 < left || y1 < g_gpu.draw_area_top || y0 > g_gpu.draw_area_bottom;
}

// Native-wide HUD shift over the primitive's X range (callers skip it while an
// anchor is tagged).
void ws_nw_hud_shift_vertices(PrimVertex *v, int n) {
    // One shift is worked out from the whole X range and given to every vertex, so the primitive
    // moves without changing shape.
    int x0 = v[0].x, x1 = v[0].x;
    for (int k = 1; k < n; k++) {
        x0 = std::min(x0, v[k].x);
        x1 = std::max(x1, v[k].x);
    }
    int shift = ws_nw_hud_shift(x0, x1 - x0);
    for (int k = 0; k < n; k++) v[k].x += shift;
}

// Comes after the widescreen moves, which work on positions without the offset, and before the
// area test.
void add_offset(PrimVertex *v, int n) {
    for (int k = 0; k < n; k++) {
        v[k].x += g_gpu.draw_offset_x;
        v[k].y += g_gpu.draw_offset_y;
    }
}

// Gives all ones when the command has no source address. Otherwise word 4 of a command at 0x1000
// lies at 0x1010.
uint32_t word_address(int word) {
    int32_t src = g_gpu.gp0_cmd_source_addr;
    return src == -1 ? 0xFFFFFFFFu : (uint32_t)src + 4u * (uint32_t)word;
}

void prepare_precise_triangle(const PrimVertex &a, const PrimVertex &b, const PrimVertex &c) {
    // Untextured triangles never reach prepare_texture_triangle, so the perspective state is
    // switched off here for them.
    gr_set_perspective_triangle(0, 0, 0, 0);
    const PrimVertex *v[3] = {&a, &b, &c};
    int32_t px[3], py[3];
    bool any = false;
    if (gte_geometry_correction_enabled()) {
        for (int k = 0; k < 3; k++) {
            uint16_t z;
            // One precise vertex is enough to make the whole triangle precise; the lookup still
            // runs for all three.
            any |= pgxp_get_precise_vertex(word_address(v[k]->word), cmd()[v[k]->word], v[k]->sx, v[k]->sy, &px[k],
                                           &py[k], &z) != 0;
            // Follow the integer vertex wherever it was moved since decoding.
            px[k] += (int32_t)((uint32_t)(v[k]->x - v[k]->sx) << 16);
            // Whole-pixel moves are added in 16.16 form, so 8 pixels down adds 0x80000. Shifting
            // as unsigned keeps negative moves well defined.
            py[k] += (int32_t)((uint32_t)(v[k]->y - v[k]->sy) << 16);
        }
    }
    if (any) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

void prepare_texture_triangle(const PrimVertex &a, const PrimVertex &b, const PrimVertex &c) {
    // Switched off first, so that each early return below leaves this triangle without perspective
    // correction.
    gr_set_perspective_triangle(0, 0, 0, 0);
    s_tc_total++;
    if (!s_texture_correction_enabled) {
        s_tc_disabled++;
        return;
    }
    if (g_gpu.gp0_cmd_source_addr == -1) {
        s_tc_no_source++;
        return;
    }
    const PrimVertex *v[3] = {&a, &b, &c};
    float q[3];
    for (int k = 0; k < 3; k++) {
        int32_t x, y;
        uint16_t z = 0;
        // Reduces the address to a word-aligned offset within 2 MB, so that mirrored addresses
        // meet: 0x80012344 becomes 0x012344.
        uint32_t addr = word_address(v[k]->word) & 0x1FFFFC;
        // All three vertices need a stored depth; a single miss drops the correction for the
        // triangle. A zero depth counts as a miss because it is divided by below.
        if (!gte_precision_load_word(addr, cmd()[v[k]->word], &x, &y, &z) || z == 0) {
            s_tc_missing++;
            return;
        }
        q[k] = 1.0f / (float)z;
    }
    // Dividing by the largest reciprocal gives the nearest vertex a weight of 1: depths 1000, 2000
    // and 4000 become 1, 0.5 and 0.25.
    float m = std::max({q[0], q[1], q[2]});
    if (m > 0) {
        gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
        s_tc_used++;
    } else {
        s_tc_missing++;
    }
}

uint16_t c15(uint32_t rgb) { return gpu_color15(rgb); }

// Draws one triangle of a polygon command (vertices in the order given).
void draw_triangle(uint32_t opcode, const PrimVertex &a, const PrimVertex &b, const PrimVertex &c, uint32_t clut_word,
                   uint16_t page) {
    bool textured = opcode & 0x04, shaded = opcode & 0x10;
    // Must precede prepare_texture_triangle, because it clears the perspective state which that
    // call may set.
    prepare_precise_triangle(a, b, c);
    if (textured) prepare_texture_triangle(a, b, c);
    if (textured && shaded) {
        gr_draw_shaded_textured_triangle(a.x, a.y, a.u, a.v, a.rgb, b.x, b.y, b.u, b.v, b.rgb, c.x, c.y, c.u, c.v,
                                         c.rgb, clut_x(clut_word), clut_y(clut_word), page, raw_bit());
    } else if (textured) {
        // No colour is passed here: the modulation set by polygon_state applies, whereas the
        // shaded form above sends its own 24-bit colour for each vertex.
        gr_draw_textured_triangle(a.x, a.y, a.u, a.v, b.x, b.y, b.u, b.v, c.x, c.y, c.u, c.v, clut_x(clut_word),
                                  clut_y(clut_word), page);
    } else if (shaded) {
        gr_draw_gouraud_triangle(a.x, a.y, c15(a.rgb), b.x, b.y, c15(b.rgb), c.x, c.y, c15(c.rgb));
    } else {
        gr_draw_flat_triangle(a.x, a.y, b.x, b.y, c.x, c.y, c15(cmd()[0]));
    }
}

void polygon_state(uint32_t opcode) {
    if ((opcode & 0x14) == 0x04) set_modulation();  // textured, not shaded
    set_semi();
}

// The size and area tests come before polygon_state, so a dropped triangle sends nothing to the
// backend, though its page has already been stored.
void exec_triangle(uint32_t opcode) {
    PrimVertex v[3];
    decode_polygon(opcode, v);
    if (oversized(v[0], v[1], v[2])) return;
    if (ws_anchor_addr == 0) ws_nw_hud_shift_vertices(v, 3);
    add_offset(v, 3);
    if (draw_area_out_bbox(v, 3, false)) return;
    polygon_state(opcode);
    uint32_t clut_word = (opcode & 0x04) ? cmd()[v[0].word + 1] : 0;
    uint16_t page = (opcode & 0x04) ? (uint16_t)((cmd()[v[1].word + 1] >> 16) & 0x1FF) : 0;
    draw_triangle(opcode, v[0], v[1], v[2], clut_word, page);
}

int display_height_or_240() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

// A flat quad covering the whole display is drawn as one rectangle.
bool full_display_flat_quad(const PrimVertex *v) {
    // Requires the vertex order top left, top right, bottom left, bottom right, and compares
    // decoded positions. On false nothing has been drawn or changed, so the caller can carry on
    // with the same vertices.
    if (!(v[2].sx == v[0].sx && v[3].sx == v[1].sx && v[1].sy == v[0].sy && v[3].sy == v[2].sy && v[0].sx < v[1].sx &&
          v[0].sx <= 0 && v[0].sy < v[2].sy && v[0].sy <= 0 && v[1].sx >= ws_disp_w() &&
          v[2].sy >= display_height_or_240()))
        return false;
    int x = v[0].sx, w = v[1].sx - v[0].sx;
    if (ws_mode == 2 && !gpu_ws_present_native_43()) {
        int n = ws_nw_offset();
        // Widens by the same amount on both sides: x 0, width 320 and n 53 become x -53, width
        // 426.
        x -= n;
        w += 2 * n;
    }
    set_semi();
    gr_draw_flat_rect(x + g_gpu.draw_offset_x, v[0].sy + g_gpu.draw_offset_y, w, v[2].sy - v[0].sy, c15(cmd()[0]));
    return true;
}

// Anchored widescreen scaling, rounded half away from zero.
int anchor_scale(int x, int anchor) {
    int64_t d = (int64_t)ws_xnum * (x - anchor);
    // Integer division truncates toward zero, so half the divisor is added with the sign of the
    // distance. At a ratio of 3/4, distances of 10 and -10 scale to 8 and -8.
    int64_t half = ws_xden / 2;
    return anchor + (int)((d + (d < 0 ? -half : half)) / ws_xden);
}

void quad_widescreen(uint32_t opcode, PrimVertex *v) {
    int xs[4], ys[4];
    for (int k = 0; k < 4; k++) {
        xs[k] = v[k].x;
        ys[k] = v[k].y;
    }
    // Drops the semi-transparency and raw-texture bits, so 0x2C to 0x2F are treated alike.
    int base = opcode & 0xFC;
    if (base == 0x2C) {
        int anchor;
        if (ws_tagged_anchor(&anchor))
            for (int &x : xs) x = anchor_scale(x, anchor);
        ws_auto_ui_transform_quad(xs, ys);
    }
    // Follows the anchor and UI steps for 0x2C, so the stretch sees positions they may already
    // have changed.
    if (base == 0x28 || base == 0x2C || base == 0x38) ws_nw_backdrop_stretch_quad(xs, ys);
    if (base == 0x3C) ws_auto_ui_transform_quad(xs, ys);
    for (int k = 0; k < 4; k++) {
        v[k].x = xs[k];
        v[k].y = ys[k];
    }
    // Runs after the write-back because it measures the range from v itself.
    if (ws_anchor_addr == 0) ws_nw_hud_shift_vertices(v, 4);
}

// The screen-aligned textured quad drawn as a sprite.
bool textured_sprite(const PrimVertex *v, uint32_t clut_word, uint16_t page) {
    // Besides the upright rectangle, u must change only with x and v only with y; a quad whose
    // texture is rotated stays as triangles.
    if (!(v[0].y == v[1].y && v[2].y == v[3].y && v[0].x == v[2].x && v[1].x == v[3].x && v[0].u == v[2].u &&
          v[1].u == v[3].u && v[0].v == v[1].v && v[2].v == v[3].v))
        return false;
    int w = std::abs(v[1].x - v[0].x), h = std::abs(v[2].y - v[0].y);
    if (w == 0 || h == 0) return false;
    // Pairs the texture coordinates with the left and right screen edges, whichever vertex comes
    // first. A mirrored quad therefore ends with ue below us.
    int us = v[0].x < v[1].x ? v[0].u : v[1].u, ue = v[0].x < v[1].x ? v[1].u : v[0].u;
    int vs = v[0].y < v[2].y ? v[0].v : v[2].v, ve = v[0].y < v[2].y ? v[2].v : v[0].v;
    int x = std::min(v[0].x, v[1].x), y = std::min(v[0].y, v[2].y);
    // Only an unmirrored one-to-one mapping qualifies: u 0 to 16 across 16 pixels does, while u 16
    // to 0 gives -16 and takes the scaled call.
    if (ue - us == w && ve - vs == h) {
        gr_draw_textured_rect(x, y, w, h, us, vs, clut_x(clut_word), clut_y(clut_word), page);
    } else {
        gr_draw_textured_rect_scaled(x, y, w, h, us, vs, ue, ve, clut_x(clut_word), clut_y(clut_word), page);
    }
    return true;
}

// Shared body of the four quad commands; the opcode's bits choose texturing,
// shading, semi-transparency and raw texture.
void exec_quad(uint32_t opcode) {
    PrimVertex v[4];
    decode_polygon(opcode, v);
    // The two halves share the edge between vertices 1 and 2 and are judged separately, so one can
    // still be drawn when the other is too large.
    bool skip_a = oversized(v[0], v[1], v[2]), skip_b = oversized(v[1], v[2], v[3]);
    if (skip_a && skip_b) return;
    bool textured = opcode & 0x04, shaded = opcode & 0x10;
    // Must come before quad_widescreen and add_offset, since this path does its own widening and
    // adds the offset itself.
    if (!textured && !shaded && full_display_flat_quad(v)) return;
    quad_widescreen(opcode, v);
    add_offset(v, 4);
    if (draw_area_out_bbox(v, 4, true)) return;
    polygon_state(opcode);
    // The capture gets final positions, after the widescreen moves and the draw offset.
    if (shaded && !textured) {
        const int32_t xs[4] = {v[0].x, v[1].x, v[2].x, v[3].x}, ys[4] = {v[0].y, v[1].y, v[2].y, v[3].y};
        const uint32_t rgb[4] = {v[0].rgb, v[1].rgb, v[2].rgb, v[3].rgb};
        gp0_capture_shaded_quad(xs, ys, rgb);
    }
    uint32_t clut_word = textured ? cmd()[v[0].word + 1] : 0;
    uint16_t page = textured ? (uint16_t)((cmd()[v[1].word + 1] >> 16) & 0x1FF) : 0;
    if (!textured && !shaded && semi_bit()) {
        const int xs[4] = {v[0].x, v[1].x, v[2].x, v[3].x}, ys[4] = {v[0].y, v[1].y, v[2].y, v[3].y};
        int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
        int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
        // A single rectangle has no shared diagonal on which blended pixels could be covered
        // twice. Quads with an empty box fall through to the triangles.
        if (ws_axis_aligned_quad(xs, ys) && x1 > x0 && y1 > y0) {
            gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, c15(cmd()[0]));
            return;
        }
    }
    if (textured && !shaded && textured_sprite(v, clut_word, page)) return;
    if (!skip_a) draw_triangle(opcode, v[0], v[1], v[2], clut_word, page);
    // The order 2, 1, 3 gives this half the same winding as 0, 1, 2; with 1, 2, 3 it would be
    // reversed.
    if (!skip_b) draw_triangle(opcode, v[2], v[1], v[3], clut_word, page);
}

void exec_line(uint32_t opcode) {
    bool shaded = opcode & 0x10;
    PrimVertex v[2];
    for (int k = 0; k < 2; k++) {
        // Shaded lines alternate colour and position, with positions in words 1 and 3 and colours
        // in 0 and 2. Plain lines have positions in words 1 and 2.
        v[k].word = shaded ? 1 + 2 * k : 1 + k;
        uint32_t w = cmd()[v[k].word];
        v[k].sx = v[k].x = gpu_sext11(w);
        v[k].sy = v[k].y = gpu_sext11(w >> 16);
        v[k].rgb = cmd()[shaded ? 2 * k : 0];
    }
    // The same limits as for polygons, again tested before any move.
    if (std::abs(v[1].x - v[0].x) > 1023 || std::abs(v[1].y - v[0].y) > 511) return;
    if (ws_anchor_addr == 0) ws_nw_hud_shift_vertices(v, 2);
    add_offset(v, 2);
    if (draw_area_out_bbox(v, 2, false)) return;
    set_semi();
    if (shaded) {
        gr_draw_shaded_line(v[0].x, v[0].y, c15(v[0].rgb), v[1].x, v[1].y, c15(v[1].rgb));
    } else {
        gr_draw_line(v[0].x, v[0].y, v[1].x, v[1].y, c15(v[0].rgb));
    }
}

// Rectangle area test; a 1x1 dot tests its single pixel.
bool rect_outside(int x, int y, int w, int h, bool dot) {
    int left, right;
    draw_area_host_x_bounds(false, &left, &right);
    const GpuRegs &g = g_gpu;
    if (dot) return x < left || x > right || y < g.draw_area_top || y > g.draw_area_bottom;
    // x + w is one past the last column, so a rectangle at x 0 of width 16 is already outside when
    // the left bound is 16.
    return left >= x + w || right < x || g.draw_area_top >= y + h || g.draw_area_bottom < y;
}

// Widescreen scaling of a variable-size textured rectangle (64h).
void scale_textured_rect(int *x, int *w, int y, int h) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43() || *w <= 0) return;
    int anchor;
    // Rounds to nearest and keeps at least one pixel, so a narrow rectangle cannot vanish: at 3/4,
    // width 10 becomes 8 and width 1 stays 1.
    auto scaled_width = [&] { return std::max(1, (ws_xden / 2 + *w * ws_xnum) / ws_xden); };
    // A tagged anchor wins over the automatic UI transform, and the HUD pivot is tried only when
    // both decline.
    if (ws_tagged_anchor(&anchor)) {
        *x = anchor_scale(*x, anchor);
        *w = scaled_width();
        return;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // The transform works on copies, so its trial values are discarded when it declines.
    int nx = *x, nw = *w;
    if (ws_auto_ui_transform_rect(&nx, &nw, y, h, &info)) {
        *x = nx;
        *w = nw;
    } else if (ws_hud_sprt) {
        // Taken from the unscaled rectangle, before x and the width are overwritten.
        int pivot = ws_hud_pivot(*x, *w);
        *x = anchor_scale(*x, pivot);
        *w = scaled_width();
    }
}

// 60h backdrop widening in native-wide mode.
void widen_backdrop_rect(int *x, int *w, int y, int h) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) return;
    int base = gpu_ws_netplay_local_viewport_base_x();
    // Only a rectangle that covers the whole display in both directions is widened; smaller ones
    // keep their size.
    if (*x <= base && *x + *w >= base + ws_disp_w() && y <= 0 && y + h >= display_height_or_240()) {
        int n = ws_nw_offset();
        *x -= n;
        *w += 2 * n;
    }
}

void exec_rect(uint32_t opcode) {
    bool textured = opcode & 0x04;
    // Opcode 0x74 gives size code 2, the textured 8x8 rectangle; code 0 means that the size is in
    // the command.
    int size_code = (opcode >> 3) & 3;
    static const int kNominal[4] = {0, 1, 8, 16};
    int x = gpu_sext11(cmd()[1]), y = gpu_sext11(cmd()[1] >> 16);
    uint32_t uv = textured ? cmd()[2] : 0;
    int u = uv & 0xFF, v = (uv >> 8) & 0xFF;
    int w, h, drawn_w;
    bool area_test = true, shift = true, dot = false;
    if (size_code == 0) {
        // The texture word of a textured rectangle pushes the size word from 2 to 3.
        uint32_t size = cmd()[textured ? 3 : 2];
        if (textured) {
            // Textured sizes wrap while flat ones are clamped: a width of 0x400 becomes 0 here and
            // is dropped, but becomes 1023 for a flat rectangle.
            w = size & 0x3FF;
            h = (size >> 16) & 0x1FF;
        } else {
            w = std::min<int>(size & 0xFFFF, 1023);
            h = std::min<int>(size >> 16, 511);
        }
        if (w < 1 || h == 0) return;
        // From here drawn_w is the width on screen, while w stays the texture span of a textured
        // rectangle; a difference selects the scaled draw at the end.
        drawn_w = w;
        if (textured) {
            scale_textured_rect(&x, &drawn_w, y, h);
        } else {
            widen_backdrop_rect(&x, &drawn_w, y, h);
            if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && drawn_w > 0) {
                GpuDisplayInfo info;
                gpu_get_display_info(&info);
                ws_auto_ui_transform_rect(&x, &drawn_w, y, h, &info);
            }
            w = drawn_w;
        }
    } else {
        w = h = kNominal[size_code];
        int result = ws_sprt_fixed_transform(&x, y, w);
        // A negative result drops 8x8 rectangles and textured 16x16 ones.
        if (result < 0 && size_code >= 2 && (size_code == 2 || textured)) return;
        // Zero or the nominal width means no scaling, and dots keep width 1 whatever the result.
        drawn_w = result != 0 && result != w && size_code >= 2 ? result : w;
        dot = size_code == 1;
        // Textured dots and flat 16x16 rectangles go to the backend without the area test;
        // textured dots also skip the HUD shift.
        area_test = !(dot && textured) && !(size_code == 3 && !textured);
        shift = !(dot && textured);
        if (!textured) w = drawn_w;
    }
    // Uses the scaled width, so it has to follow the widescreen scaling above.
    if (shift && ws_anchor_addr == 0) x += ws_nw_hud_shift(x, drawn_w);
    x += g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    if (area_test && rect_outside(x, y, drawn_w, h, dot)) return;
    if (!textured) {
        set_semi();
        gr_draw_flat_rect(x, y, drawn_w, h, c15(cmd()[0]));
        return;
    }
    set_modulation();
    set_semi();
    if (drawn_w != w) {
        // The end coordinates use the unscaled width: a 16-pixel sprite drawn 12 wide still spans
        // u to u + 16.
        gr_draw_textured_rect_scaled(x, y, drawn_w, h, u, v, u + w, v + h, clut_x(uv), clut_y(uv), rect_page());
    } else {
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x(uv), clut_y(uv), rect_page());
    }
}

}  // namespace

void gp0_exec_mono_quad(uint32_t opcode) { exec_quad(opcode); }
void gp0_exec_textured_quad(uint32_t opcode) { exec_quad(opcode); }
void gp0_exec_shaded_quad(uint32_t opcode) { exec_quad(opcode); }
void gp0_exec_shaded_textured_quad(uint32_t opcode) { exec_quad(opcode); }

// Everything below 0x40 is taken as a polygon and everything from 0x60 up as a rectangle, so
// callers must pass drawing opcodes only. For 0x2C, bit 0x08 selects four vertices and the 0x14
// mask leaves 0x04, the textured quad.
void gp0_exec_primitive(uint32_t opcode) {
    if (opcode < 0x40) {
        if (opcode & 0x08) {
            switch (opcode & 0x14) {
                case 0x00: gp0_exec_mono_quad(opcode); break;
                case 0x04: gp0_exec_textured_quad(opcode); break;
                case 0x10: gp0_exec_shaded_quad(opcode); break;
                default: gp0_exec_shaded_textured_quad(opcode); break;
            }
        } else {
            exec_triangle(opcode);
        }
    } else if (opcode < 0x60) {
        exec_line(opcode);  // polylines never reach here
    } else {
        exec_rect(opcode);
    }
}

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on ? 1 : 0;
    // The new setting may start or end the need for vertex tracking, so that is worked out again
    // at once.
    gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }

void gpu_pgxp_rederive_enable() {
    // Tracking has three users, so switching one of them off must not stop it while another still
    // needs it.
    pgxp_set_enabled(s_texture_correction_enabled || (gte_geometry_correction_enabled() || ws_precise_nclip_cfg));
}

void gpu_texture_correction_stats(uint64_t *total, uint64_t *used, uint64_t *disabled, uint64_t *no_source,
                                  uint64_t *missing) {
    // Callers may pass null for any counter they do not want.
    if (total) *total = s_tc_total;
    if (used) *used = s_tc_used;
    if (disabled) *disabled = s_tc_disabled;
    if (no_source) *no_source = s_tc_no_source;
    if (missing) *missing = s_tc_missing;
}

int gpu_texture_correction_hits() {
    // Waits for the worker first, so that the count takes in triangles already submitted.
    gpu_worker_fence();
    return sw_perspective_triangle_count();
}
