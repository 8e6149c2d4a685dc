#pragma once
// Content versions of sound RAM in 1 KiB blocks: a block keeps its version
// while its bytes stay as they were when the version was handed out, so two
// snapshots whose versions of a block are equal hold the same bytes there,
// and a snapshot written over an older one copies only the blocks whose
// versions differ. Every store into sound RAM (the data port, DMA, reverb and
// capture) marks its block; RAM replaced wholesale (a reset, a load) gives
// every block a new version, except a load of a snapshot whose versions are
// known (spu_ram_adopt_block_versions). Emulation thread only.
#include <cstdint>

constexpr uint32_t SPU_RAM_BLOCK_BYTES = 1024;
constexpr uint32_t SPU_RAM_BLOCKS = 512;

extern uint64_t g_spu_ram_stored[SPU_RAM_BLOCKS / 64];

// A store of two bytes or fewer at a byte address (sound RAM wraps).
inline void spu_ram_note_store(uint32_t address) {
    const uint32_t block = (address & 0x7FFFF) / SPU_RAM_BLOCK_BYTES;
    g_spu_ram_stored[block / 64] |= uint64_t(1) << (block % 64);
}

// The versions of the blocks as they are now: blocks stored to since the
// last call (or since the restore before it) get new ones.
void spu_ram_block_versions(uint64_t out[SPU_RAM_BLOCKS]);
// A block's version as it stands, without handing out new ones: 0 when it is
// not known (stored to or replaced since versions were last decided).
uint64_t spu_ram_block_version_peek(uint32_t block);
// Every block's version as spu_ram_block_version_peek gives it.
void spu_ram_block_versions_peek(uint64_t out[SPU_RAM_BLOCKS]);
// Sound RAM was replaced wholesale (reset or load): called after the copy.
void spu_ram_note_replaced();
// The RAM just replaced is a snapshot with these versions: the blocks not
// stored to since keep them.
void spu_ram_adopt_block_versions(const uint64_t versions[SPU_RAM_BLOCKS]);
