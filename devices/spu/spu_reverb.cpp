// SPU reverb: half rate, inside the work area at the end of sound RAM.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_ram_versions.h"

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
constexpr int R_FIRST = R_dAPF1, R_COUNT = 32;

int32_t vol(int reg) { return (int16_t)g_spu.regs[reg]; }
int32_t mul(int32_t a, int32_t b) { return (a * b) >> 15; }

int32_t area_base() { return (int32_t)g_spu.regs[SPU_R_MBASE] * 8; }

// m wrapped into [0, size): one compare and subtract or add covers the usual
// case; only an area smaller than an offset or a register's reach takes the
// division.
int32_t wrap(int32_t m, int32_t size) {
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
    return m;
}

// Register reg's reach plus a byte offset, wrapped into the area.
int32_t reach_of(int reg, int32_t offset, int32_t size) { return wrap((int32_t)g_spu.regs[reg] * 8 + offset, size); }

// Where a step's accesses fall, as reaches from the current address already
// wrapped into the area, so that a step wraps each access with one compare.
// Made again whenever MBASE or a reverb register differs from those it was
// made from; it is no machine state.
enum RevGroup { REFL_D, REFL_PREV, REFL_M, COMB_L, COMB_R, APF_M, APF_D, REV_GROUPS };
struct RevPlan {
    uint16_t made_from[1 + R_COUNT];
    bool made = false;
    int32_t base, size;
    // Four reaches a group: the reflections (same side left and right, then
    // the cross ones) with the combs, and the all-passes (left and right of
    // the first, then of the second).
    alignas(16) int32_t reach[REV_GROUPS][4];

    bool current() const {
        return made && made_from[0] == g_spu.regs[SPU_R_MBASE] &&
               std::memcmp(made_from + 1, g_spu.regs + R_FIRST, sizeof(uint16_t) * R_COUNT) == 0;
    }

    void make() {
        made = true;
        made_from[0] = g_spu.regs[SPU_R_MBASE];
        for (int i = 0; i < R_COUNT; i++) made_from[1 + i] = g_spu.regs[R_FIRST + i];
        base = area_base();
        size = (int32_t)SPU_RAM_BYTES - base;
        const int refl[4][2] = {{R_mLSAME, R_dLSAME}, {R_mRSAME, R_dRSAME}, {R_mLDIFF, R_dRDIFF}, {R_mRDIFF, R_dLDIFF}};
        for (int k = 0; k < 4; k++) {
            reach[REFL_D][k] = reach_of(refl[k][1], 0, size);
            reach[REFL_PREV][k] = reach_of(refl[k][0], -2, size);
            reach[REFL_M][k] = reach_of(refl[k][0], 0, size);
        }
        const int comb[4][2] = {
            {R_mLCOMB1, R_mRCOMB1}, {R_mLCOMB2, R_mRCOMB2}, {R_mLCOMB3, R_mRCOMB3}, {R_mLCOMB4, R_mRCOMB4}};
        for (int k = 0; k < 4; k++) {
            reach[COMB_L][k] = reach_of(comb[k][0], 0, size);
            reach[COMB_R][k] = reach_of(comb[k][1], 0, size);
        }
        const int apf[4][2] = {{R_mLAPF1, R_dAPF1}, {R_mRAPF1, R_dAPF1}, {R_mLAPF2, R_dAPF2}, {R_mRAPF2, R_dAPF2}};
        for (int k = 0; k < 4; k++) {
            reach[APF_M][k] = reach_of(apf[k][0], 0, size);
            reach[APF_D][k] = reach_of(apf[k][0], -(int32_t)g_spu.regs[apf[k][1]] * 8, size);
        }
    }
};

RevPlan s_plan;

// One step's view of the work area: the sound-RAM address of each of its 28
// accesses, all made at once from the current address (each reach plus it,
// wrapped with one compare) since none depends on what the step reads or
// writes. kWatch: whether an access may raise the IRQ (see planned_step).
// Forced inline so that the step runs on the addresses in registers or on
// the stack.
template <bool kWatch>
struct RevStep {
    alignas(16) uint32_t at[REV_GROUPS][4];

    RevStep(const RevPlan &p, int32_t cur) {
#if defined(__SSE2__)
        const __m128i c = _mm_set1_epi32(cur), last = _mm_set1_epi32(p.size - 1), size = _mm_set1_epi32(p.size);
        const __m128i base = _mm_set1_epi32(p.base), mask = _mm_set1_epi32(0x7FFFE);
        for (int g = 0; g < REV_GROUPS; g++) {
            __m128i m = _mm_add_epi32(c, _mm_load_si128(reinterpret_cast<const __m128i *>(p.reach[g])));
            m = _mm_sub_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(m, last), size));
            _mm_store_si128(reinterpret_cast<__m128i *>(at[g]), _mm_and_si128(_mm_add_epi32(m, base), mask));
        }
#else
        for (int g = 0; g < REV_GROUPS; g++)
            for (int k = 0; k < 4; k++) {
                int32_t m = cur + p.reach[g][k];
                if (m >= p.size) m -= p.size;
                at[g][k] = (uint32_t)(p.base + m) & 0x7FFFE;
            }
