#include "tools/psx_guest_exe/mips1_check.h"

#include <cstring>

namespace {

// These four helpers cut out the five-bit register and shift fields. For 0x00221821 (ADDU) they
// give rs 1, rt 2, rd 3 and sa 0.
uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
uint32_t sa(uint32_t w) { return (w >> 6) & 31; }

// SPECIAL: besides the function code, the fields an instruction does not use must be
// zero; later ISAs reuse them (ROTR is SRL with rs 1, JR.HB sets bit 10).
const char *special_violation(uint32_t w) {
    switch (w & 63) {
        case 0x00:
        case 0x02:
        case 0x03:  // SLL SRL SRA
            // The all-zero word, the usual NOP, is an SLL with every field zero and passes here.
            // SRL 0x00021082 passes too, while 0x00221082 has rs 1 and is reported as ROTR.
            return rs(w) ? "shift with nonzero rs (ROTR or later)" : nullptr;
        case 0x04:
        case 0x06:
        case 0x07:  // SLLV SRLV SRAV
            return sa(w) ? "variable shift with nonzero sa (ROTRV or later)" : nullptr;
        case 0x08:  // JR
            // The mask covers bits 6 to 20, so it tests rt, rd and the hint field at once. JR $31
            // is 0x03E00008 and passes; 0x03E00408 has bit 10 set and fails.
            return (w & 0x1FFFC0) ? "JR with nonzero rt/rd/hint" : nullptr;
        case 0x09:  // JALR
            // rd is left out of the test because JALR uses it as the link register, and any value
            // is legal there.
            return (rt(w) || sa(w)) ? "JALR with nonzero rt/hint" : nullptr;
        case 0x0C:
        case 0x0D:  // SYSCALL BREAK
            // The bits between opcode and function are a free code for the exception handler, so
            // every value is accepted.
            return nullptr;
        case 0x10:
        case 0x12:  // MFHI MFLO
            return (rs(w) || rt(w) || sa(w)) ? "MFHI/MFLO with nonzero fields" : nullptr;
        case 0x11:
        case 0x13:  // MTHI MTLO
            // Only rs is an operand here, so the same mask as for JR applies.
            return (w & 0x1FFFC0) ? "MTHI/MTLO with nonzero fields" : nullptr;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:  // MULT MULTU DIV DIVU
            return (rd(w) || sa(w)) ? "multiply/divide with nonzero rd/sa" : nullptr;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // ADD ADDU SUB SUBU
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:  // AND OR XOR NOR
        case 0x2A:
        case 0x2B:  // SLT SLTU
            return sa(w) ? "ALU operation with nonzero sa" : nullptr;
        case 0x0F: return "SYNC (MIPS II)";
        case 0x0A:
        case 0x0B:
        case 0x01: return "conditional move (MIPS IV)";
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33:
        case 0x34:
        case 0x36: return "trap instruction (MIPS II)";
        default: return "SPECIAL function outside MIPS I";
    }
}

const char *cop0_violation(uint32_t w) {
    // Bit 25 is also the top bit of the rs field, so it must be tested before the switch on rs.
    // RFE is 0x42000010, whose low 25 bits are 0x10.
    if (w & (1u << 25))  // coprocessor operation: only RFE exists on the console
        return (w & 0x1FFFFFF) == 0x10 ? nullptr : "COP0 operation other than RFE";
    switch (rs(w)) {
        case 0:
        case 4:  // MFC0 MTC0
            return (w & 0x7FF) ? "MFC0/MTC0 with nonzero low bits" : nullptr;
        case 8:  // BC0F BC0T
            // rt selects the condition: 0 branches on false, 1 on true. Values 2 and 3 are the
            // branch-likely forms of MIPS II.
            return rt(w) <= 1 ? nullptr : "COP0 branch form outside MIPS I";
        default: return "COP0 move form outside MIPS I";
    }
}

const char *cop2_violation(uint32_t w) {
    // The low 25 bits of a command are not examined, so any GTE command word is accepted.
    if (w & (1u << 25))  // GTE command
        return nullptr;
    switch (rs(w)) {
        case 0:
        case 2:
        case 4:
        case 6:  // MFC2 CFC2 MTC2 CTC2
            return (w & 0x7FF) ? "GTE move with nonzero low bits" : nullptr;
        case 8:  // BC2F BC2T
            return rt(w) <= 1 ? nullptr : "COP2 branch form outside MIPS I";
        default: return "COP2 move form outside MIPS I (MFHC2 or later)";
    }
}

}  // namespace

const char *psx_mips1_violation(uint32_t w) {
    switch (w >> 26) {
        case 0x00: return special_violation(w);
        case 0x01:  // REGIMM
            // In this group rt selects the operation: 0 and 1 are BLTZ and BGEZ, 16 and 17 the
            // same tests with a link (BLTZAL, BGEZAL).
            switch (rt(w)) {
                case 0:
                case 1:
                case 16:
                case 17: return nullptr;
                default: return "REGIMM form outside MIPS I (branch-likely or trap)";
            }
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05: return nullptr;  // J JAL BEQ BNE
        case 0x06:
        case 0x07:  // BLEZ BGTZ
            return rt(w) ? "BLEZ/BGTZ with nonzero rt" : nullptr;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:  // ADDI ADDIU SLTI SLTIU
        case 0x0C:
        case 0x0D:
        case 0x0E:  // ANDI ORI XORI
            return nullptr;
        case 0x0F: return rs(w) ? "LUI with nonzero rs (AUI)" : nullptr;
        case 0x10: return cop0_violation(w);
        case 0x11: return "COP1 (the console has no FPU)";
        case 0x12: return cop2_violation(w);
        case 0x13: return "COP3 (not present on the console)";
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17: return "branch-likely (MIPS II)";
        case 0x1C: return "SPECIAL2 (MUL, MADD, CLZ: MIPS32)";
        case 0x1F: return "SPECIAL3 (EXT, INS, SEB: MIPS32r2)";
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // LB LH LWL LW
        case 0x24:
        case 0x25:
        case 0x26:  // LBU LHU LWR
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:  // SB SH SWL SW
        case 0x2E:  // SWR
        case 0x32:
        case 0x3A:  // LWC2 SWC2
            return nullptr;
        case 0x2F: return "CACHE (MIPS III)";
        case 0x30: return "LL (MIPS II; LWC0 does not exist on the console)";
        case 0x38: return "SC (MIPS II; SWC0 does not exist on the console)";
        case 0x31:
        case 0x39: return "LWC1/SWC1 (the console has no FPU)";
        case 0x33:
        case 0x3B: return "LWC3/SWC3 (not present on the console)";
        // Reached by every opcode not named above, so an encoding is rejected unless a case
        // explicitly accepts it.
        default: return "primary opcode outside MIPS I";
    }
}

std::vector<Mips1Finding> psx_mips1_check(const GuestElf &elf) {
    std::vector<Mips1Finding> findings;
    for (const auto &code : elf.code) {
        // Adding to off avoids the underflow that size() - 4 would give for a section shorter than
        // four bytes. A 10-byte section yields words at offsets 0 and 4.
        for (size_t off = 0; off + 4 <= code.bytes.size(); off += 4) {
            uint32_t word;
            // memcpy avoids an unaligned or aliased read through a cast pointer. It takes the
            // host's byte order, which has to be little-endian to match the ELF.
            std::memcpy(&word, code.bytes.data() + off, 4);
            if (const char *reason = psx_mips1_violation(word))
                findings.push_back({code.vaddr + static_cast<uint32_t>(off), word, code.name, reason});
        }
    }
    return findings;
}
