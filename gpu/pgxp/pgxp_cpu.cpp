// Precise-vertex tracking through the CPU: the interpreter's hooks for loads,
// stores, moves and the few arithmetic forms games use on packed vertices.
#include "gpu/pgxp/pgxp_internal.h"

using namespace pgxp;

namespace {

// Carries vertex shadows along while the interpreter moves words between CPU registers, memory and
// the GTE. A hook decodes the instruction, looks up the source shadow in s_gpr, s_gte or memory
// and writes the destination's; a register result that cannot be followed gets a cleared shadow in
// place of the old one. Plain copies and LUI are followed in either mode, while joining, adding or
// shifting halves and moves through HI and LO need s_cpu_mode. Operands a and b are the words the
// instruction worked on, and shadows are checked against them before a component is used.
uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }

// dest := copy of src validated against w when src is current, else cleared.
void move(PGXPValue &dest, const PGXPValue &src, bool src_real, uint32_t w) {
    // Generation is tested first because validate compares only the raw word: a stale shadow whose
    // word happens to match would otherwise pass. src_real is false for r0 and for memory without
    // a shadow.
    if (src_real && current(src)) {
        dest = src;
        validate(dest, w);
    } else {
        dest = cleared(w);
    }
}

// 16.16 components of a register word: its shadow's when usable, else the word's own.
int32_t comp_x(const PGXPValue &s, uint32_t w) { return x_usable(s, w) ? s.x : (int32_t)(w << 16); }
// The fallback is the integer coordinate with no fraction: word 0x00640032 gives Y 0x00640000
// (100.0) and, in comp_x, X 0x00320000 (50.0).
int32_t comp_y(const PGXPValue &s, uint32_t w) { return y_usable(s, w) ? s.y : (int32_t)(w & 0xFFFF0000u); }
bool any_usable(const PGXPValue &s, uint32_t w) { return x_usable(s, w) || y_usable(s, w); }

// Z stays invalid, since the depth of a sum or difference is unknown. Callers must have ruled out
// a carry or borrow between the halves.
void sum(PGXPValue &dest, uint32_t result, int32_t x, int32_t y) {
    dest = cleared(result);
    dest.x = x;
    dest.y = y;
    dest.flags = kX | kY;
}

void alu_ori(PGXPValue &dest, uint32_t rs, uint32_t result, uint32_t a, uint32_t imm) {
    // Taken by value because dest may be the same register, and the next line clears it.
    const PGXPValue src = s_gpr[rs];
    dest = cleared(result);
    // ORI with 0 is a copy, so it is followed in either mode.
    if (imm == 0) {
        if (rs == 0 || !current(src)) return;
        if (y_usable(src, a)) dest.y = src.y, dest.flags |= kY;
        if (x_usable(src, a)) dest.x = src.x, dest.flags |= kX;
        return;
    }
    // With the low half of a empty, the immediate becomes the whole low half and X is exactly
    // known: a = 0x00640000 with imm = 0x32 gives X = 50.0, and Y comes from the source if usable.
    if (!s_cpu_mode || (a & 0xFFFFu)) return;
    dest.x = (int32_t)(imm << 16);
    dest.flags |= kX;
    if (rs != 0 && y_usable(src, a)) dest.y = src.y, dest.flags |= kY;
}

void alu_addi(PGXPValue &dest, uint32_t rs, uint32_t result, uint32_t a, uint32_t imm) {
    const PGXPValue src = s_gpr[rs];
    if (imm == 0) return move(dest, src, rs != 0, result);
    // The halves can be added separately only if the low sum stays within 16 bits. a = 0x0064000A
    // with imm = -5 gives low = 5, so X drops by 5.0 and Y stays; a = 0x00640003 gives low = -2, a
    // borrow from the Y half, and the shadow is cleared.
    const int32_t low = (int32_t)(a & 0xFFFFu) + (int32_t)imm;
    if (s_cpu_mode && rs != 0 && result == a + imm && low >= 0 && low <= 0xFFFF && any_usable(src, a))
        return sum(dest, result, comp_x(src, a) + (int32_t)(imm << 16), comp_y(src, a));
    dest = cleared(result);
}

