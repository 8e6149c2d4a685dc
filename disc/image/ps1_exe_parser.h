#pragma once
// PS-X EXE files: the 2048-byte header and the text image the BIOS copies to RAM,
// checked against the console's memory map. Failures fill `error` with one
// message and give no result; nothing is printed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace PSXTovrel {

// The header exactly as stored (little-endian host assumed, as on x86-64).
struct PS1ExeHeader {
    char magic[8];  // "PS-X EXE"
    uint32_t text;
    uint32_t data;
    uint32_t pc0;     // entry point
    uint32_t gp0;     // initial global pointer
    uint32_t t_addr;  // load address of the text image
    uint32_t t_size;  // bytes of text after the header
    uint32_t d_addr;
    uint32_t d_size;
    uint32_t b_addr;  // zero-initialised region
    uint32_t b_size;
    uint32_t s_addr;  // stack base
    uint32_t s_size;
    uint32_t reserved[5];
    char marker[0x7E0 - 0x4C];
    char guard_magic[8];    // "PSXTGRD1" when an analysis-guard record is present
    uint32_t guard_length;  // bytes of analysis guard at the end of the text
    uint8_t tail[0x800 - 0x7EC];
};
static_assert(sizeof(PS1ExeHeader) == 2048);

constexpr uint32_t kPs1ExeHeaderSize = 2048;
constexpr uint32_t kPs1RamEnd = 0x80200000u;

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> text;  // exactly t_size bytes
    uint32_t guard_length = 0;  // valid guard length, or 0

    // Header checks, then the text length and the zero-initialised region.
    bool validate(std::string &error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t> &bytes, std::string &error);
    // True may still leave a warning in `error` (entry point outside the text).
    static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

// The guard length when the guard record is valid for a text of `text_size` bytes, else 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t text_size);

// Bounds the text to `text_size` bytes (game.text_size): a page-aligned
// truncation, the exact size or its page-rounded reservation.
bool apply_static_analysis_bound(PS1Executable &exe, uint32_t text_size, std::string &error);

}  // namespace PSXTovrel
