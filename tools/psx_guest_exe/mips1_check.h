#pragma once
// Encoding check: does a word hold an instruction the console's R3000A executes?
// MIPS I as the console has it: no FPU (COP1) or COP3, no LWC0/SWC0, nothing from
// MIPS II or later (branch-likely, traps, LL/SC, SYNC, MUL, ROTR, JR.HB ...).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/psx_guest_exe/guest_elf.h"

// nullptr when the word is a console instruction, else a short reason.
const char *psx_mips1_violation(uint32_t word);

struct Mips1Finding {
    uint32_t address;
    uint32_t word;
    std::string section;
    const char *reason;
};

// Checks every word of every executable section.
std::vector<Mips1Finding> psx_mips1_check(const GuestElf &elf);
