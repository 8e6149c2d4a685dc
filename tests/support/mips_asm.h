/*
 * Each function is a pure constexpr expression that returns one 32-bit instruction word and writes
 * nothing, so a test stores the words in order itself. Nearly all go through two packers, one for
 * register-form words and one for words with a 16-bit immediate. Arguments follow assembler order,
 * which the helpers rearrange into field order. Delay slots are left to the caller: the word after
 * a jump or branch runs as well.
 */
#pragma once
// Encoders for the R3000 instructions tests place in guest RAM by hand.
#include <cstdint>

namespace mips {

// The position is the register number put into the five-bit fields (zero is 0, t8 is 24, ra is
// 31), so the order must stay. The enum is unscoped so that names convert to uint32_t without a
// cast.
enum Reg : uint32_t {
    zero,
    at,
    v0,
    v1,
    a0,
    a1,
    a2,
    a3,
    t0,
    t1,
    t2,
    t3,
    t4,
    t5,
    t6,
    t7,
    s0,
    s1,
    s2,
    s3,
    s4,
    s5,
    s6,
    s7,
    t8,
    t9,
    k0,
    k1,
    gp,
    sp,
    fp,
    ra
};

// The opcode field stays 0 and no field is masked: a shift amount above 31 would spill into rd.
// sll(t0, t1, 4) gives 0x00094100.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask keeps a negative immediate from overwriting the register and opcode fields: addiu(sp,
// sp, -8) gives 0x27BDFFF8. Values beyond 16 bits are cut silently.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (uint32_t(imm) & 0xFFFF);
}

// The all-zero word is sll zero, zero, 0, which changes nothing.
constexpr uint32_t nop() { return 0; }
constexpr uint32_t sll(Reg rd, Reg rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr uint32_t srl(Reg rd, Reg rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x02); }
constexpr uint32_t sra(Reg rd, Reg rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x03); }
constexpr uint32_t sllv(Reg rd, Reg rt, Reg rs) { return r_type(rs, rt, rd, 0, 0x04); }
constexpr uint32_t srlv(Reg rd, Reg rt, Reg rs) { return r_type(rs, rt, rd, 0, 0x06); }
constexpr uint32_t srav(Reg rd, Reg rt, Reg rs) { return r_type(rs, rt, rd, 0, 0x07); }
constexpr uint32_t jr(Reg rs) { return r_type(rs, 0, 0, 0, 0x08); }
// The link register has no default here; a normal call passes ra as rd.
constexpr uint32_t jalr(Reg rd, Reg rs) { return r_type(rs, 0, rd, 0, 0x09); }
constexpr uint32_t syscall() { return 0x0C; }
constexpr uint32_t mfhi(Reg rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr uint32_t mthi(Reg rs) { return r_type(rs, 0, 0, 0, 0x11); }
constexpr uint32_t mflo(Reg rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr uint32_t mtlo(Reg rs) { return r_type(rs, 0, 0, 0, 0x13); }
// Products and quotients go to HI and LO, so there is no rd; mfhi and mflo fetch them.
constexpr uint32_t mult(Reg rs, Reg rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr uint32_t multu(Reg rs, Reg rt) { return r_type(rs, rt, 0, 0, 0x19); }
constexpr uint32_t div(Reg rs, Reg rt) { return r_type(rs, rt, 0, 0, 0x1A); }
constexpr uint32_t divu(Reg rs, Reg rt) { return r_type(rs, rt, 0, 0, 0x1B); }
constexpr uint32_t add(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr uint32_t addu(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t sub(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x22); }
constexpr uint32_t subu(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x23); }
// The underscore is needed because and, or and xor are operator tokens in C++.
constexpr uint32_t and_(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x24); }
constexpr uint32_t or_(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t xor_(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x26); }
constexpr uint32_t nor(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x27); }
constexpr uint32_t slt(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x2A); }
constexpr uint32_t sltu(Reg rd, Reg rs, Reg rt) { return r_type(rs, rt, rd, 0, 0x2B); }

