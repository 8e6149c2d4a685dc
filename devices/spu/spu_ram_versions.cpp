// Content versions of the sound RAM blocks, kept from the stores' marks.
#include "devices/spu/spu_ram_versions.h"

#include <cstring>

// Gives each sound RAM block a number that changes when its bytes may have changed. Stores only
// set a bit here; spu_ram_block_versions later turns the set bits into fresh numbers and clears
// them, while the peeks change nothing and answer 0 for a block still waiting.
uint64_t g_spu_ram_stored[SPU_RAM_BLOCKS / 64];

namespace {

uint64_t s_version[SPU_RAM_BLOCKS];
// Incremented before use, so 0 is never handed out and can mean "not known".
uint64_t s_next = 0;
bool s_all_new = true;  // replaced by bytes of unknown versions (or never versioned)

bool stored(uint32_t block) { return (g_spu_ram_stored[block / 64] >> (block % 64)) & 1; }

}  // namespace

void spu_ram_block_versions(uint64_t out[SPU_RAM_BLOCKS]) {
    if (s_all_new) {
        for (uint64_t &v : s_version) v = ++s_next;
    } else {
        // Only the blocks stored to get new versions, in block order.
        for (uint32_t word = 0; word < SPU_RAM_BLOCKS / 64; word++)
            for (uint64_t bits = g_spu_ram_stored[word]; bits; bits &= bits - 1)
                s_version[word * 64 + uint32_t(__builtin_ctzll(bits))] = ++s_next;
    }
    s_all_new = false;
    std::memset(g_spu_ram_stored, 0, sizeof g_spu_ram_stored);
    std::memcpy(out, s_version, sizeof s_version);
}

uint64_t spu_ram_block_version_peek(uint32_t block) {
    if (block >= SPU_RAM_BLOCKS || s_all_new || stored(block)) return 0;
    return s_version[block];
}

void spu_ram_block_versions_peek(uint64_t out[SPU_RAM_BLOCKS]) {
    if (s_all_new) {
        std::memset(out, 0, sizeof s_version);
        return;
    }
    std::memcpy(out, s_version, sizeof s_version);
    for (uint32_t word = 0; word < SPU_RAM_BLOCKS / 64; word++)
        for (uint64_t bits = g_spu_ram_stored[word]; bits; bits &= bits - 1)
            out[word * 64 + uint32_t(__builtin_ctzll(bits))] = 0;
}

void spu_ram_note_replaced() {
    s_all_new = true;
    std::memset(g_spu_ram_stored, 0, sizeof g_spu_ram_stored);
}

void spu_ram_adopt_block_versions(const uint64_t versions[SPU_RAM_BLOCKS]) {
    // The marks are left alone, so a block stored to after spu_ram_note_replaced still gets a new
    // version.
    std::memcpy(s_version, versions, sizeof s_version);
    s_all_new = false;
}
