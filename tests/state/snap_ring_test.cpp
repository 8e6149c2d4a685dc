// The snapshot ring: ownership, replacement, eviction of the oldest tick,
// drops and the capacity rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "state/rollback/snap_ring.h"

namespace {

// The buffer comes from malloc because a successful store hands it to the ring; after a refused
// store the caller must still free it.
uint8_t *blob(uint8_t fill) {
    auto *b = static_cast<uint8_t *>(std::malloc(8));
    std::memset(b, fill, 8);
    return b;
}

struct RingOwner {
    KytSnapRing *ring;
    explicit RingOwner(uint32_t capacity) : ring(kyt_snap_ring_create(capacity)) {}
    ~RingOwner() { kyt_snap_ring_destroy(ring); }
    // The fill is the tick's low byte, so tick 7 stores eight bytes of 0x07. A failed ASSERT_TRUE
    // leaves only this helper, and the calling test runs on.
    void store(uint32_t tick) { ASSERT_TRUE(kyt_snap_ring_store(ring, tick, blob(uint8_t(tick)), 8)); }
    // 0xFF means the tick is absent, which works while no test stores tick 255.
    uint8_t first_byte(uint32_t tick) {
        const uint8_t *b = kyt_snap_ring_peek(ring, tick, nullptr);
        return b ? b[0] : 0xFF;
    }
};

TEST(SnapRing, CapacityRules) {
    // Asking for 0 gives the default of 40, and anything above 512 is cut to 512.
    struct Case {
        uint32_t asked, made;
    } cases[] = {{0, 40}, {1, 1}, {512, 512}, {1000, 512}};
    for (const Case &c : cases) {
        RingOwner r(c.asked);
        ASSERT_NE(r.ring, nullptr);
        EXPECT_EQ(c.made, kyt_snap_ring_depth(r.ring)) << c.asked;
    }
    EXPECT_EQ(0u, kyt_snap_ring_depth(nullptr));
    EXPECT_EQ(0u, kyt_snap_ring_count(nullptr));
}

TEST(SnapRing, AFullRingEvictsTheOldestTickAndReplacesEqualTicks) {
    RingOwner r(3);
    for (uint32_t t : {5u, 6u, 7u, 8u}) r.store(t);
    EXPECT_FALSE(kyt_snap_ring_has(r.ring, 5)) << "8 evicted the oldest";
    EXPECT_EQ(3u, kyt_snap_ring_count(r.ring));
    // Tick 6 was first filled with 0x06, so reading 0x66 proves the swap; replacing an equal tick
    // evicts nothing even in a full ring.
    ASSERT_TRUE(kyt_snap_ring_store(r.ring, 6, blob(0x66), 8));
    EXPECT_EQ(3u, kyt_snap_ring_count(r.ring));
    EXPECT_EQ(0x66, r.first_byte(6)) << "the new buffer replaced the old one";
    EXPECT_EQ(7, r.first_byte(7));

    // Wrap-around many times: the newest three remain.
    for (uint32_t t = 9; t <= 40; t++) r.store(t);
    EXPECT_EQ(3u, kyt_snap_ring_count(r.ring));
    EXPECT_EQ(38u, kyt_snap_ring_oldest_tick(r.ring));
    EXPECT_EQ(40u, kyt_snap_ring_newest_tick(r.ring));
}

TEST(SnapRing, DropsFreeTheirEntries) {
    RingOwner r(3);
    for (uint32_t t : {5u, 6u, 7u}) r.store(t);
    ASSERT_TRUE(kyt_snap_ring_drop_tick(r.ring, 6));
    EXPECT_FALSE(kyt_snap_ring_drop_tick(r.ring, 6));
    // Ticks 5 and 7 hold two of the three slots, so 9 fits.
    r.store(9);
    EXPECT_TRUE(kyt_snap_ring_has(r.ring, 5)) << "the freed slot was used, nothing evicted";
    EXPECT_TRUE(kyt_snap_ring_has(r.ring, 7));

    RingOwner four(4);
    for (uint32_t t : {5u, 6u, 7u, 8u}) four.store(t);
    // The bound is exclusive: ticks 7 and 8 go, 6 stays.
    EXPECT_EQ(2u, kyt_snap_ring_drop_after(four.ring, 6));
    EXPECT_EQ(2u, kyt_snap_ring_count(four.ring));
    EXPECT_EQ(6u, kyt_snap_ring_newest_tick(four.ring));
    // Starts nonzero to show that a failed peek writes 0 to the size.
    uint64_t size = 1;
    EXPECT_EQ(nullptr, kyt_snap_ring_peek(four.ring, 8, &size));
    EXPECT_EQ(0u, size);
}

TEST(SnapRing, EmptyRingsAndRefusedStores) {
    RingOwner r(2);
    EXPECT_EQ(0u, kyt_snap_ring_oldest_tick(r.ring));
    EXPECT_EQ(0u, kyt_snap_ring_newest_tick(nullptr));
    EXPECT_FALSE(kyt_snap_ring_store(r.ring, 1, nullptr, 8));
    uint8_t *b = blob(1);
    EXPECT_FALSE(kyt_snap_ring_store(r.ring, 1, b, 0)) << "size 0 is refused and the buffer not taken";
    EXPECT_FALSE(kyt_snap_ring_store(nullptr, 1, b, 8)) << "no ring";
    std::free(b);
    // Tick 0 is valid, so an oldest tick of 0 does not by itself tell an empty ring from this one.
    r.store(0);
    EXPECT_EQ(0u, kyt_snap_ring_oldest_tick(r.ring)) << "a ring whose only tick is 0";
}

}  // namespace
