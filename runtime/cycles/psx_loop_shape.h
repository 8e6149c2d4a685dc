#pragma once
// The shape of a polling loop the runtime may run ahead (runtime/cycles/psx_spin_loop.h),
// as the translator finds it:
// one straight path of instructions from the loop's head to the delay slot of
// the branch back to it, every other branch on the way leaving the loop; made
// of register arithmetic, loads and stores (the runtime admits each access
// only where repeating it changes nothing: a main-RAM read, a steady register
// read, a store of what a register already holds). Each iteration then
// depends only on memory, on registers the loop never writes and on its
// counters: registers that one ADDIU steps by a constant and that only the
// counter slice reads (the arithmetic and the branches that depend on a
// counter). Whoever runs the loop ahead repeats the slice to advance the
// counters and to find the first iteration that would leave.
#include <cstdint>

inline constexpr uint32_t kPsxLoopMaxWords = 32;
inline constexpr uint32_t kPsxLoopMaxAccesses = 4;

struct PsxLoopShape {
    uint32_t words;                      // the path's length: the head to the back branch's delay slot
    uint32_t transfers;                  // branches on the path (each one a block end)
    uint32_t accesses;                   // loads and stores on the path
    uint32_t stores;                     // bit j: access j (in path order) is a store
    uint8_t sizes[kPsxLoopMaxAccesses];  // each access's width in bytes
    uint32_t counters;                   // bit n: rn is a counter
    uint32_t slice_regs;                 // bit n: the slice computes rn at some point (counters included)
    uint32_t carried;                    // bit n: the slice's value of rn stands at the back edge
    uint32_t slice;                      // bit i: word i belongs to the counter slice
};

// The fields of a MIPS word the shape reads.
inline uint32_t psx_loop_op(uint32_t w) { return w >> 26; }
inline uint32_t psx_loop_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t psx_loop_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t psx_loop_rd(uint32_t w) { return (w >> 11) & 31; }

// A conditional branch without a link (BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ).
inline bool psx_loop_is_plain_branch(uint32_t w);
// A load (LB, LBU, LH, LHU, LW) or store (SB, SH, SW) of the shape, and its width.
inline bool psx_loop_is_access(uint32_t w, uint32_t &size, bool &store);

// words: the path, word i at head + 4i, the back branch (to the head) at
// words[n - 2]. False when the path is no loop the runtime may run ahead.
inline bool psx_loop_shape_of(const uint32_t *words, uint32_t n, PsxLoopShape &shape);

// A polling loop that calls a leaf, as one iteration runs it: at[i] and
// words[i] the path's addresses and words, from the head through a JAL to
// the leaf, the leaf from its entry to the delay slot of its JR RA, on from
// the return address to the delay slot of the branch back to the head; every
// other branch either leaves the path or stays on it (taken or not), and the
// path runs straight between transfers. The leaf has no branch and no store,
// and each of its loads reads main RAM at an address its own LUI, ADDIU and
// ORI build. The loop carries no register from one iteration to the next (no
// counter): while memory holds still, every iteration runs the same path the
// same way. The shape's accesses are the caller's (the runtime records
// those); its transfers every transfer of the path. False when the path is no
// such loop.
inline bool psx_call_loop_shape_of(const uint32_t *at, const uint32_t *words, uint32_t n, PsxLoopShape &shape);

// Inline, so the translator (a host tool outside the console's libraries)
// uses the rules without linking the runtime.

