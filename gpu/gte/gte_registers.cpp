// GTE register file: read and write rules, canonical backing, pack/unpack.
#include "gpu/gte/gte_state.h"

namespace {

// Holds the rules by which raw GTE register words are read, written and moved into and out of the
// GTEState record. Some words are narrower than 32 bits or derived from others: reads compute
// those on the fly, while writes first bring the whole backing into canonical form and then update
// the register together with its mirrors. unpack and pack carry the record across a command. pack
// touches only FLAG among the control words, so a change to another control register in the record
// needs pack_ctrl.
uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
int16_t lo16(uint32_t v) { return static_cast<int16_t>(v); }
int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
// The casts through uint16_t stop a negative low half from spreading its sign into the high one:
// lo = -1, hi = 2 gives 0002FFFFh.
uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

enum : uint32_t {
    D_VZ0 = 1,
    D_VZ1 = 3,
    D_VZ2 = 5,
    D_RGBC = 6,
    D_OTZ = 7,
    D_IR0 = 8,
    D_IR1 = 9,
    D_IR3 = 11,
    D_SXY0 = 12,
    D_SXY1 = 13,
    D_SXY2 = 14,
    D_SXYP = 15,
    D_SZ0 = 16,
    D_SZ3 = 19,
    D_RES1 = 23,
    D_IRGB = 28,
    D_ORGB = 29,
    D_LZCS = 30,
    D_LZCR = 31,
    C_RT33 = 4,
    C_L33 = 12,
    C_LB3 = 20,
    C_H = 26,
    C_DQA = 27,
    C_ZSF3 = 29,
    C_ZSF4 = 30,
    C_FLAG = 31,
};

// Bits 12-30. It masks guest writes and also unpack, so the summary bit of an earlier command does
// not enter the record.
constexpr uint32_t kFlagWritable = 0x7FFFF000u;
// These lists must name the same registers as the predicates below: canonicalize walks the lists,
// while single reads and writes ask the predicates.
constexpr uint32_t kDataZext16[] = {D_VZ0, D_VZ1, D_VZ2, D_OTZ, 16, 17, 18, D_SZ3};
constexpr uint32_t kCtrlZext16[] = {C_RT33, C_L33, C_LB3, C_H};
constexpr uint32_t kCtrlSext16[] = {C_DQA, C_ZSF3, C_ZSF4};

bool data_is_zext16(uint32_t n) {
    return n == D_VZ0 || n == D_VZ1 || n == D_VZ2 || n == D_OTZ || (n >= D_SZ0 && n <= D_SZ3);
}
bool ctrl_is_zext16(uint32_t n) { return n == C_RT33 || n == C_L33 || n == C_LB3 || n == C_H; }
bool ctrl_is_sext16(uint32_t n) { return n == C_DQA || n == C_ZSF3 || n == C_ZSF4; }

// Takes the low halves as signed, so the result is the same whether or not the IR words have been
// sign-extended yet.
uint32_t orgb_of(const uint32_t *data) { return gte_orgb(lo16(data[D_IR1]), lo16(data[D_IR1 + 1]), lo16(data[D_IR3])); }

}  // namespace

// Components land in bits 0-4 (ir1), 5-9 (ir2) and 10-14 (ir3). An IR of 640 gives 5; 4096 gives
// 32 and is held at 31, so that it cannot spill into the next field.
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto c = [](int32_t ir) -> uint32_t {
        if (ir <= 0) return 0;
        int32_t v = ir >> 7;
        return static_cast<uint32_t>(v > 31 ? 31 : v);
    };
    return c(ir3) << 10 | c(ir2) << 5 | c(ir1);
}

uint32_t gte_lzcr(uint32_t lzcs) {
    // Inverting a negative word turns its leading ones into zeros, so one count serves both signs:
    // FFFF0000h becomes 0000FFFFh and gives 16.
    uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, which is what both 0 and FFFFFFFFh have become here.
    return v == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(v));
}

