// Root counters: clock sources, modes and the exact cycle of each interrupt.
#include <algorithm>
#include <vector>

#include "tests/runtime/device_fixture.h"
#include "tests/support/diag_rings.h"

namespace {

// Drives the three root counters through their registers and checks when interrupts 4, 5 and 6 are
// raised, in cycles counted from the fixture's start. A test programs a counter with setup, then
// either lets run step from one predicted interrupt to the next or calls timers_advance directly.
// Raised interrupts are read back from the shared device_notes list, from i_stat, or from the
// status bits of the mode register. Tests that go through several configurations call SetUp again
// in between, because their expected cycles and counts start from a fresh device.
constexpr uint32_t kCounterBase = 0x1F801100;
// Counters lie 16 bytes apart, with the count at offset 0, the mode at 4 and the target at 8:
// reg(1, 4) is 0x1F801114.
uint32_t reg(int counter, uint32_t offset) { return kCounterBase + 16 * counter + offset; }

class TimersTest : public DeviceTest {
protected:
    void setup(int counter, uint32_t mode, uint32_t target) {
        // The mode goes last because writing it zeroes the count and the prescaler, so counting
        // starts from 0 with the target in place.
        timers_write(reg(counter, 8), target);
        timers_write(reg(counter, 4), mode);
    }

    // Steps time the way cycle accounting does (by the distance to the next
    // counter interrupt) and returns the cycles at which `line` was raised.
    std::vector<uint64_t> run(uint32_t line, uint64_t total) {
        // Notes recorded before this call stay in the list and are skipped by starting at this
        // index.
        size_t first = psx_test::device_notes().size();
        uint64_t end = psx_cycle_count + total;
        while (psx_cycle_count < end) {
            // A distance of 0 is raised to 1 so the loop makes progress. When no interrupt is due
            // the distance is 0xFFFFFFFF, and the next line cuts it to what is left of the run.
            uint64_t step = std::max<uint32_t>(timers_cycles_to_irq(0x7FF), 1);
            step = std::min(step, end - psx_cycle_count);
            // The clock moves before the counters do, so a note taken during timers_advance
            // carries the cycle at the end of the step, which is where the interrupt falls.
            psx_cycle_count += step;
            timers_advance((uint32_t)step);
        }
        std::vector<uint64_t> cycles;
        const auto &notes = psx_test::device_notes();
        for (size_t i = first; i < notes.size(); i++)
            if (notes[i].source == line) cycles.push_back(notes[i].cycle);
        return cycles;
    }
};

struct ModeCase {
    const char *name;
    int counter;
    uint32_t mode;
    uint32_t target;
    uint64_t run_cycles;
    std::vector<uint64_t> raises;
};

TEST_F(TimersTest, EachModeRaisesItsLineAtTheExactCycle) {
    // Mode bits used here: 0x08 resets at the target, 0x10 and 0x20 enable the target and overflow
    // interrupts, 0x40 repeats, 0x80 toggles, and 0x100 and 0x200 choose the clock. Without reset
    // the counter must go round all 16 bits, so target 100 comes back at 100 + 65536 = 65636.
    const ModeCase cases[] = {
        {"target, reset, repeat", 0, 0x58, 100, 350, {100, 200, 300}},
        {"target without reset laps the counter", 0, 0x50, 100, 65736, {100, 65636}},
        {"one-shot fires once", 0, 0x18, 100, 1000, {100}},
        {"overflow", 0, 0x60, 0, 2 * 65536 + 10, {65536, 131072}},
        {"target 0 with reset is reached on the wrap", 0, 0x58, 0, 2 * 65536 + 10, {65536, 131072}},
        {"toggle raises every second firing", 0, 0xD8, 100, 550, {100, 300, 500}},
        {"counter 0 dot clock: 5 cycles per tick", 0, 0x158, 10, 120, {50, 100}},
        {"counter 1 horizontal blank: 2146 cycles per tick", 1, 0x158, 2, 9000, {4292, 8584}},
        {"counter 2 system clock / 8", 2, 0x258, 10, 170, {80, 160}},
        {"counter 2 source 1 counts every cycle", 2, 0x158, 10, 25, {10, 20}},
        {"counter 1 source 2 counts every cycle", 1, 0x258, 10, 25, {10, 20}},
    };
    for (const ModeCase &c : cases) {
        SetUp();
        setup(c.counter, c.mode, c.target);
        EXPECT_EQ(run(4 + c.counter, c.run_cycles), c.raises) << c.name;
        EXPECT_TRUE(i_stat & (1u << (4 + c.counter))) << c.name;
    }
}

TEST_F(TimersTest, IrqIsNotRaisedOneCycleEarly) {
    setup(2, 0x258, 10);  // 80 cycles to target
    timers_advance(79);
    EXPECT_EQ(i_stat, 0u);
    timers_advance(1);
    EXPECT_EQ(i_stat, 1u << 6);
}

TEST_F(TimersTest, OneBigAdvanceMatchesEventSteps) {
    auto configure = [this] {
        // Over 200000 cycles counter 0 fires 2000 times. Counter 1 fires every 32768 cycles,
        // alternating target and overflow, which makes 6. Counter 2 reaches its target every 7 * 8
        // = 56 cycles, 3571 times, and toggling raises on the odd firings, which makes 1786.
        setup(0, 0x58, 100);
        setup(1, 0x070, 0x8000);  // target and overflow, repeat
        setup(2, 0x2D8, 7);       // /8, toggle
    };
    configure();
    run(4, 200000);
    size_t stepped = psx_test::device_notes().size();
    uint16_t c1[3], t1[3];
    uint32_t m1[3], g1[3], r1[3];
    timers_get_snapshot(c1, m1, t1, g1, r1);

    SetUp();
    configure();
    // The same span in one call has to work out several firings per counter by itself. The note
    // totals can be compared, but not their cycles, as psx_cycle_count is not moved here.
    timers_advance(200000);
    uint16_t c2[3], t2[3];
    uint32_t m2[3], g2[3], r2[3];
    timers_get_snapshot(c2, m2, t2, g2, r2);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(c1[i], c2[i]) << i;
        EXPECT_EQ(m1[i], m2[i]) << i;
        EXPECT_EQ(g1[i], g2[i]) << i;
        EXPECT_EQ(r1[i], r2[i]) << i;
    }
    EXPECT_EQ(stepped, 2000u + 6u + 1786u);
    EXPECT_EQ(psx_test::device_notes().size(), stepped);
}

