// SPU reverb (half rate, inside the work area at the end of sound RAM) and the
// four capture buffers.
#include "devices/spu_internal.h"
#include "devices/spu_ram_versions.h"

namespace {

// Register indices of the reverb block.
constexpr int R_vLOUT = spu_reg(0x1F801D84), R_vROUT = spu_reg(0x1F801D86);
constexpr int R_dAPF1 = spu_reg(0x1F801DC0), R_dAPF2 = spu_reg(0x1F801DC2);
constexpr int R_vIIR = spu_reg(0x1F801DC4), R_vCOMB1 = spu_reg(0x1F801DC6);
constexpr int R_vCOMB2 = spu_reg(0x1F801DC8), R_vCOMB3 = spu_reg(0x1F801DCA);
constexpr int R_vCOMB4 = spu_reg(0x1F801DCC), R_vWALL = spu_reg(0x1F801DCE);
constexpr int R_vAPF1 = spu_reg(0x1F801DD0), R_vAPF2 = spu_reg(0x1F801DD2);
constexpr int R_mLSAME = spu_reg(0x1F801DD4), R_mRSAME = spu_reg(0x1F801DD6);
constexpr int R_mLCOMB1 = spu_reg(0x1F801DD8), R_mRCOMB1 = spu_reg(0x1F801DDA);
constexpr int R_mLCOMB2 = spu_reg(0x1F801DDC), R_mRCOMB2 = spu_reg(0x1F801DDE);
constexpr int R_dLSAME = spu_reg(0x1F801DE0), R_dRSAME = spu_reg(0x1F801DE2);
constexpr int R_mLDIFF = spu_reg(0x1F801DE4), R_mRDIFF = spu_reg(0x1F801DE6);
constexpr int R_mLCOMB3 = spu_reg(0x1F801DE8), R_mRCOMB3 = spu_reg(0x1F801DEA);
constexpr int R_mLCOMB4 = spu_reg(0x1F801DEC), R_mRCOMB4 = spu_reg(0x1F801DEE);
constexpr int R_dLDIFF = spu_reg(0x1F801DF0), R_dRDIFF = spu_reg(0x1F801DF2);
constexpr int R_mLAPF1 = spu_reg(0x1F801DF4), R_mRAPF1 = spu_reg(0x1F801DF6);
constexpr int R_mLAPF2 = spu_reg(0x1F801DF8), R_mRAPF2 = spu_reg(0x1F801DFA);
constexpr int R_vLIN = spu_reg(0x1F801DFC), R_vRIN = spu_reg(0x1F801DFE);

int32_t vol(int reg) { return (int16_t)g_spu.regs[reg]; }
int32_t mul(int32_t a, int32_t b) { return (a * b) >> 15; }

// The reverb work area as one step sees it: its base, its size and the
// current address's distance from the base, read once for the step's 28
// accesses.
struct RevArea {
    int32_t base = (int32_t)g_spu.regs[SPU_R_MBASE] * 8;
    int32_t size = (int32_t)SPU_RAM_BYTES - base;
    int32_t cur = (int32_t)g_spu.rev_cur - base;

    // Register reg's address plus a byte offset, wrapped into the area (the
    // remainder with the sign of the distance, plus size when negative).
    // One compare and subtract or add covers the usual case; only an area
    // smaller than an offset or a register's reach takes the division.
    uint32_t address(int reg, int32_t offset) const {
        int32_t m = cur + (int32_t)g_spu.regs[reg] * 8 + offset;
        if (m >= size) {
            m -= size;
            if (m >= size) m %= size;
        } else if (m < 0) {
            m += size;
            if (m < 0) {
                m %= size;
                if (m < 0) m += size;
            }
        }
        return (uint32_t)(base + m) & 0x7FFFE;
    }

    int16_t read(int reg, int32_t offset) const {
        uint32_t a = address(reg, offset);
        spu_irq_check(a, 2);
        return (int16_t)(spu_ram[a] | (spu_ram[a + 1] << 8));
    }

    void write(int reg, int32_t value) const {
        uint32_t a = address(reg, 0);
        spu_irq_check(a, 2);
        uint16_t v = (uint16_t)(int16_t)spu_clamp16(value);
        spu_ram[a] = (uint8_t)v;
        spu_ram[a + 1] = (uint8_t)(v >> 8);
        spu_ram_note_store(a);
    }

