// Random use of the input history and the digest ring: a lookup never
// answers for a tick other than its own, and the confirmed-through mark never
// passes a tick whose two digests differ.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"

namespace {

// A model of what each slot last held says which lookups must answer.
TEST(RollbackProperty, HistoryAnswersOnlyForItsOwnTick) {
    std::mt19937 rng(1234);
    KytInputHistory h;
    kyt_ih_reset(&h, 8);
    std::vector<std::vector<int64_t>> last(8, std::vector<int64_t>(kKytTickRing, -1));
    for (uint32_t t = 0; t < 1000; t++) {
        for (int seat = 0; seat < 8; seat++) {
            KytInputRow r{};
            r.tick = t;
            r.buttons = uint16_t(t * 8 + seat);
            r.valid = 1;
            switch (rng() % 4) {
                case 0: ASSERT_TRUE(kyt_ih_put(&h, seat, &r)); break;
                case 1: ASSERT_TRUE(kyt_ih_promote(&h, seat, &r)); break;
                case 2: ASSERT_TRUE(kyt_ih_invent_hold_last(&h, seat, t, nullptr)); break;
                default: continue;  // nothing stored this tick
            }
            last[seat][t % kKytTickRing] = t;
        }
        for (int probe = 0; probe < 16; probe++) {
            const uint32_t q = rng() % 1200;
            const int seat = int(rng() % 8);
            KytInputRow out{};
            const bool found = kyt_ih_get(&h, seat, q, &out);
            EXPECT_EQ(last[seat][q % kKytTickRing] == int64_t(q), found) << "seat " << seat << " tick " << q;
            if (found) {
                EXPECT_EQ(q, out.tick);
            }
        }
    }
}

// Notes arrive late, out of order or never, and heals are tried at random.
// No step moves the mark over a tick whose two differing digests are held;
// when the mismatch is reported, the coordinator's rollback primes the ring
// after it.
TEST(RollbackProperty, MarkNeverPassesADifference) {
    std::mt19937 rng(99);
    auto differs = [](uint32_t tick) { return tick % 37 == 11; };
    for (int run = 0; run < 20; run++) {
        KytHashConfirm hc;
        kyt_hc_reset(&hc);
        // Runs one step and checks that it passed no held difference.
        auto step = [&](auto op) {
            std::vector<uint32_t> held;
            for (uint32_t i = 0; i < kKytTickRing; i++) {
                const uint32_t d = hc.local_ticks[i];
                if (hc.local_valid[i] && differs(d) && kyt_hc_peer_digest(&hc, d, nullptr) &&
                    !kyt_hc_confirm_through(&hc, d))
                    held.push_back(d);
            }
            op();
            for (uint32_t d : held) EXPECT_FALSE(kyt_hc_confirm_through(&hc, d)) << "run " << run << " tick " << d;
        };
        auto deliver = [&](uint32_t tick, bool peer) {
            step([&] {
                if (peer)
                    kyt_hc_note_peer(&hc, tick, differs(tick) ? ~tick : tick);
                else
                    kyt_hc_note_local(&hc, tick, tick);
            });
        };
        std::vector<std::pair<uint32_t, bool>> late;  // tick, peer side
        for (uint32_t t = 0; t < 1000; t++) {
            for (bool peer : {false, true}) {
                const uint32_t r = rng() % 40;
                if (r == 0) continue;  // lost
                if (r < 6)
                    late.push_back({t, peer});
                else
                    deliver(t, peer);
            }
            if (!late.empty() && rng() % 3 == 0) {
                const size_t i = rng() % late.size();
                deliver(late[i].first, late[i].second);
                late.erase(late.begin() + long(i));
            }
            if (rng() % 10 == 0) step([&] { kyt_hc_heal_stale_gap(&hc); });
            uint32_t bad = 0;
            if (kyt_hc_peek_mismatch(&hc, &bad, nullptr, nullptr)) {
                EXPECT_TRUE(differs(bad));
                kyt_hc_prime_after(&hc, bad);
            }
        }
    }
}

}  // namespace
