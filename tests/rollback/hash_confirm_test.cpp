// The digest confirmation ring: the mark advances only over ticks whose two
// digests are equal, a difference stops it, and a gap heals only when no
// pair beyond it differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "state/kyt/kyt_hash_confirm.h"

namespace {

// The ring lives inside the fixture and holds indeterminate values until kyt_hc_reset runs, so the
// reset has to come before a note.
struct HashConfirm : ::testing::Test {
    KytHashConfirm hc;
    void SetUp() override { kyt_hc_reset(&hc); }
    // The second note completes the pair, and the mark moves within that call; there is no
    // separate step to advance it.
    void both(uint32_t tick, uint32_t digest) {
        kyt_hc_note_local(&hc, tick, digest);
        kyt_hc_note_peer(&hc, tick, digest);
    }
};

TEST_F(HashConfirm, EqualDigestsAtTickZeroConfirmIt) {
    // Asked through confirm_through because resolved_through cannot tell the cases apart: 0 is the
    // answer for a confirmed tick 0 and also for a null ring.
    EXPECT_FALSE(kyt_hc_confirm_through(&hc, 0));
    kyt_hc_note_local(&hc, 0, 0xABCD);
    EXPECT_FALSE(kyt_hc_confirm_through(&hc, 0));
    kyt_hc_note_peer(&hc, 0, 0xABCD);
    EXPECT_TRUE(kyt_hc_confirm_through(&hc, 0));
    EXPECT_FALSE(kyt_hc_confirm_through(&hc, 1));
    EXPECT_EQ(0u, kyt_hc_resolved_through(&hc));
}

TEST_F(HashConfirm, TicksInAnyOrderConfirmThroughTheLast) {
    std::vector<std::pair<uint32_t, bool>> notes;  // tick, peer side
    for (uint32_t t = 5; t <= 9; t++) notes.push_back({t, false}), notes.push_back({t, true});
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        std::shuffle(notes.begin(), notes.end(), rng);
        // Puts the mark back to 4, making 5 the next tick. Without it the 9 of the previous round
        // would satisfy the check.
        kyt_hc_prime_after(&hc, 4);
        // When tick 5 is completed last, the mark has to run on over the pairs 6 to 9 that are
        // already stored, not just move by one.
        for (auto [t, peer] : notes) (peer ? kyt_hc_note_peer : kyt_hc_note_local)(&hc, t, t * 3 + 1);
        EXPECT_EQ(9u, kyt_hc_resolved_through(&hc)) << round;
    }
}