void alu_or(PGXPValue &dest, uint32_t rs, uint32_t rt, uint32_t result, uint32_t a, uint32_t b) {
    // Overlapping bits mean the OR is not a join of two separate parts.
    if (!s_cpu_mode || (a & b)) {
        dest = cleared(result);
        return;
    }
    const PGXPValue s = s_gpr[rs], t = s_gpr[rt];
    dest = cleared(result);
    // The usual join is a = 0x00640000 and b = 0x00000032: the low half of a is empty, so X comes
    // from t, and a reaches into the high half, so Y comes from s.
    const bool low_from_t = (a & 0xFFFFu) == 0;
    const PGXPValue &lo_src = low_from_t ? t : s;
    const uint32_t lo_word = low_from_t ? b : a;
    // Without a usable X, a result whose low half is zero still gives an exact X of 0; the high
    // half is treated likewise below.
    if (x_usable(lo_src, lo_word))
        dest.x = lo_src.x, dest.flags |= kX;
    else if (!(result & 0xFFFFu))
        dest.x = 0, dest.flags |= kX;
    const bool high_from_t = a < 0x10000u;
    const PGXPValue &hi_src = high_from_t ? t : s;
    const uint32_t hi_word = high_from_t ? b : a;
    if (y_usable(hi_src, hi_word))
        dest.y = hi_src.y, dest.flags |= kY;
    else if (result <= 0xFFFFu)
        dest.y = 0, dest.flags |= kY;
}

void alu_add_sub(PGXPValue &dest, uint32_t rs, uint32_t rt, uint32_t result, uint32_t a, uint32_t b, bool add) {
    const PGXPValue s = s_gpr[rs], t = s_gpr[rt];
    // No carry (add) or borrow (subtract) may cross from the low half into the high one, or the
    // component sums would disagree with the word. 0x0001FFFF + 1 carries and is refused.
    const bool fits = add ? result == a + b && (a & 0xFFFFu) + (b & 0xFFFFu) <= 0xFFFFu
                          : result == a - b && (a & 0xFFFFu) >= (b & 0xFFFFu);
    // One precise operand is enough; comp_x and comp_y take the other from its raw word. With
    // none, the result would only pass integers off as precise.
    const bool usable = (rs != 0 && any_usable(s, a)) || (rt != 0 && any_usable(t, b));
    if (!s_cpu_mode || !fits || !usable) {
        dest = cleared(result);
        return;
    }
    const int32_t xs = comp_x(s, a), ys = comp_y(s, a), xt = comp_x(t, b), yt = comp_y(t, b);
    if (add)
        sum(dest, result, xs + xt, ys + yt);
    else
        sum(dest, result, xs - xt, ys - yt);
}

// Shifts by exactly 16 move a coordinate between the halves of a word.
void alu_shift16(PGXPValue &dest, uint32_t rt, uint32_t result, uint32_t value, bool left) {
    if (!s_cpu_mode || rt == 0 || !current(s_gpr[rt])) {
        dest = cleared(result);
        return;
    }
    PGXPValue src = s_gpr[rt];
    // Validates a local copy, so the shadow of rt itself is untouched.
    validate(src, value);
    dest = cleared(result);
    // A left shift turns X into Y: word 0x00000032 with X = 0x00324000 (50.25) becomes 0x00320000
    // with Y = 0x00324000. The low half is now zero, so X is exactly 0.
    if (left) {
        if (src.flags & kX) dest.y = src.x, dest.flags |= kY;
        dest.x = 0;
        dest.flags |= kX;
    } else {
        // A right shift turns Y into X. The high half is then zero or sign fill, so the result
        // word itself gives the exact Y, 0 or -1.0.
        if (src.flags & kY) dest.x = src.y, dest.flags |= kX;
        dest.y = (int32_t)(result & 0xFFFF0000u);
        dest.flags |= kY;
    }
}

}  // namespace

