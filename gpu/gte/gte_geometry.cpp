// GTE geometry commands: projection, NCLIP, average Z, MVMVA, OP, SQR.
#include "gpu/gte/gte_divide.h"
#include "gpu/gte/gte_ops.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"

namespace PSXTovrel::GTE {

namespace {

int64_t clamp64(int64_t x, int64_t lo, int64_t hi) { return x < lo ? lo : x > hi ? hi : x; }
// The 16-bit cast restores the sign: a low half of 0xFFFF is x = -1.
int32_t sx_of(uint32_t sxy) { return static_cast<int16_t>(sxy); }
int32_t sy_of(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }

// MAC0 from a 64-bit value: overflow flags, low 32 bits kept.
void set_mac0(GTEState &s, int64_t v) {
    if (v > 0x7FFFFFFFll) s.FLAG |= kFlagMac0Pos;
    if (v < -0x80000000ll) s.FLAG |= kFlagMac0Neg;
    s.MAC0 = static_cast<int32_t>(v);
}

// MAC0 from a 64-bit value whose derived register (IR0, OTZ) is (MAC0 >> 12)
// within 0..hi; a MAC0 overflow puts that register at its limit instead.
int64_t mac0_derived(GTEState &s, int64_t v, int64_t hi, uint32_t flag) {
    s.MAC0 = static_cast<int32_t>(v);
    // The range test uses the full 64-bit value, since the stored MAC0 may have wrapped to the
    // other sign. Without overflow, 0x1234000 gives 0x1234, which a limit of 0x1000 then clamps
    // and flags.
    if (v > 0x7FFFFFFFll) {
        s.FLAG |= kFlagMac0Pos | flag;
        return hi;
    }
    if (v < -0x80000000ll) {
        s.FLAG |= kFlagMac0Neg | flag;
        return 0;
    }
    return clamp_flag(s, v >> 12, 0, hi, flag);
}

}  // namespace

// Transforms vertex v, then pushes one depth and one screen position into their FIFOs. Flags add
// up over calls, because run_command clears them beforehand. Only the call with `last` set updates
// MAC0 and IR0.
void gte_rtps_internal(GTEState &s, int v, bool last, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    int64_t vec[3];
    vertex(s, v, vec);
    const int64_t sum1 = (static_cast<int64_t>(s.TRX) << 12) + dot_row(s.RT, 0, vec);
    const int64_t sum2 = (static_cast<int64_t>(s.TRY) << 12) + dot_row(s.RT, 1, vec);
    const int64_t sum3 = (static_cast<int64_t>(s.TRZ) << 12) + dot_row(s.RT, 2, vec);
    s.MAC1 = static_cast<int32_t>(sum1 >> sh);
    s.MAC2 = static_cast<int32_t>(sum2 >> sh);
    s.MAC3 = static_cast<int32_t>(sum3 >> sh);
    // The depth drops its 12 fraction bits whatever the command's shift is, so SZ3 and the
    // division do not depend on it.
    const int64_t z = sum3 >> 12;

    s.IR1 = sat_ir(s, 1, s.MAC1, lm);
    s.IR2 = sat_ir(s, 2, s.MAC2, lm);
    // IR3 is clamped from MAC3, but its flag follows the unshifted depth.
    s.IR3 = static_cast<int16_t>(clamp64(s.MAC3, lm ? 0 : -0x8000, 0x7FFF));
    // With shift 0 and a depth of 0x10, MAC3 is 0x10000 and IR3 clamps to 0x7FFF, yet no flag is
    // raised because 0x10 is in range.
    if (z < -0x8000 || z > 0x7FFF) s.FLAG |= flag_ir(3);

    // Moves from the oldest entry on; any other order would overwrite a depth before it was
    // copied.
    s.SZ0 = s.SZ1;
    s.SZ1 = s.SZ2;
    s.SZ2 = s.SZ3;
    s.SZ3 = static_cast<uint16_t>(clamp_flag(s, z, 0, 0xFFFF, kFlagSz3Otz));

    uint32_t quotient;
    // Also keeps SZ3 = 0 away from the divider, whose leading-zero count is undefined for 0. H
    // 0x200 with SZ3 0x400 gives 0x8000, a half in 16.16; with SZ3 0x100 the test fails and the
    // quotient is pinned.
    if (s.H < 2u * s.SZ3) {
        quotient = gte_unr_divide(s.H, s.SZ3);
    } else {
        quotient = 0x1FFFF;
        s.FLAG |= kFlagDivide;
    }

    // The products are 16.16 pixels: IR1 = 100 times 0x8000 is 50 pixels before widescreen
    // scaling. Only x is scaled.
    const int64_t p = ws_scale_projected_x(static_cast<int64_t>(s.IR1) * quotient, s.SZ3);
    const int64_t q = static_cast<int64_t>(s.IR2) * quotient;
    const int64_t x = s.OFX + p;
    const int64_t y = s.OFY + q;
    const int64_t sx = clamp_flag(s, x >> 16, -0x400, 0x3FF, kFlagSx2);
    const int64_t sy = clamp_flag(s, y >> 16, -0x400, 0x3FF, kFlagSy2);
    s.SXY0 = s.SXY1;
    s.SXY1 = s.SXY2;
    // The mask stops the sign bits of a negative x from spilling into the y half. SXYP mirrors the
    // newest entry.
    s.SXY2 = s.SXYP = static_cast<uint32_t>(sy) << 16 | (static_cast<uint32_t>(sx) & 0xFFFF);

    if (!replay_sandbox_active()) {
        // The precise position is bounded at 4096 pixels either way, well beyond the integer
        // clamp, so vertices outside the integer range keep their real position. Replays must not
        // add to these shadows.
        pgxp_gte_push_sxy(static_cast<int32_t>(clamp64(x, -0x10000000, 0x0FFFFFFF)),
                          static_cast<int32_t>(clamp64(y, -0x10000000, 0x0FFFFFFF)), s.SZ3, s.SXY2);
        geometry_correction_store(s.SXY2, x, y);
    }
    if (last) {
        const int64_t mac0 = static_cast<int64_t>(s.DQA) * quotient + s.DQB;
        s.IR0 = static_cast<int16_t>(mac0_derived(s, mac0, 0x1000, kFlagIr0));
    }
}

void rtps(GTEState &s, uint32_t cmd) { gte_rtps_internal(s, 0, true, cmd); }

void rtpt(GTEState &s, uint32_t cmd) {
    // Vertex order decides FIFO order: the results end up in SXY0..SXY2 and SZ1..SZ3, where nclip
    // and avsz3 read them.
    gte_rtps_internal(s, 0, false, cmd);
    gte_rtps_internal(s, 1, false, cmd);
    gte_rtps_internal(s, 2, true, cmd);
}

void nclip(GTEState &s, uint32_t cmd) {
    const int64_t x0 = sx_of(s.SXY0), y0 = sy_of(s.SXY0);
    const int64_t x1 = sx_of(s.SXY1), y1 = sy_of(s.SXY1);
    const int64_t x2 = sx_of(s.SXY2), y2 = sy_of(s.SXY2);
    // Twice the signed area, so the sign tells the winding: (0,0), (10,0), (0,10) gives 100, and
    // swapping the last two gives -100.
    set_mac0(s, x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1);
    nclip_precise_record(s.MAC0, s.SXY0, s.SXY1, s.SXY2);
}

void avsz3(GTEState &s, uint32_t cmd) {
    const int64_t sum = int64_t{s.SZ1} + s.SZ2 + s.SZ3;
    // ZSF3 is a 12-bit fraction: 1365, about a third of 4096, with three depths of 768 gives
    // 3144960 >> 12 = 767.
    s.OTZ = static_cast<uint16_t>(mac0_derived(s, s.ZSF3 * sum, 0xFFFF, kFlagSz3Otz));
}

void avsz4(GTEState &s, uint32_t cmd) {
    const int64_t sum = int64_t{s.SZ0} + s.SZ1 + s.SZ2 + s.SZ3;
    s.OTZ = static_cast<uint16_t>(mac0_derived(s, s.ZSF4 * sum, 0xFFFF, kFlagSz3Otz));
}

void op(GTEState &s, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const int64_t r11 = s.RT[0], r22 = s.RT[4], r33 = s.RT[8];
    const int64_t ir1 = s.IR1, ir2 = s.IR2, ir3 = s.IR3;
    // Cross product of the rotation matrix diagonal and the IR vector.
    set_mac_ir(s, (r22 * ir3 - r33 * ir2) >> sh, (r33 * ir1 - r11 * ir3) >> sh, (r11 * ir2 - r22 * ir1) >> sh,
               cmd_lm(cmd));
}

void sqr(GTEState &s, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    const int64_t ir1 = s.IR1, ir2 = s.IR2, ir3 = s.IR3;
    set_mac_ir(s, (ir1 * ir1) >> sh, (ir2 * ir2) >> sh, (ir3 * ir3) >> sh, cmd_lm(cmd));
}

void mvmva(GTEState &s, uint32_t cmd) {
    static const int16_t kZeroMatrix[9] = {};
    // Matrix choice 3 is all zeros, leaving just the translation; translation choice 3 adds
    // nothing; vector choice 3 takes IR1..IR3.
    const int mx = (cmd >> 17) & 3, vsel = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
    const int16_t *m = mx == 0 ? s.RT : mx == 1 ? s.LLM : mx == 2 ? s.LCM : kZeroMatrix;
    int64_t vec[3];
    if (vsel == 3) {
        vec[0] = s.IR1;
        vec[1] = s.IR2;
        vec[2] = s.IR3;
    } else {
        vertex(s, vsel, vec);
    }
    int64_t t[3] = {0, 0, 0};
    if (cv == 0) t[0] = s.TRX, t[1] = s.TRY, t[2] = s.TRZ;
    if (cv == 1) t[0] = s.RBK, t[1] = s.GBK, t[2] = s.BBK;
    if (cv == 2) t[0] = s.RFC, t[1] = s.GFC, t[2] = s.BFC;

    const bool sf = cmd_shift(cmd) != 0;
    int64_t mac[3];
    for (int n = 0; n < 3; ++n) {
        mac[n] = (t[n] << 12) + dot_row(m, n, vec);
        if (sf) {
            mac[n] >>= 12;
        } else {
            // Only the unshifted form reports accumulator overflow.
            if (mac[n] > 0x7FFFFFFFFll) s.FLAG |= flag_mac_pos(n + 1);
            if (mac[n] < -0x800000000ll) s.FLAG |= flag_mac_neg(n + 1);
        }
    }
    set_mac_ir(s, mac[0], mac[1], mac[2], cmd_lm(cmd));
}

}  // namespace PSXTovrel::GTE