// These four share opcode 1; the rt field selects the condition and whether to link. Branch
// offsets count instructions from the delay slot, not bytes: -1 branches to itself.
constexpr uint32_t bltz(Reg rs, int32_t off) { return i_type(1, rs, 0, off); }
constexpr uint32_t bgez(Reg rs, int32_t off) { return i_type(1, rs, 1, off); }
constexpr uint32_t bltzal(Reg rs, int32_t off) { return i_type(1, rs, 16, off); }
constexpr uint32_t bgezal(Reg rs, int32_t off) { return i_type(1, rs, 17, off); }
// Takes a byte address and keeps 26 bits of its word index: j(0x80010000) gives 0x08004000. The
// top four address bits come from the delay slot's address.
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t beq(Reg rs, Reg rt, int32_t off) { return i_type(4, rs, rt, off); }
constexpr uint32_t bne(Reg rs, Reg rt, int32_t off) { return i_type(5, rs, rt, off); }
constexpr uint32_t blez(Reg rs, int32_t off) { return i_type(6, rs, 0, off); }
constexpr uint32_t bgtz(Reg rs, int32_t off) { return i_type(7, rs, 0, off); }
constexpr uint32_t addi(Reg rt, Reg rs, int32_t imm) { return i_type(8, rs, rt, imm); }
constexpr uint32_t addiu(Reg rt, Reg rs, int32_t imm) { return i_type(9, rs, rt, imm); }
constexpr uint32_t slti(Reg rt, Reg rs, int32_t imm) { return i_type(10, rs, rt, imm); }
constexpr uint32_t sltiu(Reg rt, Reg rs, int32_t imm) { return i_type(11, rs, rt, imm); }
// The CPU zero-extends the immediate of these three, unlike addiu or slti, hence the unsigned
// parameter.
constexpr uint32_t andi(Reg rt, Reg rs, uint32_t imm) { return i_type(12, rs, rt, int32_t(imm)); }
constexpr uint32_t ori(Reg rt, Reg rs, uint32_t imm) { return i_type(13, rs, rt, int32_t(imm)); }
constexpr uint32_t xori(Reg rt, Reg rs, uint32_t imm) { return i_type(14, rs, rt, int32_t(imm)); }
// Pass the upper half already shifted down; a full address would lose its top bits to the mask.
constexpr uint32_t lui(Reg rt, uint32_t imm) { return i_type(15, 0, rt, int32_t(imm)); }
// rd is a plain number because it names a coprocessor 0 register, not a Reg.
constexpr uint32_t mfc0(Reg rt, uint32_t rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc0(Reg rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t rfe() { return 0x42000010; }
// Loads and stores read like rt, off(base): lw(ra, 16, sp) gives 0x8FBF0010. On the R3000 a loaded
// value is not yet visible to the next instruction.
constexpr uint32_t lb(Reg rt, int32_t off, Reg base) { return i_type(0x20, base, rt, off); }
constexpr uint32_t lh(Reg rt, int32_t off, Reg base) { return i_type(0x21, base, rt, off); }
constexpr uint32_t lwl(Reg rt, int32_t off, Reg base) { return i_type(0x22, base, rt, off); }
constexpr uint32_t lw(Reg rt, int32_t off, Reg base) { return i_type(0x23, base, rt, off); }
constexpr uint32_t lbu(Reg rt, int32_t off, Reg base) { return i_type(0x24, base, rt, off); }
constexpr uint32_t lhu(Reg rt, int32_t off, Reg base) { return i_type(0x25, base, rt, off); }
constexpr uint32_t lwr(Reg rt, int32_t off, Reg base) { return i_type(0x26, base, rt, off); }
constexpr uint32_t sb(Reg rt, int32_t off, Reg base) { return i_type(0x28, base, rt, off); }
constexpr uint32_t sh(Reg rt, int32_t off, Reg base) { return i_type(0x29, base, rt, off); }
constexpr uint32_t swl(Reg rt, int32_t off, Reg base) { return i_type(0x2A, base, rt, off); }
constexpr uint32_t sw(Reg rt, int32_t off, Reg base) { return i_type(0x2B, base, rt, off); }
constexpr uint32_t swr(Reg rt, int32_t off, Reg base) { return i_type(0x2E, base, rt, off); }

}  // namespace mips
