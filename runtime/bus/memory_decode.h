#pragma once
// Guest address decoding shared by the bus's access paths and timed loads.
#include <cstdint>

enum class PsxRegion : uint8_t {
    CacheCtrl,   // 0xFFFE0130, word access only
    Kseg2,       // above 0xBFFFFFFF: reads 0, writes ignored, both counted
    Ram,         // offset = address AND 0x1FFFFF (four mirrors in the first 8 MiB)
    ModGpuDma,   // mod GPU-DMA window, offset into it
    ModMemory,   // mod memory window, offset into it
    Expansion1,  // reads all ones, writes dropped
    Scratchpad,  // offset into the scratchpad
    Io,          // I/O registers
    Bios,        // offset into the ROM; writes dropped
    Unmapped,    // reads 0, writes dropped
};

struct PsxDecoded {
    PsxRegion region;
    uint32_t offset;
};

// First matching rule wins; size is the access width in bytes.
PsxDecoded psx_decode_address(uint32_t address, uint32_t size);

static inline bool psx_is_ram_address(uint32_t address) {
    return address <= 0xBFFFFFFFu && (address & 0x1F800000u) == 0;
}

// The I/O registers in every segment below KSEG2: no earlier decoding rule
// (cache control, the mod windows, expansion region 1) reaches them.
static inline bool psx_is_io_address(uint32_t address) {
    return address <= 0xBFFFFFFFu && (address & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u;
}

static inline bool psx_is_scratchpad_physical(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    return p >= 0x1F800000u && p <= 0x1F8003FFu;
}