TEST_F(TimersTest, HorizontalBlankTickIndependentOfHowCyclesAreSplit) {
    // With a split of 2145 the first step must leave the count at 0 and the last single cycle must
    // complete the line, so the remainder has to survive between calls.
    for (uint32_t split : {1u, 7u, 100u, 2145u, 2146u}) {
        SetUp();
        setup(1, 0x100, 0);
        uint32_t left = 2146;
        while (left > 0) {
            uint32_t s = std::min(split, left);
            timers_advance(s);
            left -= s;
            EXPECT_EQ(timers_read(reg(1, 0)), left == 0 ? 1u : 0u) << "split " << split;
        }
    }
}

TEST_F(TimersTest, ToggleModeLineBitAndOneShot) {
    // Bit 10 is high after a mode write. The first firing pulls it low, which is the edge that
    // raises, and the second returns it high.
    setup(0, 0xD8, 10);  // toggle, repeat
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x400, 0u) << "line low after the first firing";
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x400, 0x400u) << "line high after the second";

    setup(1, 0x18, 10);  // one-shot: IRQ bits dropped after the first firing
    timers_advance(10);
    // This read also acknowledges bit 11, so the bit seen at the end of the test must come from
    // the second crossing.
    EXPECT_EQ(timers_read(reg(1, 4)) & 0x30, 0u);
    i_stat = 0;
    timers_advance(10);
    EXPECT_EQ(i_stat, 0u) << "a later crossing raises nothing";
    EXPECT_EQ(timers_read(reg(1, 4)) & 0x800, 0x800u) << "but still sets bit 11";
}