void psx_pgxp_load(CPUState *, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t rt = f_rt(insn);
    if (rt == 0) return;
    PGXPValue &dest = s_gpr[rt];
    const PGXPValue *m = mem_find(address);
    switch (insn >> 26) {
        case 0x23:  // LW
            move(dest, m ? *m : PGXPValue{}, m != nullptr, value);
            break;
        case 0x21:    // LH
        case 0x25: {  // LHU: the extension is exact, so Y is known
            dest = cleared(value);
            dest.y = (int32_t)(value & 0xFFFF0000u);
            dest.flags = kY;
            if (!m || !current(*m)) break;
            // Bit 1 of the address picks the half. Either one lands in the low half of the
            // register, so a load from the upper half turns the stored Y into X. The half loaded
            // must still match the shadow's word.
            const uint32_t half = value & 0xFFFFu;
            if (!(address & 2) && (m->flags & kX) && half == (m->value & 0xFFFFu)) {
                dest.x = m->x;
                dest.flags = kX | kY;
            } else if ((address & 2) && (m->flags & kY) && half == (m->value >> 16)) {
                dest.x = m->y;
                dest.flags = kX | kY;
            }
            break;
        }
        default: dest = cleared(value); break;
    }
}

void psx_pgxp_store(CPUState *, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active || !has_shadow(address)) return;
    const uint32_t rt = f_rt(insn);
    PGXPValue *m = mem_find(address);
    switch (insn >> 26) {
        case 0x2B: {  // SW
            // A stale or r0 source still writes a cleared shadow, which replaces the one an
            // existing page holds for this address.
            PGXPValue v = cleared(value);
            if (rt != 0 && current(s_gpr[rt])) {
                v = s_gpr[rt];
                validate(v, value);
            }
            mem_put(address, v);
            break;
        }
        case 0x29: {  // SH
            const bool high = address & 2;
            const uint32_t half = value & 0xFFFFu;
            // Starts from the shadow of the whole word so that the other half keeps its precision:
            // two SH, X at offset 0 and Y at offset 2, build up a complete vertex.
            PGXPValue v = m ? *m : PGXPValue{};
            if (!current(v)) {
                // The other half is unknown here; it is recorded as zero without a valid flag.
                v = cleared(high ? half << 16 : half);
            } else {
                v.value = high ? (v.value & 0xFFFFu) | (half << 16) : (v.value & 0xFFFF0000u) | half;
                v.flags &= (uint16_t) ~((high ? kY : kX) | kZ);
            }
            v.z = 0;
            const PGXPValue &r = s_gpr[rt];
            // SH stores the low half of the register, so the register's X is the source even when
            // it becomes Y in memory.
            if (rt != 0 && current(r) && (r.flags & kX) && half == (r.value & 0xFFFFu)) {
                if (high)
                    v.y = r.x, v.flags |= kY;
                else
                    v.x = r.x, v.flags |= kX;
            }
            mem_put(address, v);
            break;
        }
        case 0x28:  // SB
            if (m && current(*m)) {
                // The byte is patched into the raw word, and the half that holds it loses its
                // component: offsets 0 and 1 (shift 0 and 8) drop X, offsets 2 and 3 drop Y.
                const uint32_t shift = (address & 3) * 8;
                m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
                m->flags &= (uint16_t) ~((shift < 16 ? kX : kY) | kZ);
                m->z = 0;
            }
            break;
        default:  // SWL, SWR
            // advance_generation never leaves s_gen at 0, so this stamp marks the shadow stale.
            if (m) m->generation = 0;
            break;
    }
}

