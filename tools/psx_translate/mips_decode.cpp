#include "tools/psx_translate/mips_decode.h"

#include "tools/psx_guest_exe/mips1_check.h"

namespace psx_translate {

const char *psx_translate_unsupported(uint32_t w) {
    if (const char *why = psx_mips1_violation(w)) return why;
    switch (op_of(w)) {
        case 0x00: {
            uint32_t f = funct_of(w);
            bool ok = f == 0x00 || (f >= 0x02 && f <= 0x04) || f == 0x06 || f == 0x07 || f == 0x08 || f == 0x09 ||
                      f == 0x0C || f == 0x0D || (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) ||
                      (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
            return ok ? nullptr : "SPECIAL function the console lacks";
        }
        case 0x01: {
            uint32_t rt = rt_of(w);
            return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? nullptr : "REGIMM form the console lacks";
        }
        case 0x10: {
            uint32_t rs = rs_of(w);
            // Even rs values below 8 are the four register moves 0, 2, 4 and 6; rs 16 counts only
            // with function 0x10, RFE.
            bool ok = (rs < 8 && !(rs & 1)) || (rs == 16 && funct_of(w) == 0x10);
            return ok ? nullptr : "COP0 operation other than MFC0, CFC0, MTC0, CTC0, RFE";
        }
        case 0x12: {
            uint32_t rs = rs_of(w);
            // With bit 25 set the word is a GTE command and its other bits are not looked at;
            // without it only the four register moves pass.
            return (w & (1u << 25)) || (rs < 8 && !(rs & 1)) ? nullptr : "COP2 operation the GTE lacks";
        }
        default: {
            uint32_t op = op_of(w);
            bool ok = (op >= 0x02 && op <= 0x0F) || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
                      op == 0x2E || op == 0x32 || op == 0x3A;
            return ok ? nullptr : "opcode the console lacks";
        }
    }
}

Decoded psx_translate_decode(uint32_t pc, uint32_t w) {
    Decoded d;
    // The offset counts words from the delay slot, and unsigned wraparound takes care of backward
    // branches: at 0x80010000 an offset of 0xFFFF gives 0x80010004 - 4, the branch itself.
    uint32_t branch_target = pc + 4 + (simm_of(w) << 2);
    switch (op_of(w)) {
        case 0x00:
            // The target of a register jump is known only at run time, so d.target stays 0 here.
            if (funct_of(w) == 0x08) d.flow = Flow::jump_reg;
            if (funct_of(w) == 0x09) d.flow = Flow::call_reg;
            break;
        case 0x01:
            d.flow = (rt_of(w) & 0x10) ? Flow::branch_link : Flow::branch;
            d.target = branch_target;
            break;
        case 0x02:
        case 0x03:
            d.flow = op_of(w) == 0x02 ? Flow::jump : Flow::call;
            // The top four bits come from the delay slot's address, not from pc: a J at 0x8FFFFFFC
            // lands in the region of 0x90000000.
            d.target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            break;
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
            d.flow = Flow::branch;
            d.target = branch_target;
            break;
        default: break;
    }
    return d;
}

bool psx_translate_is_gpr_load(uint32_t w) { return op_of(w) >= 0x20 && op_of(w) <= 0x26; }

// The interpreter's roles: which of rs, rt, rd (and r31) each instruction names.
uint32_t psx_translate_step_mask(uint32_t w) {
    enum : uint32_t { RS = 1, RT = 2, RD = 4, RA = 8 };
    uint32_t roles = 0;
    uint32_t op = op_of(w);
    if (op == 0x00) {
        uint32_t f = funct_of(w);
        if (f == 0x00 || f == 0x02 || f == 0x03)
            roles = RT | RD;
        else if (f == 0x04 || f == 0x06 || f == 0x07)
            roles = RS | RT | RD;
        else if (f == 0x08 || f == 0x09)
            roles = RS | RD;
        else if (f == 0x10 || f == 0x12)
            roles = RD;
        else if (f == 0x11 || f == 0x13)
            roles = RS;
        else if (f >= 0x18 && f <= 0x1B)
            roles = RS | RT;
        else if ((f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B)
            roles = RS | RT | RD;
    } else if (op == 0x01) {
        // Only rt 16 and 17, the linking forms, also name r31.
        roles = RS | ((rt_of(w) & 0x1E) == 0x10 ? (uint32_t)RA : 0u);
    } else if (op == 0x03) {
        roles = RA;
    } else if (op == 0x04 || op == 0x05) {
        roles = RS | RT;
    } else if (op == 0x06 || op == 0x07) {
        roles = RS;
    } else if (op >= 0x08 && op <= 0x0E) {
        // rt is the destination here, yet it counts as named just like a source.
        roles = RS | RT;
    } else if (op == 0x0F) {
        roles = RT;
    } else if (op >= 0x20 && op <= 0x26) {
        return 0;
    } else if ((op >= 0x28 && op <= 0x2B) || op == 0x2E) {
        roles = RS | RT;
    }
    uint32_t mask = 0;
    if (roles & RS) mask |= 1u << rs_of(w);
    if (roles & RT) mask |= 1u << rt_of(w);
    if (roles & RD) mask |= 1u << rd_of(w);
    if (roles & RA) mask |= 1u << 31;
    return mask & ~1u;  // r0 never hides a load
}

}  // namespace psx_translate
