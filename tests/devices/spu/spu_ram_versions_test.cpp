// Sound RAM block versions: exactly the blocks a store reached get new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "devices/spu/spu_ram_versions.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// Not a plain read: a block without a known version is given a new one here, and keeps it until
// the next store to that block.
std::vector<uint64_t> versions() {
    std::vector<uint64_t> v(SPU_RAM_BLOCKS);
    spu_ram_block_versions(v.data());
    return v;
}

// Reads without handing out versions. A block stored to since the last versions() call shows as 0.
std::vector<uint64_t> peek() {
    std::vector<uint64_t> v(SPU_RAM_BLOCKS);
    spu_ram_block_versions_peek(v.data());
    return v;
}

}  // namespace

TEST(SpuRamVersions, OnlyTheBlocksStoredToGetNewVersions) {
    struct Case {
        const char *what;
        void (*store)();
        std::set<uint32_t> blocks;
    };
    const Case cases[] = {
        {"a halfword through the data port",
         [] {
             spu_write(TRANSFER_ADDR, 0x1000 / 8);
             spu_write(0x1F801DA8, 0x1234);
         },
         {0x1000 / SPU_RAM_BLOCK_BYTES}},
        {"the last bytes of a block",
         [] {
             write_ram(0x10F8, {1, 2, 3, 4, 5, 6, 7, 8});
         },
         {0x10F8 / SPU_RAM_BLOCK_BYTES}},
        {"a transfer over a block's end",
         [] { write_ram(0x1FF8, std::vector<uint8_t>(16, 9)); },
         {0x1FF8 / SPU_RAM_BLOCK_BYTES, 0x2000 / SPU_RAM_BLOCK_BYTES}},
        {"DMA wrapping past the end of sound RAM",
         [] {
             // Three words are 12 bytes from 0x7FFF8: the first two fill the last block to its end
             // and the third lands at address 0.
             spu_write(TRANSFER_ADDR, 0x7FFF8 / 8);
             for (int i = 0; i < 3; i++) spu_dma_write(0x11223344u);
         },
         {SPU_RAM_BLOCKS - 1, 0}},
        {"nothing", [] {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Gives every block a known version first, so that a 0 seen later can come only from the
        // store under test.
        const std::vector<uint64_t> before = versions();
        EXPECT_EQ(peek(), before) << "nothing stored since";
        c.store();
        // The peek has to come before versions(), which would replace the zeros it looks for.
        const std::vector<uint64_t> held = peek();
        const std::vector<uint64_t> after = versions();
        std::set<uint64_t> fresh;
        for (uint32_t b = 0; b < SPU_RAM_BLOCKS; b++) {
            SCOPED_TRACE(b);
            if (c.blocks.count(b)) {
                EXPECT_EQ(held[b], 0u) << "a block stored to has no known version";
                EXPECT_NE(after[b], before[b]);
                EXPECT_TRUE(fresh.insert(after[b]).second) << "each new version is its own";
            } else {
                EXPECT_EQ(held[b], before[b]);
                EXPECT_EQ(after[b], before[b]);
            }
        }
        // A new version must not repeat an earlier one of any block, not just of its own.
        for (uint64_t v : fresh) EXPECT_EQ(std::count(before.begin(), before.end(), v), 0);
        EXPECT_EQ(peek(), after) << "the versions just handed out are known";
    }
}

TEST(SpuRamVersions, AReplacedRamGetsNewVersionsUnlessASnapshotsVersionsAreAdopted) {
    reset();
    const std::vector<uint64_t> first = versions();
    // Makes every block's version unknown at once, though no byte of sound RAM changes in this
    // test.
    spu_ram_note_replaced();
    EXPECT_EQ(peek(), std::vector<uint64_t>(SPU_RAM_BLOCKS, 0));
    const std::vector<uint64_t> second = versions();
    for (uint32_t b = 0; b < SPU_RAM_BLOCKS; b++) EXPECT_NE(second[b], first[b]) << b;
    // The note comes before the adoption; the other way round it would wipe the versions just
    // taken over. Afterwards versions() finds them all known and hands out nothing new.
    spu_ram_note_replaced();
    spu_ram_adopt_block_versions(first.data());
    EXPECT_EQ(peek(), first);
    EXPECT_EQ(versions(), first);
}
