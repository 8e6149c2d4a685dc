#pragma once
// Corrupts a device's snapshot record on purpose, keeping its length: byte
// flips and field extremes at every position. Each spoiled record must either
// be refused with the device unchanged, or be accepted and then survive a
// frame of use (run under the sanitizers, a bad accept shows up there or as a
// stall).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

struct SnapshotUnderTest {
    std::function<void()> prepare;  // puts the device in its known state
    std::function<std::vector<uint8_t>()> save;
    std::function<int(const std::vector<uint8_t> &)> load;
    std::function<void()> use;  // one frame of use after an accepted record
    // What must stay unchanged after a refusal; the saved record when empty.
    std::function<std::vector<uint8_t>()> observe = {};
    // Opaque data (sector buffers, sample memory) is sampled every `sparse_stride`
    // bytes inside these [begin, end) ranges; every other byte is visited.
    std::vector<std::pair<size_t, size_t>> sparse_ranges = {};
    size_t sparse_stride = 61;
};

struct SnapshotMutationTally {
    int refused = 0;
    int accepted = 0;
};

// Stores a little-endian 32-bit value into a record, for targeted spoiling.
inline void snapshot_put32(std::vector<uint8_t> &rec, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) rec[at + i] = (uint8_t)(v >> (8 * i));
}

namespace snapshot_mutation {

inline bool visited(const SnapshotUnderTest &d, size_t at) {
    for (const auto &[begin, end] : d.sparse_ranges)
        if (at >= begin && at < end) return (at - begin) % d.sparse_stride == 0;
    return true;
}

// One spoiled copy of `good`: the byte at `at` flipped, or a little-endian
// extreme of `width` bytes stored there (cut at the record's end).
inline std::vector<uint8_t> spoil(const std::vector<uint8_t> &good, size_t at, int kind) {
    static const struct {
        int width;
        uint64_t value;
    } kExtremes[] = {{4, 0xFFFFFFFFu}, {4, 0x80000000u}, {4, 0x7FFFFFFFu}, {2, 0x8000u}, {1, 0x80u}};
    std::vector<uint8_t> rec = good;
    if (kind == 0) {
        rec[at] ^= 0xFF;
        return rec;
    }
    const auto &e = kExtremes[kind - 1];
    for (int i = 0; i < e.width && at + i < rec.size(); i++) rec[at + i] = (uint8_t)(e.value >> (8 * i));
    return rec;
}
constexpr int kKinds = 6;

}  // namespace snapshot_mutation

inline SnapshotMutationTally run_snapshot_mutations(const SnapshotUnderTest &d, const char *device) {
    SnapshotMutationTally tally;
    auto observe = [&d] { return d.observe ? d.observe() : d.save(); };
    d.prepare();
    const std::vector<uint8_t> good = d.save();
    for (size_t at = 0; at < good.size(); at++) {
        if (!snapshot_mutation::visited(d, at)) continue;
        for (int kind = 0; kind < snapshot_mutation::kKinds; kind++) {
            std::vector<uint8_t> rec = snapshot_mutation::spoil(good, at, kind);
            if (rec == good) continue;
            d.prepare();
            const std::vector<uint8_t> before = observe();
            if (!d.load(rec)) {
                tally.refused++;
                EXPECT_TRUE(observe() == before)
                    << device << ": refused record at byte " << at << " kind " << kind << " changed the device";
                continue;
            }
            tally.accepted++;
            d.use();
        }
    }
    return tally;
}