TEST_F(TimersTest, ModeReadAcknowledgesReachedBits) {
    setup(0, 0x00, 0x10);
    timers_advance(0x10);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800, 0x800u);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800, 0u);
    // From 0x10 a full lap of 0x10000 passes the overflow and ends on the target again, so bits 11
    // and 12 are both set, although no interrupt is enabled.
    timers_advance(0x10000);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x1800, 0x1800u);
}

TEST_F(TimersTest, ModeWriteResetsCountAndPrescalerTargetWriteDoesNot) {
    setup(0, 0x100, 0);
    timers_advance(12);  // 2 ticks, remainder 2
    EXPECT_EQ(timers_read(reg(0, 0)), 2u);
    timers_write(reg(0, 8), 0x1234);
    EXPECT_EQ(timers_read(reg(0, 0)), 2u);
    EXPECT_EQ(timers_read(reg(0, 8)), 0x1234u);
    timers_write(reg(0, 4), 0x100);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u);
    // Had the remainder of 2 been kept, these 4 cycles would make 6 and give a tick.
    timers_advance(4);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u) << "the remainder was cleared";
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x7FF, 0x500u) << "bit 10 set after a mode write";
}

TEST_F(TimersTest, CyclesToIrqCountsThePrescalerRemainder) {
    setup(0, 0x110, 0x1000);  // dot clock, IRQ on target
    // Written after setup, since the mode write would zero it. The count is now one tick, or 5
    // cycles, short of the target.
    timers_write(reg(0, 0), 0x0FFF);
    EXPECT_EQ(timers_cycles_to_irq(0x10), 5u);
    timers_advance(3);
    EXPECT_EQ(timers_cycles_to_irq(0x10), 2u);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0xFFFFFFFFu) << "line 4 masked";
    setup(1, 0x00, 5);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0xFFFFFFFFu) << "no IRQ bits";
}

TEST_F(TimersTest, SnapshotTakenMidCountRestoresTheSameFutureIrqs) {
    setup(0, 0x158, 1000);  // dot clock
    setup(1, 0x1D8, 3);     // hblank, toggle
    setup(2, 0x270, 500);   // /8, target and overflow, no reset
    // The line number just filters the returned list; all three counters advance. 12345 cycles
    // leave counter 1 at 1615 cycles into a line and counter 2 at 1 cycle into a tick, so the
    // remainders matter.
    run(4, 12345);
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], rems[3];
    timers_get_snapshot(counts, modes, targets, toggles, rems);
    uint64_t at = psx_cycle_count;

    std::vector<uint64_t> first[3];
    for (int i = 0; i < 3; i++) first[i].clear();
    size_t mark = psx_test::device_notes().size();
    // Long enough for counter 2 to overflow at 65536 * 8 = 524288 and reach its target again 4000
    // cycles later.
    run(4, 600000);
    // The notes held once: an element of the temporary list the call returns
    // would be gone by the next line.
    const std::vector<psx_test::DeviceNote> before = psx_test::device_notes();
    for (size_t i = mark; i < before.size(); i++) first[before[i].source - 4].push_back(before[i].cycle);

    timers_init();
    timers_set_snapshot(counts, modes, targets, toggles, rems);
    // Notes hold absolute cycles, so the clock must go back as well for the two lists to match.
    psx_cycle_count = at;
    mark = psx_test::device_notes().size();
    run(4, 600000);
    std::vector<uint64_t> second[3];
    const std::vector<psx_test::DeviceNote> after = psx_test::device_notes();
    for (size_t i = mark; i < after.size(); i++) second[after[i].source - 4].push_back(after[i].cycle);
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(first[i].empty()) << "counter " << i;
        EXPECT_EQ(first[i], second[i]) << "counter " << i;
    }
}

TEST_F(TimersTest, RegistersOutsideTheWindowReadZero) {
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
    uint32_t count, target, mode;
    // A value no call would leave by chance: counter 3 does not exist, and the outputs must stay
    // untouched.
    uint64_t fired = 99;
    timers_get_debug(3, &count, &target, &mode, &fired);
    EXPECT_EQ(fired, 99u);
}

}  // namespace
