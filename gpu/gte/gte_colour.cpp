// GTE lighting and colour commands and the stages they share.
#include "gpu/gte/gte_ops.h"

namespace PSXTovrel::GTE {

namespace {

// n counts from 1, matching MAC1..MAC3; 1 is the low byte, red.
uint32_t colour_byte(uint32_t rgb, int n) { return (rgb >> (8 * (n - 1))) & 0xFF; }

// For each component: t = Sat0((FCn << 12 - base) >> s); MACn = (base + IR0 t) >> s.
// `base` is the start value already in the 12-bit fraction (IR << 12, C << 16 ...).
void interpolate_to_far(GTEState &s, const int64_t base[3], uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const int64_t far[3] = {s.RFC, s.GFC, s.BFC};
    int64_t mac[3];
    for (int n = 0; n < 3; ++n) {
        // t is clamped with lm off whatever the command says, because a far colour below the base
        // needs a negative step. With shift 12, base 0, far colour 0x100 and IR0 0x800, t is 0x100
        // and MAC is 0x80, half way.
        const int64_t t = sat_ir(s, n + 1, ((far[n] << 12) - base[n]) >> sh, false);
        mac[n] = (base[n] + s.IR0 * t) >> sh;
    }
    set_mac_ir(s, mac[0], mac[1], mac[2], cmd_lm(cmd));
}

// DPCS on the colour `rgb` (R, G, B bytes).
void depth_cue_colour(GTEState &s, uint32_t rgb, uint32_t cmd) {
    // The shift of 16 is 4 bits of colour scale plus the 12-bit fraction. With IR0 = 0 and shift
    // 12, a byte of 0x80 becomes MAC 0x800, and push_colour turns that back into 0x80.
    const int64_t base[3] = {int64_t{colour_byte(rgb, 1)} << 16, int64_t{colour_byte(rgb, 2)} << 16,
                             int64_t{colour_byte(rgb, 3)} << 16};
    interpolate_to_far(s, base, cmd);
    push_colour(s);
}

}  // namespace

void set_mac_ir(GTEState &s, int64_t v1, int64_t v2, int64_t v3, bool lm) {
    s.MAC1 = static_cast<int32_t>(v1);
    s.MAC2 = static_cast<int32_t>(v2);
    s.MAC3 = static_cast<int32_t>(v3);
    // IR is taken from the stored 32-bit MAC, not from the wide input: 0x80000000 wraps to a
    // negative MAC1, so IR1 saturates on the negative side.
    s.IR1 = sat_ir(s, 1, s.MAC1, lm);
    s.IR2 = sat_ir(s, 2, s.MAC2, lm);
    s.IR3 = sat_ir(s, 3, s.MAC3, lm);
}

void push_colour(GTEState &s) {
    // MAC carries four fraction bits below the colour byte: 0x1230 becomes 0x123, which clamps to
    // 255 and raises that component's flag.
    const uint32_t c1 = static_cast<uint32_t>(clamp_flag(s, s.MAC1 >> 4, 0, 255, flag_colour(1)));
    const uint32_t c2 = static_cast<uint32_t>(clamp_flag(s, s.MAC2 >> 4, 0, 255, flag_colour(2)));
    const uint32_t c3 = static_cast<uint32_t>(clamp_flag(s, s.MAC3 >> 4, 0, 255, flag_colour(3)));
    s.RGB0 = s.RGB1;
    s.RGB1 = s.RGB2;
    // The top byte comes from RGBC unchanged, so the code byte travels with each pushed colour.
    s.RGB2 = (s.RGBC & 0xFF000000u) | c3 << 16 | c2 << 8 | c1;
}

// Any index other than 0 or 1 selects the third vertex, which is held packed with x in the low
// half and y in the high half.
void vertex(const GTEState &s, int i, int64_t out[3]) {
    if (i == 0) {
        out[0] = s.VX0, out[1] = s.VY0, out[2] = s.VZ0;
    } else if (i == 1) {
        out[0] = s.VX1, out[1] = s.VY1, out[2] = s.VZ1;
    } else {
        out[0] = static_cast<int16_t>(s.VXY2);
        out[1] = static_cast<int16_t>(s.VXY2 >> 16);
        out[2] = s.VZ2;
    }
}

// The shift is fixed at 12 whatever the command's shift bit says. The result lands in IR1..IR3,
// where light_color expects its input.
void light_transform(GTEState &s, const int64_t v[3], uint32_t cmd) {
    set_mac_ir(s, dot_row(s.LLM, 0, v) >> 12, dot_row(s.LLM, 1, v) >> 12, dot_row(s.LLM, 2, v) >> 12, cmd_lm(cmd));
}

void light_color(GTEState &s, uint32_t cmd) {
    const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
    // The background colour is raised by 12 bits to line up with the matrix products: with IR all
    // zero, RBK 0x100 yields MAC1 0x100.
    set_mac_ir(s, ((int64_t{s.RBK} << 12) + dot_row(s.LCM, 0, ir)) >> 12,
               ((int64_t{s.GBK} << 12) + dot_row(s.LCM, 1, ir)) >> 12,
               ((int64_t{s.BBK} << 12) + dot_row(s.LCM, 2, ir)) >> 12, cmd_lm(cmd));
}

void depth_cue_from_ir(GTEState &s, uint32_t cmd) {
    const int64_t base[3] = {int64_t{s.IR1} << 12, int64_t{s.IR2} << 12, int64_t{s.IR3} << 12};
    interpolate_to_far(s, base, cmd);
}

void color_output(GTEState &s, uint32_t cmd) {
    // A light of 0x1000 leaves the colour unchanged: 0x80 * 0x1000 >> 8 is 0x800, which
    // push_colour stores as 0x80.
    set_mac_ir(s, (colour_byte(s.RGBC, 1) * int64_t{s.IR1}) >> 8, (colour_byte(s.RGBC, 2) * int64_t{s.IR2}) >> 8,
               (colour_byte(s.RGBC, 3) * int64_t{s.IR3}) >> 8, cmd_lm(cmd));
    push_colour(s);
}

// Light vector v: light-matrix transform, then the light colour matrix.
static void light_vertex(GTEState &s, int v, uint32_t cmd) {
    int64_t vec[3];
    vertex(s, v, vec);
    light_transform(s, vec, cmd);
    light_color(s, cmd);
}

void gte_ncs_internal(GTEState &s, int v, uint32_t cmd) {
    light_vertex(s, v, cmd);
    push_colour(s);
}

void gte_nccs_internal(GTEState &s, int v, uint32_t cmd) {
    light_vertex(s, v, cmd);
    color_output(s, cmd);
}

void gte_ncds_internal(GTEState &s, int v, uint32_t cmd) {
    light_vertex(s, v, cmd);
    // Cueing comes before the RGBC product, so the far colour is multiplied by RGBC as well; dpcl
    // works in the opposite order.
    depth_cue_from_ir(s, cmd);
    color_output(s, cmd);
}

void ncs(GTEState &s, uint32_t cmd) { gte_ncs_internal(s, 0, cmd); }
void nccs(GTEState &s, uint32_t cmd) { gte_nccs_internal(s, 0, cmd); }
void ncds(GTEState &s, uint32_t cmd) { gte_ncds_internal(s, 0, cmd); }

void nct(GTEState &s, uint32_t cmd) {
    // Three pushes replace the whole FIFO, leaving vertex 0 in RGB0 and vertex 2 in RGB2, while
    // MAC and IR keep the last vertex's values.
    for (int v = 0; v < 3; ++v) gte_ncs_internal(s, v, cmd);
}
void ncct(GTEState &s, uint32_t cmd) {
    for (int v = 0; v < 3; ++v) gte_nccs_internal(s, v, cmd);
}
void ncdt(GTEState &s, uint32_t cmd) {
    for (int v = 0; v < 3; ++v) gte_ncds_internal(s, v, cmd);
}

// Takes no vertex: IR1..IR3 must already hold the light vector.
void cc(GTEState &s, uint32_t cmd) {
    light_color(s, cmd);
    color_output(s, cmd);
}

void cdp(GTEState &s, uint32_t cmd) {
    light_color(s, cmd);
    depth_cue_from_ir(s, cmd);
    color_output(s, cmd);
}

void dpcs(GTEState &s, uint32_t cmd) { depth_cue_colour(s, s.RGBC, cmd); }

void dpct(GTEState &s, uint32_t cmd) {
    // RGB0 moves on with each push, so this takes the three FIFO entries in turn.
    for (int i = 0; i < 3; ++i) depth_cue_colour(s, s.RGB0, cmd);
}

void intpl(GTEState &s, uint32_t cmd) {
    depth_cue_from_ir(s, cmd);
    push_colour(s);
}

void dpcl(GTEState &s, uint32_t cmd) {
    const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
    int64_t base[3];
    for (int n = 0; n < 3; ++n) {
        int64_t p = (colour_byte(s.RGBC, n + 1) * ir[n]) >> 8;
        // With lm set, a negative product is cut to 0 and flagged before interpolation, so the
        // blend starts from black in that component.
        if (cmd_lm(cmd) && p < 0) {
            p = 0;
            s.FLAG |= flag_ir(n + 1);
        }
        base[n] = p << 12;
    }
    interpolate_to_far(s, base, cmd);
    push_colour(s);
}

void gpf(GTEState &s, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const int64_t ir0 = s.IR0;
    set_mac_ir(s, (ir0 * s.IR1) >> sh, (ir0 * s.IR2) >> sh, (ir0 * s.IR3) >> sh, cmd_lm(cmd));
    push_colour(s);
}

void gpl(GTEState &s, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const int64_t ir0 = s.IR0;
    // The old MAC is added after the shift and is not scaled itself, so successive commands
    // accumulate. The sum is formed in 64 bits and then cut to 32 by set_mac_ir.
    set_mac_ir(s, s.MAC1 + ((ir0 * s.IR1) >> sh), s.MAC2 + ((ir0 * s.IR2) >> sh), s.MAC3 + ((ir0 * s.IR3) >> sh),
               cmd_lm(cmd));
    push_colour(s);
}

}  // namespace PSXTovrel::GTE