#endif
    }

    [[gnu::always_inline]] static int32_t read(uint32_t a) {
        if (kWatch) spu_irq_check(a, 2);
        return spu_ram_get16(a);
    }

    [[gnu::always_inline]] static void write(uint32_t a, int32_t value) {
        if (kWatch) spu_irq_check(a, 2);
        spu_ram_put16(a, (uint16_t)(int16_t)spu_clamp16(value));
        spu_ram_note_store(a);
    }

    // Reflection k: [m] = [m-2] + vIIR × (in + wall - [m-2]).
    [[gnu::always_inline]] void reflect(bool enable, int k, int32_t iir, int32_t wall, int32_t in) const {
        const int32_t d_val = read(at[REFL_D][k]);
        const int32_t prev = read(at[REFL_PREV][k]);
        if (enable) write(at[REFL_M][k], prev + mul(iir, mul(d_val, wall) + in - prev));
    }

    // All-pass k.
    [[gnu::always_inline]] int32_t all_pass(bool enable, int k, int32_t v, int32_t in) const {
        const int32_t x = in - mul(v, read(at[APF_D][k]));
        if (enable) write(at[APF_M][k], x);
        return mul(v, spu_clamp16(x)) + read(at[APF_D][k]);
    }
};

template <bool kWatch>
void step_by_plan(int32_t in_l, int32_t in_r, bool enable) {
    const RevPlan &p = s_plan;
    const RevStep<kWatch> area(p, wrap((int32_t)g_spu.rev_cur - p.base, p.size));
    const int32_t iir = vol(R_vIIR), wall = vol(R_vWALL), apf1 = vol(R_vAPF1), apf2 = vol(R_vAPF2);
    const int32_t lin = enable ? mul(in_l, vol(R_vLIN)) : 0;
    const int32_t rin = enable ? mul(in_r, vol(R_vRIN)) : 0;
    const int32_t in[4] = {lin, rin, lin, rin};
    for (int k = 0; k < 4; k++) area.reflect(enable, k, iir, wall, in[k]);
    const int32_t comb_v[4] = {vol(R_vCOMB1), vol(R_vCOMB2), vol(R_vCOMB3), vol(R_vCOMB4)};
    int32_t l = 0, r = 0;
    for (int k = 0; k < 4; k++) l += mul(comb_v[k], area.read(area.at[COMB_L][k]));
    for (int k = 0; k < 4; k++) r += mul(comb_v[k], area.read(area.at[COMB_R][k]));
    const int32_t yl = area.all_pass(enable, 0, apf1, l);
    const int32_t yr = area.all_pass(enable, 1, apf1, r);
    const int32_t zl = area.all_pass(enable, 2, apf2, yl);
    const int32_t zr = area.all_pass(enable, 3, apf2, yr);
    g_spu.rev_out_l = mul(spu_clamp16(zl), vol(R_vLOUT));
    g_spu.rev_out_r = mul(spu_clamp16(zr), vol(R_vROUT));
    const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next > (uint32_t)p.base ? next : (uint32_t)p.base;
}

// Every access of a step falls in the area, at or above its base, and
// touches the IRQ address only when that lies there too; the IRQ is only
// looked at when it can still be raised at the step's start (nothing arms it
// during a step). Otherwise the step does without the per-access check.
void planned_step(int32_t in_l, int32_t in_r, bool enable) {
    const bool watch = (g_spu.regs[SPU_R_SPUCNT] & 0x40) && !g_spu.irq_flag &&
                       (uint32_t)g_spu.regs[SPU_R_IRQ_ADDR] * 8 >= (uint32_t)s_plan.base;
    if (watch)
        step_by_plan<true>(in_l, in_r, enable);
    else
        step_by_plan<false>(in_l, in_r, enable);
}

uint32_t live_address(int reg, int32_t offset) {
    const int32_t base = area_base(), size = (int32_t)SPU_RAM_BYTES - base;
    return (uint32_t)(base + wrap((int32_t)g_spu.rev_cur - base + (int32_t)g_spu.regs[reg] * 8 + offset, size)) &
           0x7FFFE;
}

}  // namespace

int16_t rev_read(int reg, int32_t offset) {
    uint32_t a = live_address(reg, offset);
    spu_irq_check(a, 2);
    return spu_ram_get16(a);
}

void rev_write(int reg, int32_t value) {
    uint32_t a = live_address(reg, 0);
    spu_irq_check(a, 2);
    spu_ram_put16(a, (uint16_t)(int16_t)spu_clamp16(value));
    spu_ram_note_store(a);
}

void spu_reverb_prepare() {
    if (!s_plan.current()) s_plan.make();
}

void reverb_step(int32_t in_l, int32_t in_r, bool enable) {
    spu_reverb_prepare();
    planned_step(in_l, in_r, enable);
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
    planned_step(spu_clamp16((g_spu.rev_in_hold_l + in_l) >> 1), spu_clamp16((g_spu.rev_in_hold_r + in_r) >> 1),
                 enable);
    *out_l = (prev_l + g_spu.rev_out_l) >> 1;
    *out_r = (prev_r + g_spu.rev_out_r) >> 1;
    g_spu.rev_phase = 0;
}
