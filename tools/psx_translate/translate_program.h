#pragma once
// The translator's view of a guest program: its code words, the functions it
// is cut into (symbols, the ELF entry and JAL targets give the entries) and
// the labels inside each function (branch targets, the instruction after each
// branch, jump and call, after each SYSCALL and COP0 write, and code addresses
// found in data such as jump tables). Every label gets a resume row.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/psx_guest_exe/guest_elf.h"

namespace psx_translate {

// The dispatcher's game text range (physical addresses).
constexpr uint32_t kGameTextLo = 0x10000;
constexpr uint32_t kGameTextHi = 0x78FFF;  // inclusive

struct GuestFunction {
    uint32_t entry = 0;
    uint32_t end = 0;              // exclusive
    std::set<uint32_t> labels;     // block starts other than the entry
    bool entry_is_target = false;  // something inside branches back to the entry
};

struct GuestProgram {
    std::map<uint32_t, uint32_t> words;    // every code word by address
    std::vector<GuestFunction> functions;  // ascending by entry

    std::optional<uint32_t> word(uint32_t address) const;
    // The function whose range holds address, or null.
    const GuestFunction *function_at(uint32_t address) const;
    const GuestFunction *function_entered_at(uint32_t address) const;
};

// Cuts the ELF's code into functions; false with one message naming the
// address when the ELF cannot be translated. A game's code must lie in the
// game text; the BIOS mode checks its own regions and passes false.
bool psx_translate_analyse(const GuestElf &elf, GuestProgram &program, std::string &error, bool game_text_only = true);

}  // namespace psx_translate
