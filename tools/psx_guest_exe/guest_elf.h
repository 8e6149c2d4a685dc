#pragma once
// Reader for the little-endian 32-bit MIPS ELF files the guest cross compiler links.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GuestElfSegment {
    uint32_t vaddr = 0;
    uint32_t mem_size = 0;
    std::vector<uint8_t> bytes;  // the file-backed part (file size <= mem_size)
};

struct GuestElfCode {
    std::string name;  // section name, for messages
    uint32_t vaddr = 0;
    std::vector<uint8_t> bytes;
};

struct GuestElf {
    uint32_t entry = 0;
    std::vector<GuestElfSegment> segments;  // loadable segments, ascending address
    std::vector<GuestElfCode> code;         // executable sections with contents
    std::vector<std::pair<std::string, uint32_t>> symbols;
};

// Reads and checks an ELF image; on failure returns nothing and sets error.
std::optional<GuestElf> psx_guest_elf_parse(const std::vector<uint8_t> &file, std::string &error);
std::optional<GuestElf> psx_guest_elf_load(const std::string &path, std::string &error);

// Value of a symbol, if the ELF defines it.
std::optional<uint32_t> psx_guest_elf_symbol(const GuestElf &elf, const std::string &name);
