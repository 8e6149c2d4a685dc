/*
 * Lays out a PS-X EXE in one zero-filled buffer, with the header first and each segment at its
 * distance from the lowest address. It depends on the segment list being non-empty, sorted by
 * address and free of overlaps, as the ELF parser leaves it.
 */
#include "tools/psx_guest_exe/psx_exe_writer.h"

#include <cstring>

namespace {

constexpr uint32_t kRamStart = 0x80000000;
constexpr uint32_t kRamEnd = 0x80200000;

void put32(std::vector<uint8_t> &out, size_t offset, uint32_t value) { std::memcpy(out.data() + offset, &value, 4); }

}  // namespace

std::optional<std::vector<uint8_t>> psx_exe_build(const GuestElf &elf, uint32_t stack_base, uint32_t stack_size,
                                                  std::string &error) {
    const uint32_t start = elf.segments.front().vaddr;
    const auto &last = elf.segments.back();
    const uint64_t mem_end = uint64_t{last.vaddr} + last.mem_size;
    uint64_t file_end = start;
    // Segments ascend, so the last one with file bytes sets the end. Later segments without bytes
    // only extend the zero region.
    for (const auto &seg : elf.segments)
        if (!seg.bytes.empty()) file_end = seg.vaddr + seg.bytes.size();
    if (start < kRamStart || mem_end > kRamEnd) {
        error = "program does not fit in KSEG0 RAM (0x80000000-0x80200000)";
        return std::nullopt;
    }
    if (elf.entry < start || elf.entry >= file_end) {
        error = "entry point lies outside the loaded text";
        return std::nullopt;
    }
    // Rounds up to whole sectors: 0x801 bytes become 0x1000, and 0x800 stay 0x800.
    uint64_t text_size = (file_end - start + kPsxExeTextAlign - 1) / kPsxExeTextAlign * kPsxExeTextAlign;
    if (start + text_size > kRamEnd) {
        error = "padded text runs past the end of RAM";
        return std::nullopt;
    }

    // The zero fill supplies the gaps between segments, the sector padding and the header fields
    // not set below.
    std::vector<uint8_t> exe(kPsxExeHeaderSize + text_size, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    put32(exe, 0x10, elf.entry);
    // A program that defines no _gp gets 0 in this field.
    put32(exe, 0x14, psx_guest_elf_symbol(elf, "_gp").value_or(0));
    put32(exe, 0x18, start);
    put32(exe, 0x1C, static_cast<uint32_t>(text_size));
    // Zero-initialised storage past the file-backed bytes; crt0 clears it too.
    if (mem_end > file_end) {
        put32(exe, 0x28, static_cast<uint32_t>(file_end));
        put32(exe, 0x2C, static_cast<uint32_t>(mem_end - file_end));
    }
    put32(exe, 0x30, stack_base);
    put32(exe, 0x34, stack_size);
    for (const auto &seg : elf.segments)
        std::memcpy(exe.data() + kPsxExeHeaderSize + (seg.vaddr - start), seg.bytes.data(), seg.bytes.size());
    return exe;
}