void psx_pgxp_alu(CPUState *, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    const uint32_t op = insn >> 26, rs = f_rs(insn), rt = f_rt(insn);
    if (op == 0x0F) {  // LUI: both halves exact, whatever the mode
        if (rt) s_gpr[rt] = PGXPValue{0, (int32_t)(result & 0xFFFF0000u), 0, kX | kY, result, s_gen};
        return;
    }
    if (op != 0) {
        if (rt == 0) return;
        if (op == 0x0D)
            alu_ori(s_gpr[rt], rs, result, a, b);
        else if (op == 0x08 || op == 0x09)
            alu_addi(s_gpr[rt], rs, result, a, b);
        else
            s_gpr[rt] = cleared(result);
        return;
    }
    const uint32_t funct = insn & 63, rd = f_rd(insn);
    // Handled before the rd test below, because these two name no destination in rd and would be
    // dropped there.
    if (funct == 0x11 || funct == 0x13) {  // MTHI, MTLO
        PGXPValue &dest = s_gpr[funct == 0x11 ? kHi : kLo];
        move(dest, s_gpr[rs], s_cpu_mode && rs != 0, a);
        return;
    }
    if (rd == 0) return;
    PGXPValue &dest = s_gpr[rd];
    switch (funct) {
        case 0x10:
        case 0x12:  // MFHI, MFLO
            move(dest, s_gpr[funct == 0x10 ? kHi : kLo], s_cpu_mode, result);
            break;
        case 0x20:
        case 0x21:
        case 0x25:  // ADD, ADDU, OR
            // With r0 as one operand, ADD, ADDU and OR are register moves and are followed in
            // either mode.
            if (rt == 0)
                move(dest, s_gpr[rs], rs != 0, result);
            else if (rs == 0)
                move(dest, s_gpr[rt], true, result);
            else if (funct == 0x25)
                alu_or(dest, rs, rt, result, a, b);
            else
                alu_add_sub(dest, rs, rt, result, a, b, true);
            break;
        case 0x22:
        case 0x23:  // SUB, SUBU
            alu_add_sub(dest, rs, rt, result, a, b, false);
            break;
        case 0x00:
        case 0x04:  // SLL, SLLV
            // For shifts, a is the word being shifted and b the amount.
            if ((b & 31) == 16)
                alu_shift16(dest, rt, result, a, true);
            else
                dest = cleared(result);
            break;
        case 0x02:
        case 0x03:
        case 0x06:
        case 0x07:  // SRL, SRA, SRLV, SRAV
            if ((b & 31) == 16)
                alu_shift16(dest, rt, result, a, false);
            else
                dest = cleared(result);
            break;
        default: dest = cleared(result); break;
    }
}

void psx_pgxp_muldiv(CPUState *, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active) return;
    // A product or quotient is no longer a packed vertex, so both shadows are replaced.
    s_gpr[kHi] = cleared(hi);
    s_gpr[kLo] = cleared(lo);
}

void psx_pgxp_cop2(CPUState *, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const uint32_t op = insn >> 26, rt = f_rt(insn);
    if (op == 0x32) {  // LWC2
        const PGXPValue *m = mem_find(address);
        move(s_gte[rt], m ? *m : PGXPValue{}, m != nullptr, value);
        return;
    }
    if (op == 0x3A) {  // SWC2
        if (!has_shadow(address)) return;
        PGXPValue v = cleared(value);
        if (current(s_gte[rt])) {
            v = s_gte[rt];
            validate(v, value);
        }
        mem_put(address, v);
        return;
    }
    const uint32_t rd = f_rd(insn);
    switch (f_rs(insn)) {
        case 0:  // MFC2
            // The transferred word is checked against the shadow, so a register that reads back
            // differently loses the halves that differ.
            if (rt) move(s_gpr[rt], s_gte[rd], true, value);
            break;
        case 2:  // CFC2
            if (rt) s_gpr[rt] = cleared(value);
            break;
        case 4:  // MTC2
            // A write from r0 has no source shadow and clears the GTE register's.
            move(s_gte[rd], s_gpr[rt], rt != 0, value);
            break;
        default: break;  // CTC2
    }
}
