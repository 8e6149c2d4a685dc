#pragma once
// Wraps a linked guest program into a PS-X EXE: a 2048-byte header and the text image.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/psx_guest_exe/guest_elf.h"

inline constexpr uint32_t kPsxExeHeaderSize = 2048;
// The console's loader copies the text in whole 2048-byte sectors.
inline constexpr uint32_t kPsxExeTextAlign = 2048;
inline constexpr uint32_t kPsxExeDefaultStack = 0x801FFFF0;  // near the top of 2 MiB RAM

// Lays the ELF's loadable segments out as one text image starting at the lowest
// segment (gaps zero-filled, size rounded up to 2048) plus the trailing zero region.
// Returns the whole EXE file, or nothing with error set when the program does not
// fit in KSEG0 RAM.
std::optional<std::vector<uint8_t>> psx_exe_build(const GuestElf &elf, uint32_t stack_base, uint32_t stack_size,
                                                  std::string &error);