    // One same-side or cross reflection: [m] = [m-2] + vIIR × (in + wall - [m-2]).
    void reflect(bool enable, int m, int d, int32_t in) const {
        int32_t d_val = read(d, 0);
        int32_t prev = read(m, -2);
        if (enable) write(m, prev + mul(vol(R_vIIR), mul(d_val, vol(R_vWALL)) + in - prev));
    }

    int32_t all_pass(bool enable, int m, int d_reg, int v_reg, int32_t in) const {
        int32_t d = -(int32_t)g_spu.regs[d_reg] * 8;
        int32_t x = in - mul(vol(v_reg), read(m, d));
        if (enable) write(m, x);
        return mul(vol(v_reg), spu_clamp16(x)) + read(m, d);
    }
};

}  // namespace

int16_t rev_read(int reg, int32_t offset) { return RevArea().read(reg, offset); }

void rev_write(int reg, int32_t value) { RevArea().write(reg, value); }

void reverb_step(int32_t in_l, int32_t in_r, bool enable) {
    const RevArea area;
    int32_t lin = enable ? mul(in_l, vol(R_vLIN)) : 0;
    int32_t rin = enable ? mul(in_r, vol(R_vRIN)) : 0;
    area.reflect(enable, R_mLSAME, R_dLSAME, lin);
    area.reflect(enable, R_mRSAME, R_dRSAME, rin);
    area.reflect(enable, R_mLDIFF, R_dRDIFF, lin);
    area.reflect(enable, R_mRDIFF, R_dLDIFF, rin);
    int32_t l = mul(vol(R_vCOMB1), area.read(R_mLCOMB1, 0));
    l += mul(vol(R_vCOMB2), area.read(R_mLCOMB2, 0));
    l += mul(vol(R_vCOMB3), area.read(R_mLCOMB3, 0));
    l += mul(vol(R_vCOMB4), area.read(R_mLCOMB4, 0));
    int32_t r = mul(vol(R_vCOMB1), area.read(R_mRCOMB1, 0));
    r += mul(vol(R_vCOMB2), area.read(R_mRCOMB2, 0));
    r += mul(vol(R_vCOMB3), area.read(R_mRCOMB3, 0));
    r += mul(vol(R_vCOMB4), area.read(R_mRCOMB4, 0));
    int32_t yl = area.all_pass(enable, R_mLAPF1, R_dAPF1, R_vAPF1, l);
    int32_t yr = area.all_pass(enable, R_mRAPF1, R_dAPF1, R_vAPF1, r);
    int32_t zl = area.all_pass(enable, R_mLAPF2, R_dAPF2, R_vAPF2, yl);
    int32_t zr = area.all_pass(enable, R_mRAPF2, R_dAPF2, R_vAPF2, yr);
    g_spu.rev_out_l = mul(spu_clamp16(zl), vol(R_vLOUT));
    g_spu.rev_out_r = mul(spu_clamp16(zr), vol(R_vROUT));
    uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    uint32_t base = (uint32_t)g_spu.regs[SPU_R_MBASE] * 8;
    g_spu.rev_cur = next > base ? next : base;
}

void spu_reverb_frame(int32_t in_l, int32_t in_r, bool enable, int32_t *out_l, int32_t *out_r) {
    if (g_spu.rev_phase == 0) {
        g_spu.rev_in_hold_l = in_l;
        g_spu.rev_in_hold_r = in_r;
        g_spu.rev_phase = 1;
        *out_l = g_spu.rev_out_l;
        *out_r = g_spu.rev_out_r;
        return;
    }
    int32_t prev_l = g_spu.rev_out_l;
    int32_t prev_r = g_spu.rev_out_r;
    reverb_step(spu_clamp16((g_spu.rev_in_hold_l + in_l) >> 1), spu_clamp16((g_spu.rev_in_hold_r + in_r) >> 1),
                enable);
    *out_l = (prev_l + g_spu.rev_out_l) >> 1;
    *out_r = (prev_r + g_spu.rev_out_r) >> 1;
    g_spu.rev_phase = 0;
}

void capture_write(uint32_t offset, int16_t sample) {
    uint32_t a = (offset + g_spu.capture_pos) & 0x7FFFF;
    spu_irq_check(a, 2);
    spu_ram[a] = (uint8_t)sample;
    spu_ram[(a + 1) & 0x7FFFF] = (uint8_t)((uint16_t)sample >> 8);
}
