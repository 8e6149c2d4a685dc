#pragma once
// BIOS mode of the translator: turns a 524,288-byte ROM image into generated
// code keyed the way the dispatcher looks BIOS code up.
//
// Usage:
//   psx-translate --bios <rom.bin> --map <regions.map> [--elf <linked.elf>]
//                 --out <folder> [--namespace <name>] [--units <n>]
// or, from CMake (cmake/psx_translate.cmake):
//   psx_add_guest_rom(<name> SOURCES <files...> LINKER_SCRIPT <script>)
//   psx_add_translated_bios(<name> ROM <rom.bin> MAP <regions.map> [ELF <elf>]
//                           [NAMESPACE <ns>] [UNITS <n>] [DEPENDS <targets...>])
//
// The map is a text file, one directive a line, '#' starts a comment:
//   name <text>                 image name (the rest of the line)
//   region <rom> <end> <run> <key>
//                               ROM bytes [rom, end) are code that runs at <run>
//                               and that the dispatcher finds under key <key>
//   entry <run address>         a function entry (several lines)
//   shell_entry <address>       anchor of the boot skip (0 = none)
//   callback_return <address>   anchor of the kernel-call shortcut tier (0 = none)
//   builtin <0|1>               built into the program (default 1)
// Numbers are decimal or 0x-prefixed hex; ROM addresses are physical
// (0x1FC00000-0x1FC7FFFF) or their KSEG0/KSEG1 aliases. The three kinds of
// region the dispatcher knows:
//   ROM code     runs from ROM; key = its ROM address
//   kernel       ROM 0x1FC1E4D4.. copied to RAM 0x500..0x4B9F; key = RAM address
//   shell        ROM 0x1FC0A500.. copied to RAM 0x30000..0x43D43; key = ROM address
// With --elf (the linked image the ROM was packed from) only the ELF's
// executable sections inside a region are code, its symbols add entries, and
// the ROM must hold exactly the ELF's code bytes. Without it every word of a
// region is code.
//
// Output (in <folder>): bios_functions.h, bios_unit_<i>.cpp and bios_table.cpp
// with OpenBIOS_func_<key> functions, OpenBIOS_func_<key>_cont_<address>
// continuation stubs for every address entered mid-routine, the BIOS dispatch
// table, OpenBIOS_psx_bios_kernel_bodies, OpenBIOS_psx_dispatch(_call), the
// image record OpenBIOS_psx_bios_image and the backend
// OpenBIOS_psx_bios_backend. psx_translated_bios_install() hands the table to
// the dispatcher and registers the backend; without a namespace a static
// constructor calls it before main.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/psx_guest_exe/guest_elf.h"
#include "tools/psx_translate/translate_emit.h"
#include "tools/psx_translate/translate_program.h"

namespace psx_translate {

constexpr uint32_t kBiosRomSize = 0x80000;
constexpr uint32_t kBiosRomBase = 0x1FC00000;
// The kernel window in RAM and where the ROM keeps its image.
constexpr uint32_t kBiosKernelLo = 0x500;
constexpr uint32_t kBiosKernelHi = 0x4BA0;  // exclusive
constexpr uint32_t kBiosKernelRomOffset = 0x1E4D4;

struct BiosRegion {
    uint32_t rom_start = 0;  // physical
    uint32_t rom_end = 0;    // physical, exclusive
    uint32_t run = 0;
    uint32_t key_base = 0;
    bool is_kernel() const { return key_base < kBiosRomBase; }
};

struct BiosMap {
    std::string name;
    std::vector<BiosRegion> regions;
    std::vector<uint32_t> entries;
    uint32_t shell_entry = 0;
    uint32_t callback_return = 0;
    uint32_t builtin = 1;
};

// The key under which the dispatcher looks up an address.
uint32_t psx_bios_dispatch_key(uint32_t address);

// Reads a map; false with a message naming the line.
bool psx_bios_map_parse(const std::string &text, BiosMap &map, std::string &error);
// Every region lies in the ROM, does not overlap another, and is keyed as the
// dispatcher keys it; kernel regions keep to the kernel window.
bool psx_bios_map_check(const BiosMap &map, std::string &error);

// Cuts the ROM's code into functions (run addresses). elf may be null.
bool psx_bios_analyse(const std::vector<uint8_t> &rom, const BiosMap &map, const GuestElf *elf, GuestProgram &program,
                      std::string &error);
bool psx_bios_emit(const std::vector<uint8_t> &rom, const BiosMap &map, const GuestProgram &program,
                   const EmitOptions &options, std::string &error);

// The whole BIOS mode from files; false with a message.
bool psx_bios_translate(const std::string &rom_path, const std::string &map_path, const std::string &elf_path,
                        const EmitOptions &options, std::string &error);

}  // namespace psx_translate
