#pragma once
// Decoding of the console's MIPS I words for the translator: fields, what kind
// of control transfer a word is, and which words the translator runs.
#include <cstdint>

namespace psx_translate {

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t funct_of(uint32_t w) { return w & 63; }
inline uint32_t simm_of(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }

enum class Flow {
    none,         // straight-line instruction
    branch,       // conditional branch (BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ)
    branch_link,  // BLTZAL, BGEZAL: link whether taken or not
    jump,         // J
    call,         // JAL
    jump_reg,     // JR
    call_reg,     // JALR
};

struct Decoded {
    Flow flow = Flow::none;
    uint32_t target = 0;  // static target of branch, branch_link, jump, call
};

// nullptr when the translator runs the word, else why it cannot.
const char *psx_translate_unsupported(uint32_t w);
// The control transfer of a word at pc.
Decoded psx_translate_decode(uint32_t pc, uint32_t w);
inline bool is_transfer(Flow f) { return f != Flow::none; }

// Registers the instruction step names (bit n for rn), as the interpreter
// clears them; loads into general registers are not stepped (0).
uint32_t psx_translate_step_mask(uint32_t w);
bool psx_translate_is_gpr_load(uint32_t w);

}  // namespace psx_translate
