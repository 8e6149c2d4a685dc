#pragma once
// Shared arithmetic of the GTE commands: command fields, saturation with its
// FLAG bits, and the stage functions several commands are built from.
#include <cstdint>

#include "gpu/gte/gte_state.h"

namespace PSXTovrel::GTE {

// FLAG bits a command can set; bit 31 summarises kFlagErrorMask.
enum : uint32_t {
    kFlagSz3Otz = 1u << 18,
    kFlagDivide = 1u << 17,
    kFlagMac0Pos = 1u << 16,
    kFlagMac0Neg = 1u << 15,
    kFlagSx2 = 1u << 14,
    kFlagSy2 = 1u << 13,
    kFlagIr0 = 1u << 12,
    kFlagErrorMask = 0x7F87E000u,
};
constexpr uint32_t flag_ir(int n) { return 1u << (25 - n); }       // IR1..IR3: 24, 23, 22
constexpr uint32_t flag_colour(int n) { return 1u << (22 - n); }   // R, G, B: 21, 20, 19
constexpr uint32_t flag_mac_pos(int n) { return 1u << (31 - n); }  // MAC1..MAC3: 30, 29, 28
constexpr uint32_t flag_mac_neg(int n) { return 1u << (28 - n); }  // MAC1..MAC3: 27, 26, 25

inline int cmd_shift(uint32_t cmd) { return (cmd >> 19) & 1 ? 12 : 0; }
inline bool cmd_lm(uint32_t cmd) { return (cmd >> 10) & 1; }

inline int64_t clamp_flag(GTEState &s, int64_t x, int64_t lo, int64_t hi, uint32_t flag) {
    if (x < lo) {
        s.FLAG |= flag;
        return lo;
    }
    if (x > hi) {
        s.FLAG |= flag;
        return hi;
    }
    return x;
}

// IRn saturation: -8000h (0 with lm) .. 7FFFh.
inline int16_t sat_ir(GTEState &s, int n, int64_t x, bool lm) {
    return static_cast<int16_t>(clamp_flag(s, x, lm ? 0 : -0x8000, 0x7FFF, flag_ir(n)));
}

// MAC1-MAC3 := low 32 bits of v; IRn := Sat(MACn).
void set_mac_ir(GTEState &s, int64_t v1, int64_t v2, int64_t v3, bool lm);
// RGB FIFO push of (MACn >> 4) clamped to bytes, with CODE from RGBC.
void push_colour(GTEState &s);
// Vertex i (0..2) of the vector registers.
void vertex(const GTEState &s, int i, int64_t out[3]);
// Row `row` of a 3x3 matrix times v.
inline int64_t dot_row(const int16_t *m, int row, const int64_t v[3]) {
    return m[3 * row] * v[0] + m[3 * row + 1] * v[1] + m[3 * row + 2] * v[2];
}

// Stage functions of the lighting commands.
void light_transform(GTEState &s, const int64_t v[3], uint32_t cmd);
void light_color(GTEState &s, uint32_t cmd);
void depth_cue_from_ir(GTEState &s, uint32_t cmd);
void color_output(GTEState &s, uint32_t cmd);

// Projection of vertex v; depth cue into MAC0/IR0 when `last`.
void gte_rtps_internal(GTEState &s, int v, bool last, uint32_t cmd);
void gte_ncs_internal(GTEState &s, int v, uint32_t cmd);
void gte_nccs_internal(GTEState &s, int v, uint32_t cmd);
void gte_ncds_internal(GTEState &s, int v, uint32_t cmd);

// Command bodies; FLAG is cleared before and summarised after by the caller.
using CommandFn = void (*)(GTEState &, uint32_t);
void rtps(GTEState &s, uint32_t cmd);
void rtpt(GTEState &s, uint32_t cmd);
void nclip(GTEState &s, uint32_t cmd);
void op(GTEState &s, uint32_t cmd);
void dpcs(GTEState &s, uint32_t cmd);
void intpl(GTEState &s, uint32_t cmd);
void mvmva(GTEState &s, uint32_t cmd);
void ncds(GTEState &s, uint32_t cmd);
void cdp(GTEState &s, uint32_t cmd);
void ncdt(GTEState &s, uint32_t cmd);
void nccs(GTEState &s, uint32_t cmd);
void cc(GTEState &s, uint32_t cmd);
void ncs(GTEState &s, uint32_t cmd);
void nct(GTEState &s, uint32_t cmd);
void sqr(GTEState &s, uint32_t cmd);
void dpcl(GTEState &s, uint32_t cmd);
void dpct(GTEState &s, uint32_t cmd);
void avsz3(GTEState &s, uint32_t cmd);
void avsz4(GTEState &s, uint32_t cmd);
void gpf(GTEState &s, uint32_t cmd);
void gpl(GTEState &s, uint32_t cmd);
void ncct(GTEState &s, uint32_t cmd);

// Runs one command body on the record: FLAG := 0, body, bit 31 summary.
void run_command(GTEState &s, CommandFn body, uint32_t cmd);
// The body for command & 3Fh, or null for an opcode the GTE does not have.
CommandFn command_for(uint32_t cmd);

}  // namespace PSXTovrel::GTE
