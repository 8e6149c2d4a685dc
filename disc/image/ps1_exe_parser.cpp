/*
 * Turns a PS-X EXE into a checked header and text image. parse_file bounds the file's size, loads
 * it and passes the bytes to parse_buffer, which copies the header, converts its addresses, checks
 * it, matches the total size and then validates text and BSS together. Addresses must be converted
 * before any check, since the checks accept KSEG0 alone. apply_static_analysis_bound later works
 * on a parsed executable and may shorten its text.
 */
#include "disc/image/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/psx_file_read.h"

namespace PSXTovrel {

namespace {

// The header plus one 4-byte instruction, hence the 2052 in the messages.
constexpr size_t kMinExeBytes = kPs1ExeHeaderSize + 4;

bool in_kseg0(uint32_t addr) { return addr >= 0x80000000u && addr <= 0x9FFFFFFFu; }

// Physical RAM addresses in the header are read as their KSEG0 aliases.
void fix_up_addresses(PS1ExeHeader &h) {
    // Zero stays zero, so an unset field isn't turned into an address; 0x10000 becomes 0x80010000.
    for (uint32_t *field : {&h.pc0, &h.gp0, &h.t_addr, &h.b_addr, &h.s_addr, &h.s_size, &h.reserved[0]})
        if (*field >= 1 && *field <= 0x1FFFFF) *field |= 0x80000000u;
}

// The length must be a multiple of 4 up to 4096 and leave at least one word of text before the
// guard: a 4096-byte guard needs 4100 bytes of text. A record that breaks a rule counts as no
// guard.
uint32_t guard_rule(const PS1ExeHeader &h, uint64_t text_size) {
    if (std::memcmp(h.guard_magic, "PSXTGRD1", 8) != 0) return 0;
    uint32_t len = h.guard_length;
    if (len < 1 || len > 4096 || len % 4 != 0) return 0;
    return text_size >= uint64_t(len) + 4 ? len : 0;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader &h, std::string &error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        // The magic has no terminator, so strnlen keeps the message within its 8 bytes.
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                            std::string(h.magic, strnlen(h.magic, 8)));
        return false;
    }
    if (!in_kseg0(h.t_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > 0x200000) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.t_size);
        return false;
    }
    // The end is exclusive and computed in 64 bits. Loading 0x1000 bytes at 0x801FF000 ends at
    // 0x80200000 and still fits.
    uint64_t end = uint64_t(h.t_addr) + h.t_size;
    if (end > kPs1RamEnd) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.t_addr, end);
        return false;
    }
    if (!in_kseg0(h.pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.pc0);
        return false;
    }
    // This leaves the result true, so callers must go by the return value and not by whether
    // `error` is empty.
    if (h.pc0 < h.t_addr || h.pc0 >= end)
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            h.pc0, h.t_addr, end);
    return true;
}

bool PS1Executable::validate(std::string &error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const PS1ExeHeader &h = header;
    // The BSS scan below turns header addresses into offsets in `text`, which holds only if both
    // sizes agree.
    if (text.size() != h.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", h.t_size, text.size());
        return false;
    }
    uint64_t t_end = uint64_t(h.t_addr) + h.t_size;
    // Without a size there is no region, and b_addr is not checked.
    if (h.b_size == 0) return true;
    uint64_t b_end = uint64_t(h.b_addr) + h.b_size;
    // The loader zeroes the region in guest RAM: one reaching past the end
    // would write beyond it or wrap onto the program itself.
    if (b_end > kPs1RamEnd) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overflows RAM (beyond 0x80200000)", h.b_addr, b_end);
        return false;
    }
    if (h.b_addr >= t_end) return true;
    // A region starting below the text is refused even if it would end before it.
    if (h.b_addr < h.t_addr) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", h.b_addr, b_end,
                            h.t_addr, t_end);
        return false;
    }
    // The region starts inside the text: the BIOS zeroes it after loading, so any
    // non-zero byte there would be lost.
    auto first = text.begin() + (h.b_addr - h.t_addr);
    if (std::any_of(first, text.end(), [](uint8_t b) { return b != 0; })) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            h.b_addr, b_end, h.t_addr, t_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &error) {
    // Only a regular file: a FIFO would block the open.
    if (!psx_file_check_regular(path, &error)) return std::nullopt;
    // Opened at the end so that tellg gives the size; the seek then returns to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open() || !in) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0 || size_t(size) < kMinExeBytes) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size < 0 ? 0 : size);
        return std::nullopt;
    }
    // A valid executable is at most 2048 + 2 MiB; a larger file fails the size
    // check anyway, so it is never read whole into memory.
    if (size_t(size) > kPs1ExeHeaderSize + 0x200000) {
        // The header alone is read, so a bad magic or address is reported ahead of the size
        // mismatch, as parse_buffer would do.
        PS1ExeHeader header;
        if (!in.read(reinterpret_cast<char *>(&header), sizeof header)) {
            error = "Failed to read file";
            return std::nullopt;
        }
        fix_up_addresses(header);
        if (!validate_header(header, error)) return std::nullopt;
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            uint64_t(header.t_size) + 2048, header.t_size, size);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t> &bytes, std::string &error) {
    if (bytes.size() < kMinExeBytes) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, bytes.data(), sizeof exe.header);
    fix_up_addresses(exe.header);
    const PS1ExeHeader &h = exe.header;
    if (!validate_header(h, error)) return std::nullopt;
    // The match is exact, so trailing bytes are refused too: t_size 0x1000 needs a file of 6144
    // bytes.
    if (uint64_t(h.t_size) + 2048 != bytes.size()) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            uint64_t(h.t_size) + 2048, h.t_size, bytes.size());
        return std::nullopt;
    }
    exe.text.assign(bytes.begin() + kPs1ExeHeaderSize, bytes.end());
    // An invalid guard record doesn't reject the executable; it gives length 0.
    exe.guard_length = guard_rule(h, h.t_size);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t text_size) {
    return guard_rule(header, text_size);
}

// Changes the executable in the truncation case alone; the exact size and the page-rounded size
// are accepted as they are, and on failure nothing is modified.
bool apply_static_analysis_bound(PS1Executable &exe, uint32_t n, std::string &error) {
    PS1ExeHeader &h = exe.header;
    if (n == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (n % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", n);
        return false;
    }
    if (uint64_t(h.t_addr) + n > kPs1RamEnd) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", n);
        return false;
    }
    // The entry point must lie within both the bound and the bytes from the file, since a
    // rounded-up bound covers space the file has no code for.
    if (h.pc0 < h.t_addr || uint64_t(h.pc0) >= uint64_t(h.t_addr) + std::min(n, h.t_size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", n, h.pc0);
        return false;
    }
    if (n == h.t_size) return true;
    if (n < h.t_size) {
        if (n % 4096 != 0) {
            error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", n);
            return false;
        }
        if (exe.text.size() != h.t_size) {
            error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.text.size(),
                                h.t_size);
            return false;
        }
        // Header size and text shrink together, because validate requires them to be equal. The
        // guard is counted from the old end of the text, so it no longer applies.
        h.t_size = n;
        exe.text.resize(n);
        exe.guard_length = 0;
        return true;
    }
    // A t_size of 0x1234 rounds up to 0x2000: a bound of 0x2000 is accepted, 0x3000 is not.
    uint64_t reservation = (uint64_t(h.t_size) + 4095) / 4096 * 4096;
    if (n == reservation) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation", n,
        h.t_size);
    return false;
}

}  // namespace PSXTovrel
