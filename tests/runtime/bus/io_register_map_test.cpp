// Walks the I/O map tables against the register list: every address of the
// I/O span, at each width, resolves to the listed range's handlers and lane
// rule, and everything unlisted is open bus.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/bus/io_register_map.h"

namespace {

using L = IoLane;

// One expected range for one access width. Both bounds are inclusive, and hi is the last address
// where an access of that width may begin, so the same registers end at 0x1F80103C for words,
// 0x1F80103E for halves and 0x1F80103F for bytes. The two flags say whether a read and a write
// handler must exist; lane is the rule the map has to carry.
struct Row {
    uint32_t size, lo, hi;
    bool reads, writes;
    IoLane lane;
};

// Kept by hand and apart from the map, so that a change to the map must be repeated here to pass.
// What is left out counts too: the CD-ROM has word and byte rows but no half row, so a half access
// at 0x1F801800 must be open bus.
const std::vector<Row> kRegisterList = {
    {4, 0x1F801000, 0x1F80103C, true, true, L::Lanes},   // memory control
    {4, 0x1F801040, 0x1F80105C, true, true, L::Exact},   // SIO
    {4, 0x1F801060, 0x1F801060, true, true, L::Lanes},   // RAM size
    {4, 0x1F801070, 0x1F801070, true, true, L::Lanes},   // I_STAT
    {4, 0x1F801074, 0x1F801074, true, true, L::Lanes},   // I_MASK
    {4, 0x1F801080, 0x1F8010FC, true, true, L::Exact},   // DMA
    {4, 0x1F801100, 0x1F80112C, true, true, L::Exact},   // root counters
    {4, 0x1F801800, 0x1F801800, true, true, L::Exact},   // CD-ROM
    {4, 0x1F801810, 0x1F801810, true, true, L::Exact},   // GPUREAD / GP0
    {4, 0x1F801814, 0x1F801814, true, true, L::Exact},   // GPUSTAT / GP1
    {4, 0x1F801820, 0x1F801820, true, true, L::Issued},  // MDEC data
    {4, 0x1F801824, 0x1F801824, true, true, L::Issued},  // MDEC control
    {4, 0x1F801C00, 0x1F801FFC, true, true, L::Exact},   // SPU
    {4, 0x1F802000, 0x1F802FFC, true, true, L::Exact},   // expansion 2
    {2, 0x1F801000, 0x1F80103E, true, true, L::Lanes},  {2, 0x1F801040, 0x1F80105E, true, true, L::Exact},
    {2, 0x1F801060, 0x1F801062, true, true, L::Lanes},  {2, 0x1F801070, 0x1F801072, true, true, L::Lanes},
    {2, 0x1F801074, 0x1F801076, true, true, L::Lanes},  {2, 0x1F801080, 0x1F8010FE, true, true, L::Lanes},
    {2, 0x1F801100, 0x1F80112E, true, true, L::Exact},  {2, 0x1F801820, 0x1F801826, true, true, L::Lanes},
    {2, 0x1F801C00, 0x1F801FFE, true, true, L::Exact},  {1, 0x1F801000, 0x1F80103F, true, true, L::Lanes},
    {1, 0x1F801040, 0x1F80104F, true, true, L::Word},   {1, 0x1F801050, 0x1F80105F, false, true, L::Word},
    {1, 0x1F801060, 0x1F801063, true, true, L::Lanes},  {1, 0x1F801070, 0x1F801073, true, true, L::Lanes},
    {1, 0x1F801074, 0x1F801077, true, true, L::Lanes},  {1, 0x1F801080, 0x1F8010FF, true, true, L::Lanes},
    {1, 0x1F801100, 0x1F80112F, false, true, L::Lanes}, {1, 0x1F801800, 0x1F801803, true, true, L::Exact},
    {1, 0x1F801820, 0x1F801827, true, true, L::Lanes},  {1, 0x1F802000, 0x1F802FFF, true, true, L::Exact},
};

// Returns the first row of that width containing p, or null, which the walk below takes to mean
// open bus.
const Row *listed(uint32_t size, uint32_t p) {
    for (const Row &r : kRegisterList)
        if (r.size == size && p >= r.lo && p <= r.hi) return &r;
    return nullptr;
}

TEST(IoRegisterMap, EveryAddressOfEachWidthMatchesTheRegisterList) {
    for (uint32_t size : {1u, 2u, 4u}) {
        // Steps by the access width, so only aligned addresses are tried; the last word is at
        // 0x1F803FFC.
        for (uint32_t p = 0x1F801000; p <= 0x1F803FFF; p += size) {
            const IoRange *r = psx_io_find(size, p);
            const Row *want = listed(size, p);
            SCOPED_TRACE(testing::Message() << "size " << size << " p 0x" << std::hex << p);
            if (!want) {
                // Open bus may be expressed in two ways: no range at all, or a range with neither
                // handler.
                EXPECT_TRUE(!r || (!r->read && !r->write)) << "listed as open bus";
                continue;
            }
            // Fatal, because the checks that follow read through the pointer.
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->read != nullptr, want->reads);
            EXPECT_EQ(r->write != nullptr, want->writes);
            EXPECT_EQ(r->lane, want->lane);
        }
    }
}

TEST(IoRegisterMap, TablesAreOrderedAndDisjointInsideTheIoSpan) {
    for (uint32_t size : {1u, 2u, 4u}) {
        // Lowest address the next range may start at. After a range ending at 0x1F80103C it is
        // 0x1F80103D, so a range that overlaps or comes out of order fails, while gaps are
        // allowed.
        uint32_t next = 0x1F801000;
        for (const IoRange &r : psx_io_map(size)) {
            EXPECT_GE(r.lo, next) << "size " << size << " range 0x" << std::hex << r.lo;
            EXPECT_LE(r.lo, r.hi);
            EXPECT_LE(r.hi, 0x1F803FFFu);
            next = r.hi + 1;
        }
    }
}

}  // namespace