// Derived words are rebuilt from their sources (SXY2, IR1-IR3, LZCS), so whatever stood in the
// mirrors is discarded. A second run changes nothing more.
void gte_regs_canonicalize(uint32_t *data, uint32_t *ctrl) {
    for (uint32_t n : kDataZext16) data[n] = zext16(data[n]);
    for (uint32_t n = D_IR0; n <= D_IR3; ++n) data[n] = sext16(data[n]);
    data[D_SXYP] = data[D_SXY2];
    data[D_RES1] = 0;
    data[D_IRGB] = data[D_ORGB] = orgb_of(data);
    data[D_LZCR] = gte_lzcr(data[D_LZCS]);
    for (uint32_t n : kCtrlZext16) ctrl[n] = zext16(ctrl[n]);
    for (uint32_t n : kCtrlSext16) ctrl[n] = sext16(ctrl[n]);
}

// Does not rely on canonical backing: narrow registers are extended and derived ones recomputed at
// each read, so the answer is the same before and after a canonicalize.
uint32_t gte_regs_read_data(const uint32_t *data, uint32_t n) {
    // Only the low byte selects: 100h reads register 0, while 20h is out of range and reads 0.
    n &= 0xFF;
    if (n >= 32) return 0;
    if (data_is_zext16(n)) return zext16(data[n]);
    if (n >= D_IR0 && n <= D_IR3) return sext16(data[n]);
    switch (n) {
        case D_SXYP: return data[D_SXY2];
        case D_RES1: return 0;
        case D_IRGB:
        case D_ORGB: return orgb_of(data);
        case D_LZCR: return gte_lzcr(data[D_LZCS]);
        default: return data[n];
    }
}

// FLAG comes back as stored, including a bit 31 left by a command.
uint32_t gte_regs_read_ctrl(const uint32_t *ctrl, uint32_t n) {
    n &= 0xFF;
    if (n >= 32) return 0;
    if (ctrl_is_zext16(n)) return zext16(ctrl[n]);
    if (ctrl_is_sext16(n)) return sext16(ctrl[n]);
    return ctrl[n];
}

// Each branch must leave the backing canonical again, which is why a register with a derived
// partner writes both words.
void gte_regs_write_data(uint32_t *data, uint32_t *ctrl, uint32_t n, uint32_t value) {
    n &= 0xFF;
    if (n >= 32) return;
    gte_regs_canonicalize(data, ctrl);
    if (data_is_zext16(n)) {
        data[n] = zext16(value);
        return;
    }
    if (n >= D_IR0 && n <= D_IR3) {
        data[n] = sext16(value);
        // IR0 takes this path as well; the colour does not depend on it, so the recomputed words
        // are unchanged.
        data[D_IRGB] = data[D_ORGB] = orgb_of(data);
        return;
    }
    switch (n) {
        // Replaces the newest screen entry without shifting SXY0 and SXY1, unlike a write to SXYP.
        case D_SXY2: data[D_SXY2] = data[D_SXYP] = value; break;
        case D_SXYP:  // writing the mirror pushes the screen FIFO
            // The oldest entry goes first, so that each one is copied before it is overwritten.
            // With A, B, C queued, writing D leaves B, C, D.
            data[D_SXY0] = data[D_SXY1];
            data[D_SXY1] = data[D_SXY2];
            data[D_SXY2] = data[D_SXYP] = value;
            break;
        case D_RES1: data[D_RES1] = 0; break;
        case D_IRGB:
            // Each 5-bit field becomes an IR of field * 128. A field of 31 gives F80h, which
            // shifts back to 31, so the colour word can be stored below without recomputing it;
            // bit 15 is dropped.
            data[D_IR1] = (value & 0x1F) << 7;
            data[D_IR1 + 1] = ((value >> 5) & 0x1F) << 7;
            data[D_IR3] = ((value >> 10) & 0x1F) << 7;
            data[D_IRGB] = data[D_ORGB] = value & 0x7FFF;
            break;
        // The written value is ignored and the word rebuilt from its source, as for LZCR below.
        case D_ORGB: data[D_IRGB] = data[D_ORGB] = orgb_of(data); break;
        case D_LZCS:
            data[D_LZCS] = value;
            data[D_LZCR] = gte_lzcr(value);
            break;
        case D_LZCR: data[D_LZCR] = gte_lzcr(data[D_LZCS]); break;
        default: data[n] = value; break;
    }
}

