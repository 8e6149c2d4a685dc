#include "platform/seqlock_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Every word of a record holds the same number, so a copy mixing two writes
// shows; the odd size leaves the last word partly used.
struct Record {
    uint64_t words[37];
    uint8_t tail[5];
};

Record filled(uint64_t n) {
    Record r;
    for (uint64_t &w : r.words) w = n;
    for (uint8_t &b : r.tail) b = uint8_t(n);
    return r;
}

bool consistent(const Record &r) {
    for (uint64_t w : r.words)
        if (w != r.words[0]) return false;
    for (uint8_t b : r.tail)
        if (b != uint8_t(r.words[0])) return false;
    return true;
}

TEST(SeqlockRecord, StartsZeroedAndHandsBackWhatWasStored) {
    SeqlockRecord<Record> record;
    Record out = filled(9);
    EXPECT_TRUE(record.load(&out));
    EXPECT_EQ(out.words[0], 0u);
    EXPECT_TRUE(consistent(out));
    EXPECT_EQ(record.writes(), 0u);
    record.store(filled(41));
    ASSERT_TRUE(record.load(&out));
    EXPECT_EQ(out.words[36], 41u);
    EXPECT_EQ(out.tail[4], 41u);
    EXPECT_EQ(record.writes(), 1u);
}

TEST(SeqlockRecord, ReadersBesideAWriterOnlyEverSeeWholeRecordsInOrder) {
    SeqlockRecord<Record> record;
    constexpr uint64_t kWrites = 20000;
    constexpr uint64_t kWholeWanted = 1000;
    constexpr uint64_t kMostWrites = 20000000;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> seen{0}, written{0};
    std::thread writer([&] {
        // On a loaded machine the writer can finish before the reader runs at
        // all: it goes on until the reader has taken copies beside its writes.
        uint64_t n = 0;
        while (n < kWrites || (seen.load(std::memory_order_relaxed) < kWholeWanted && n < kMostWrites))
            record.store(filled(++n));
        written = n;
        done = true;
    });
    uint64_t whole = 0, torn = 0, backwards = 0, last = 0;
    while (!done) {
        Record out;
        if (!record.load(&out)) continue;  // every try met a write: no claim about the copy
        seen.store(++whole, std::memory_order_relaxed);
        if (!consistent(out)) torn++;
        if (out.words[0] < last) backwards++;
        last = out.words[0];
    }
    writer.join();
    Record out;
    ASSERT_TRUE(record.load(&out));
    EXPECT_EQ(out.words[0], written.load());
    EXPECT_EQ(record.writes(), written.load());
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(torn, 0u) << "a copy said to be whole mixed two writes";
    EXPECT_EQ(backwards, 0u);
}

}  // namespace