TEST_F(HashConfirm, ADifferenceStopsTheMarkAndIsPeeked) {
    kyt_hc_prime_after(&hc, 4);
    both(5, 50);
    kyt_hc_note_local(&hc, 6, 61);
    kyt_hc_note_peer(&hc, 6, 62);
    // The pair at 7 agrees, but the mark cannot step over 6.
    both(7, 70);
    EXPECT_EQ(5u, kyt_hc_resolved_through(&hc));
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_TRUE(kyt_hc_peek_mismatch(&hc, &tick, &local, &peer));
    EXPECT_EQ(6u, tick);
    EXPECT_EQ(61u, local);
    EXPECT_EQ(62u, peer);
    // The outputs are optional, so a caller may ask just whether there is a difference.
    EXPECT_TRUE(kyt_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
    both(8, 80);  // later notes never pass the difference
    EXPECT_EQ(5u, kyt_hc_resolved_through(&hc));
}

// The mark is 4, so 5 is examined; the differing pair at 7 is not reported while 5 is open.
TEST_F(HashConfirm, PeekLooksOnlyAtTheTickAfterTheMark) {
    kyt_hc_prime_after(&hc, 4);
    kyt_hc_note_local(&hc, 7, 1);
    kyt_hc_note_peer(&hc, 7, 2);
    EXPECT_FALSE(kyt_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
    kyt_hc_note_local(&hc, 5, 3);  // only one side
    EXPECT_FALSE(kyt_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
}

// The machines forked at 5 and never met again: once 5 is overwritten on
// both sides the peek finds nothing, the gap cannot heal, and the aged fork
// is seen at the tick after the mark. A tick not yet heard from, or a gap
// whose pairs beyond all agree, is no such fork.
TEST_F(HashConfirm, AForkOlderThanTheRingIsStillSeen) {
    kyt_hc_prime_after(&hc, 4);
    // The ring keeps 128 ticks, so after 140 it holds 13..140 and tick 133 has taken the place of
    // 5.
    for (uint32_t t = 5; t <= 140; t++) {
        kyt_hc_note_local(&hc, t, t);
        kyt_hc_note_peer(&hc, t, t + 1);
    }
    uint32_t tick = 0;
    EXPECT_FALSE(kyt_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
    EXPECT_FALSE(kyt_hc_heal_stale_gap(&hc));
    ASSERT_TRUE(kyt_hc_peek_aged_fork(&hc, &tick));
    EXPECT_EQ(5u, tick);
    EXPECT_EQ(4u, kyt_hc_resolved_through(&hc));

    kyt_hc_prime_after(&hc, 4);
    kyt_hc_note_local(&hc, 7, 1);
    kyt_hc_note_peer(&hc, 7, 2);
    EXPECT_FALSE(kyt_hc_peek_aged_fork(&hc, &tick)) << "5 is not heard from yet";
    kyt_hc_prime_after(&hc, 4);
    // 133 shares its index with 5, so 5 is out of reach here as well, but the eight pairs that
    // remain agree.
    for (uint32_t t = 133; t <= 140; t++) both(t, t);
    EXPECT_FALSE(kyt_hc_peek_aged_fork(&hc, &tick)) << "an aged gap whose pairs agree heals";
    EXPECT_FALSE(kyt_hc_peek_aged_fork(nullptr, &tick));
}

TEST_F(HashConfirm, StaleGapHeals) {
    struct Case {
        const char *name;
        uint32_t differing;  // 0: none
        bool pending_101;
        bool heals;
    } cases[] = {
        {"gap at 101 heals to 110", 0, false, true},
        {"a difference at 107 prevents it", 107, false, false},
        {"a one-sided 101 is pending, not a gap", 0, true, false},
    };
    for (const Case &c : cases) {
        kyt_hc_prime_after(&hc, 100);
        for (uint32_t t = 102; t <= 110; t++) {
            kyt_hc_note_local(&hc, t, t);
            kyt_hc_note_peer(&hc, t, t == c.differing ? t + 1 : t);
        }
        // With one digest stored the other may still arrive and differ, so skipping the tick could
        // hide a fork.
        if (c.pending_101) kyt_hc_note_peer(&hc, 101, 1);
        EXPECT_EQ(c.heals, kyt_hc_heal_stale_gap(&hc)) << c.name;
        EXPECT_EQ(c.heals ? 110u : 100u, kyt_hc_resolved_through(&hc)) << c.name;
    }
    // An agreeing pair at 5 is not enough: healing needs a confirmed mark to start from.
    kyt_hc_reset(&hc);
    both(5, 1);
    EXPECT_FALSE(kyt_hc_heal_stale_gap(&hc)) << "nothing confirmed";
}

TEST_F(HashConfirm, NewerTicksOverwriteTheirIndex) {
    kyt_hc_note_local(&hc, 2, 20);
    // 130 is 2 + 128 and falls on the same index. The lookup compares the stored tick, so asking
    // for 2 fails instead of returning 1300.
    kyt_hc_note_local(&hc, 130, 1300);
    uint32_t d = 0;
    EXPECT_FALSE(kyt_hc_local_digest(&hc, 2, &d));
    ASSERT_TRUE(kyt_hc_local_digest(&hc, 130, &d));
    EXPECT_EQ(1300u, d);
    // The sides are stored apart: a local note does not answer for the peer.
    EXPECT_FALSE(kyt_hc_peer_digest(&hc, 130, &d));
    EXPECT_TRUE(kyt_hc_local_digest(&hc, 130, nullptr));
}

TEST_F(HashConfirm, TheLastTickStopsEverything) {
    // One tick before the largest value, so the next pair brings the mark to the end of the range.
    kyt_hc_prime_after(&hc, 0xFFFFFFFE);
    both(0xFFFFFFFF, 9);
    EXPECT_EQ(0xFFFFFFFFu, kyt_hc_resolved_through(&hc));
    // The mark plus one would wrap to 0, and this agreeing pair would then pass for the next tick
    // and send the mark back to the start.
    both(0, 9);  // no wrap to tick 0
    EXPECT_EQ(0xFFFFFFFFu, kyt_hc_resolved_through(&hc));
    EXPECT_FALSE(kyt_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
    EXPECT_FALSE(kyt_hc_heal_stale_gap(&hc));
}

TEST(HashConfirmNull, NullRingAnswersNothing) {
    // The first four calls have no result and must simply return; the queries below answer 0 or
    // false, also with null outputs.
    kyt_hc_reset(nullptr);
    kyt_hc_prime_after(nullptr, 3);
    kyt_hc_note_local(nullptr, 1, 1);
    kyt_hc_note_peer(nullptr, 1, 1);
    EXPECT_EQ(0u, kyt_hc_resolved_through(nullptr));
    EXPECT_FALSE(kyt_hc_confirm_through(nullptr, 0));
    EXPECT_FALSE(kyt_hc_local_digest(nullptr, 0, nullptr));
    EXPECT_FALSE(kyt_hc_peer_digest(nullptr, 0, nullptr));
    EXPECT_FALSE(kyt_hc_peek_mismatch(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(kyt_hc_heal_stale_gap(nullptr));
}

}  // namespace