namespace psx_loop_shape_detail {

inline uint32_t reg_bit(uint32_t r) { return r ? 1u << r : 0u; }

enum class LoopWord { alu, access, branch, other };

struct WordRegs {
    LoopWord kind = LoopWord::other;
    uint32_t reads = 0, writes = 0;
    uint32_t address_reads = 0;  // an access: the base register; a store: also the value's
};

// Register arithmetic that cannot trap, loads and stores of the shape, and
// the plain branches; anything else (multiply/divide, coprocessors, calls,
// jumps, the unaligned and trapping forms) ends the shape.
inline WordRegs regs_of(uint32_t w) {
    WordRegs r;
    const uint32_t op = psx_loop_op(w), rs = psx_loop_rs(w), rt = psx_loop_rt(w), rd = psx_loop_rd(w);
    if (op == 0x00) {
        const uint32_t f = w & 63;
        if (f == 0x00 || f == 0x02 || f == 0x03) {
            r.reads = reg_bit(rt);
        } else if (f == 0x04 || f == 0x06 || f == 0x07 || f == 0x21 || (f >= 0x23 && f <= 0x27) || f == 0x2A ||
                   f == 0x2B) {
            r.reads = reg_bit(rs) | reg_bit(rt);
        } else {
            return r;
        }
        r.writes = reg_bit(rd);
        r.kind = LoopWord::alu;
        return r;
    }
    if (op >= 0x09 && op <= 0x0E) {
        r.reads = reg_bit(rs);
        r.writes = reg_bit(rt);
        r.kind = LoopWord::alu;
        return r;
    }
    if (op == 0x0F) {
        r.writes = reg_bit(rt);
        r.kind = LoopWord::alu;
        return r;
    }
    uint32_t size = 0;
    bool store = false;
    if (psx_loop_is_access(w, size, store)) {
        r.kind = LoopWord::access;
        r.address_reads = reg_bit(rs) | (store ? reg_bit(rt) : 0u);
        r.reads = r.address_reads;
        if (!store) r.writes = reg_bit(rt);
        return r;
    }
    if (psx_loop_is_plain_branch(w)) {
        r.kind = LoopWord::branch;
        r.reads = reg_bit(rs) | (op == 0x04 || op == 0x05 ? reg_bit(rt) : 0u);
    }
    return r;
}

// The branch at word i of an n-word path stays in the loop only by going on
// (an exit) or, for the back branch, only by being taken to the head.
inline bool branch_target_fits(uint32_t w, uint32_t i, uint32_t n) {
    const int32_t target = (int32_t)(i + 1) + (int32_t)(int16_t)(w & 0xFFFF);  // in words from the head
    if (i == n - 2) return target == 0;
    return target < 0 || target >= (int32_t)n;
}

}  // namespace psx_loop_shape_detail

inline bool psx_loop_is_plain_branch(uint32_t w) {
    const uint32_t op = psx_loop_op(w);
    return (op >= 0x04 && op <= 0x07) || (op == 0x01 && psx_loop_rt(w) <= 1);
}

inline bool psx_loop_is_access(uint32_t w, uint32_t &size, bool &store) {
    switch (psx_loop_op(w)) {
        case 0x20:
        case 0x24: size = 1, store = false; return true;
        case 0x21:
        case 0x25: size = 2, store = false; return true;
        case 0x23: size = 4, store = false; return true;
        case 0x28: size = 1, store = true; return true;
        case 0x29: size = 2, store = true; return true;
        case 0x2B: size = 4, store = true; return true;
        default: return false;
    }
}

inline bool psx_loop_shape_of(const uint32_t *words, uint32_t n, PsxLoopShape &shape) {
    using namespace psx_loop_shape_detail;
    shape = PsxLoopShape{};
    if (n < 2 || n > kPsxLoopMaxWords || !psx_loop_is_plain_branch(words[n - 2])) return false;
    WordRegs regs[kPsxLoopMaxWords];
    uint32_t written = 0, live_in = 0, writes_of[32] = {};
    for (uint32_t i = 0; i < n; i++) {
        regs[i] = regs_of(words[i]);
        if (regs[i].kind == LoopWord::other) return false;
        if (regs[i].kind == LoopWord::branch) {
            // No branch in a delay slot, and every branch where it must lead.
            if (i == n - 1 || (i && regs[i - 1].kind == LoopWord::branch)) return false;
            if (!branch_target_fits(words[i], i, n)) return false;
            shape.transfers++;
        }
        if (regs[i].kind == LoopWord::access) {
            if (shape.accesses == kPsxLoopMaxAccesses) return false;
            uint32_t size = 0;
            bool store = false;
            psx_loop_is_access(words[i], size, store);
            if (store) shape.stores |= 1u << shape.accesses;
            shape.sizes[shape.accesses++] = (uint8_t)size;
        }
        live_in |= regs[i].reads & ~written;
        written |= regs[i].writes;
        for (uint32_t r = 1; r < 32; r++)
            if (regs[i].writes & (1u << r)) writes_of[r]++;
    }
    // A register the loop both reads on entry and writes is a counter: one
    // ADDIU of itself. Every other register read on entry is never written.
    const uint32_t carried_in = live_in & written;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t w = words[i];
        const uint32_t rt = psx_loop_rt(w);
        if (psx_loop_op(w) == 0x09 && rt && rt == psx_loop_rs(w) && (carried_in & (1u << rt)) && writes_of[rt] == 1)
            shape.counters |= 1u << rt;
    }
    if (carried_in & ~shape.counters) return false;
    const uint32_t invariant = live_in & ~written;
    // What depends on a counter, along the path: the slice's words read only
    // what it computes, what the loop never writes and r0; no access depends
    // on a counter, so every iteration reads and writes the same places.
    uint32_t tainted = shape.counters;
    for (uint32_t i = 0; i < n; i++) {
        const WordRegs &r = regs[i];
        const bool depends = (r.reads & tainted) != 0;
        if (r.kind == LoopWord::access && (r.address_reads & tainted)) return false;
        if (depends && (r.reads & ~(tainted | invariant))) return false;
        if (depends) shape.slice |= 1u << i;
        if (r.kind == LoopWord::alu || r.kind == LoopWord::access) {
            if (depends && r.kind == LoopWord::alu) {
                tainted |= r.writes;
                shape.slice_regs |= r.writes;
            } else {
                tainted &= ~r.writes;
            }
        }
    }
    shape.slice_regs |= shape.counters;
    shape.carried = tainted;
    shape.words = n;
    return true;
}