void gte_regs_write_ctrl(uint32_t *data, uint32_t *ctrl, uint32_t n, uint32_t value) {
    n &= 0xFF;
    if (n >= 32) return;
    gte_regs_canonicalize(data, ctrl);
    if (ctrl_is_zext16(n))
        ctrl[n] = zext16(value);
    else if (ctrl_is_sext16(n))
        ctrl[n] = sext16(value);
    else if (n == C_FLAG)
        ctrl[n] = value & kFlagWritable;  // bit 31 is derived by commands only
    else
        ctrl[n] = value;
}

namespace PSXTovrel::GTE {

namespace {
// Elements are packed in pairs, low half first, without regard to rows: w[1] holds m[2], the end
// of the first row, and m[3], the start of the second. The ninth sits alone in the low half of
// w[4].
void unpack_matrix(int16_t *m, const uint32_t *w) {
    for (int i = 0; i < 4; ++i) {
        m[2 * i] = lo16(w[i]);
        m[2 * i + 1] = hi16(w[i]);
    }
    m[8] = lo16(w[4]);
}
}  // namespace

// Data words 15, 23, 28 and 29 are not read, because pack rebuilds them from other fields or as 0.
void unpack(GTEState &s, const uint32_t *data, const uint32_t *ctrl) {
    s.VX0 = lo16(data[0]);
    s.VY0 = hi16(data[0]);
    s.VZ0 = lo16(data[1]);
    s.VX1 = lo16(data[2]);
    s.VY1 = hi16(data[2]);
    s.VZ1 = lo16(data[3]);
    s.VXY2 = data[4];
    s.VZ2 = lo16(data[5]);
    s.RGBC = data[6];
    s.OTZ = static_cast<uint16_t>(data[7]);
    s.IR0 = lo16(data[8]);
    s.IR1 = lo16(data[9]);
    s.IR2 = lo16(data[10]);
    s.IR3 = lo16(data[11]);
    s.SXY0 = data[12];
    s.SXY1 = data[13];
    s.SXY2 = s.SXYP = data[14];
    s.SZ0 = static_cast<uint16_t>(data[16]);
    s.SZ1 = static_cast<uint16_t>(data[17]);
    s.SZ2 = static_cast<uint16_t>(data[18]);
    s.SZ3 = static_cast<uint16_t>(data[19]);
    s.RGB0 = data[20];
    s.RGB1 = data[21];
    s.RGB2 = data[22];
    s.MAC0 = static_cast<int32_t>(data[24]);
    s.MAC1 = static_cast<int32_t>(data[25]);
    s.MAC2 = static_cast<int32_t>(data[26]);
    s.MAC3 = static_cast<int32_t>(data[27]);
    s.LZCS = data[30];
    s.LZCR = gte_lzcr(data[30]);

    unpack_matrix(s.RT, ctrl + 0);
    s.TRX = static_cast<int32_t>(ctrl[5]);
    s.TRY = static_cast<int32_t>(ctrl[6]);
    s.TRZ = static_cast<int32_t>(ctrl[7]);
    unpack_matrix(s.LLM, ctrl + 8);
    s.RBK = static_cast<int32_t>(ctrl[13]);
    s.GBK = static_cast<int32_t>(ctrl[14]);
    s.BBK = static_cast<int32_t>(ctrl[15]);
    unpack_matrix(s.LCM, ctrl + 16);
    s.RFC = static_cast<int32_t>(ctrl[21]);
    s.GFC = static_cast<int32_t>(ctrl[22]);
    s.BFC = static_cast<int32_t>(ctrl[23]);
    s.OFX = static_cast<int32_t>(ctrl[24]);
    s.OFY = static_cast<int32_t>(ctrl[25]);
    s.H = static_cast<uint16_t>(ctrl[26]);
    s.DQA = lo16(ctrl[27]);
    s.DQB = static_cast<int32_t>(ctrl[28]);
    s.ZSF3 = lo16(ctrl[29]);
    s.ZSF4 = lo16(ctrl[30]);
    s.FLAG = ctrl[31] & kFlagWritable;
}

// SXYP of the record is not read: word 15 repeats SXY2, so a command that moves the screen FIFO
// must leave its newest entry there.
void pack(const GTEState &s, uint32_t *data, uint32_t *ctrl) {
    data[0] = pair(s.VX0, s.VY0);
    // The VZ words are zero-extended and the IR words below sign-extended, matching canonicalize:
    // -1 is stored as 0000FFFFh in VZ0 but as FFFFFFFFh in IR0.
    data[1] = static_cast<uint16_t>(s.VZ0);
    data[2] = pair(s.VX1, s.VY1);
    data[3] = static_cast<uint16_t>(s.VZ1);
    data[4] = s.VXY2;
    data[5] = static_cast<uint16_t>(s.VZ2);
    data[6] = s.RGBC;
    data[7] = s.OTZ;
    data[8] = static_cast<uint32_t>(static_cast<int32_t>(s.IR0));
    data[9] = static_cast<uint32_t>(static_cast<int32_t>(s.IR1));
    data[10] = static_cast<uint32_t>(static_cast<int32_t>(s.IR2));
    data[11] = static_cast<uint32_t>(static_cast<int32_t>(s.IR3));
    data[12] = s.SXY0;
    data[13] = s.SXY1;
    data[14] = data[15] = s.SXY2;
    data[16] = s.SZ0;
    data[17] = s.SZ1;
    data[18] = s.SZ2;
    data[19] = s.SZ3;
    data[20] = s.RGB0;
    data[21] = s.RGB1;
    data[22] = s.RGB2;
    data[23] = 0;
    data[24] = static_cast<uint32_t>(s.MAC0);
    data[25] = static_cast<uint32_t>(s.MAC1);
    data[26] = static_cast<uint32_t>(s.MAC2);
    data[27] = static_cast<uint32_t>(s.MAC3);
    data[28] = data[29] = gte_orgb(s.IR1, s.IR2, s.IR3);
    data[30] = s.LZCS;
    data[31] = s.LZCR;
    ctrl[31] = s.FLAG;
}

namespace {
// Inverse of unpack_matrix. The lone ninth element is zero-extended, the canonical form of RT33,
// L33 and LB3.
void pack_matrix(const int16_t *m, uint32_t *w) {
    for (int i = 0; i < 4; ++i) w[i] = pair(m[2 * i], m[2 * i + 1]);
    w[4] = static_cast<uint16_t>(m[8]);
}
}  // namespace

// Narrow registers are widened as canonicalize does it, H with zeros and DQA, ZSF3 and ZSF4 with
// their sign. FLAG is copied unmasked.
void pack_ctrl(const GTEState &s, uint32_t *ctrl) {
    pack_matrix(s.RT, ctrl + 0);
    ctrl[5] = static_cast<uint32_t>(s.TRX);
    ctrl[6] = static_cast<uint32_t>(s.TRY);
    ctrl[7] = static_cast<uint32_t>(s.TRZ);
    pack_matrix(s.LLM, ctrl + 8);
    ctrl[13] = static_cast<uint32_t>(s.RBK);
    ctrl[14] = static_cast<uint32_t>(s.GBK);
    ctrl[15] = static_cast<uint32_t>(s.BBK);
    pack_matrix(s.LCM, ctrl + 16);
    ctrl[21] = static_cast<uint32_t>(s.RFC);
    ctrl[22] = static_cast<uint32_t>(s.GFC);
    ctrl[23] = static_cast<uint32_t>(s.BFC);
    ctrl[24] = static_cast<uint32_t>(s.OFX);
    ctrl[25] = static_cast<uint32_t>(s.OFY);
    ctrl[26] = s.H;
    ctrl[27] = static_cast<uint32_t>(static_cast<int32_t>(s.DQA));
    ctrl[28] = static_cast<uint32_t>(s.DQB);
    ctrl[29] = static_cast<uint32_t>(static_cast<int32_t>(s.ZSF3));
    ctrl[30] = static_cast<uint32_t>(static_cast<int32_t>(s.ZSF4));
    ctrl[31] = s.FLAG;
}

}  // namespace PSXTovrel::GTE
