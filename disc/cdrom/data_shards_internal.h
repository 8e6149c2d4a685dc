#pragma once
// The shard record shared by the recorder and the file reader and writer.
#include <cstdint>
#include <vector>

constexpr uint32_t kDsSpace = 0x200400;  // RAM, then the 1 KiB scratchpad
constexpr uint32_t kDsScratchBase = 0x200000;
constexpr int kDsRegisters = 19;  // r1-r15, r24, r25, hi, lo
constexpr uint32_t kDsHeaderBytes = 124;

struct DsRange {
    uint32_t offset, length;  // in the combined space
};

struct DsShard {
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t crc = 0;  // of the read bytes
    std::vector<DsRange> reads, writes;
    std::vector<uint8_t> read_bytes, write_bytes;
    uint32_t regs[kDsRegisters] = {};
    uint64_t cycles = 0;
    uint64_t replays = 0;
};
