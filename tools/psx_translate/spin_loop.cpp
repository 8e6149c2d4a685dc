#include "tools/psx_translate/spin_loop.h"

#include "tools/psx_translate/mips_decode.h"

namespace psx_translate {

namespace {

uint32_t bit(uint32_t r) { return r ? 1u << r : 0u; }

// The registers a loop word reads and writes; false for words a polling loop
// may not hold (stores, traps, multiply/divide, coprocessors, byte loads and
// the unaligned ones, whose reads leave the RAM fast path).
bool pure_word(uint32_t w, uint32_t &reads, uint32_t &writes) {
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    reads = writes = 0;
    if (op == 0x00) {
        const uint32_t f = funct_of(w);
        if (f == 0x00 || f == 0x02 || f == 0x03) {
            reads = bit(rt);
        } else if (f == 0x04 || f == 0x06 || f == 0x07 || f == 0x21 || (f >= 0x23 && f <= 0x27) || f == 0x2A ||
                   f == 0x2B) {
            reads = bit(rs) | bit(rt);
        } else {
            return false;
        }
        writes = bit(rd);
        return true;
    }
    if ((op >= 0x09 && op <= 0x0E) || op == 0x21 || op == 0x23 || op == 0x25) {
        reads = bit(rs);
        writes = bit(rt);
        return true;
    }
    if (op == 0x0F) {
        writes = bit(rt);
        return true;
    }
    return false;
}

// The closing branch: conditional, without a link.
bool plain_branch(uint32_t w, uint32_t &reads) {
    const uint32_t op = op_of(w);
    if (op == 0x04 || op == 0x05) {
        reads = bit(rs_of(w)) | bit(rt_of(w));
        return true;
    }
    if (op == 0x06 || op == 0x07 || (op == 0x01 && rt_of(w) <= 1)) {
        reads = bit(rs_of(w));
        return true;
    }
    return false;
}

}  // namespace

bool psx_translate_is_spin_loop(const uint32_t *words, uint32_t n) {
    if (n < 2) return false;
    uint32_t live_in = 0, written = 0, reads = 0, writes = 0;
    for (uint32_t i = 0; i < n; i++) {
        const bool branch = i == n - 2;
        if (branch ? !plain_branch(words[i], reads) : !pure_word(words[i], reads, writes)) return false;
        live_in |= reads & ~written;
        if (!branch) written |= writes;
    }
    return (live_in & written) == 0;
}

}  // namespace psx_translate