namespace psx_loop_shape_detail {

// Main RAM's first 2 MB through KUSEG, KSEG0 or KSEG1.
inline bool is_main_ram(uint32_t a) {
    const uint32_t segment = a >> 29;
    return (segment == 0 || segment == 4 || segment == 5) && (a & 0x1FFFFFFFu) < 0x00200000u;
}

// What a leaf's word leaves in the registers it builds from constants.
inline void track_constants(uint32_t w, uint32_t writes, uint32_t &known, uint32_t *value) {
    const uint32_t op = psx_loop_op(w), rs = psx_loop_rs(w), rt = psx_loop_rt(w);
    known &= ~writes;
    if (!rt) return;
    if (op == 0x0F) {
        value[rt] = (w & 0xFFFF) << 16;
    } else if ((op == 0x09 || op == 0x0D) && (rs == 0 || (known & (1u << rs)))) {
        const uint32_t base = rs ? value[rs] : 0;
        value[rt] = op == 0x09 ? base + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF) : base | (w & 0xFFFF);
    } else {
        return;
    }
    known |= 1u << rt;
}

}  // namespace psx_loop_shape_detail

inline bool psx_call_loop_shape_of(const uint32_t *at, const uint32_t *words, uint32_t n, PsxLoopShape &shape) {
    using namespace psx_loop_shape_detail;
    shape = PsxLoopShape{};
    if (n < 6 || n > kPsxLoopMaxWords || !psx_loop_is_plain_branch(words[n - 2])) return false;
    constexpr uint32_t kJrRa = 0x03E00008u;
    uint32_t written = 0, live_in = 0, known = 0, value[32] = {};
    int32_t call = -1, ret = -1;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t w = words[i];
        const bool slot =
            i && (psx_loop_op(words[i - 1]) == 0x03 || words[i - 1] == kJrRa || psx_loop_is_plain_branch(words[i - 1]));
        const bool in_leaf = call >= 0 && (int32_t)i > call + 1 && (ret < 0 || (int32_t)i == ret + 1);
        // Where the path goes after word i (after a transfer: after its delay slot).
        if (!slot && i + 1 < n && at[i + 1] != at[i] + 4) return false;
        WordRegs r;
        if (psx_loop_op(w) == 0x03 || w == kJrRa) {
            if (slot || i + 2 >= n) return false;
            if (psx_loop_op(w) == 0x03) {  // the call: once, to the next word of the path
                if (call >= 0 || at[i + 2] != ((at[i] & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2))) return false;
                call = (int32_t)i;
                r.writes = 1u << 31;
            } else {  // the leaf's return: once, to the call's return address
                if (call < 0 || ret >= 0 || at[i + 2] != at[call] + 8) return false;
                ret = (int32_t)i;
                r.reads = 1u << 31;
            }
            shape.transfers++;
        } else {
            r = regs_of(w);
            if (r.kind == LoopWord::other || (in_leaf && r.kind == LoopWord::branch)) return false;
            if (r.kind == LoopWord::branch) {
                if (slot || i + 1 >= n) return false;
                const uint32_t target = at[i] + 4 + ((uint32_t)(int32_t)(int16_t)(w & 0xFFFF) << 2);
                if (i == n - 2) {
                    if (target != at[0]) return false;
                } else if (i + 2 >= n || (at[i + 2] != target && at[i + 2] != at[i] + 8)) {
                    return false;
                }
                shape.transfers++;
            }
            if (r.kind == LoopWord::access) {
                uint32_t size = 0;
                bool store = false;
                psx_loop_is_access(w, size, store);
                const uint32_t base = psx_loop_rs(w);
                if (in_leaf) {
                    if (store || !(base == 0 || (known & (1u << base)))) return false;
                    if (!is_main_ram((base ? value[base] : 0) + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF))) return false;
                } else {
                    if (shape.accesses == kPsxLoopMaxAccesses) return false;
                    if (store) shape.stores |= 1u << shape.accesses;
                    shape.sizes[shape.accesses++] = (uint8_t)size;
                }
            }
            if (in_leaf) track_constants(w, r.writes, known, value);
        }
        live_in |= r.reads & ~written;
        written |= r.writes;
    }
    // No counter: what an iteration reads before it writes, it never writes.
    if (call < 0 || ret < 0 || (live_in & written)) return false;
    shape.words = n;
    return true;
}
