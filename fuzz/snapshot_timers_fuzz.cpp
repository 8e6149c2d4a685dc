// Timer records: counters with every clock source part-way to their targets.
#include "fuzz/fuzz_snapshot.h"

namespace {
// Counters sit 16 bytes apart, with the count at offset 0, mode at 4 and target at 8: reg(2, 4) is
// 0x1F801124.
uint32_t reg(int counter, uint32_t offset) { return 0x1F801100u + 16u * (uint32_t)counter + offset; }

void prepare() {
    timers_write(reg(0, 8), 3);
    timers_write(reg(0, 4), 0x158);
    timers_write(reg(1, 8), 2);
    timers_write(reg(1, 4), 0x1D8);
    timers_write(reg(2, 8), 500);
    // Mode bit 3 is clear, so this counter runs on past 500 to 0xFFFF instead of restarting there.
    timers_write(reg(2, 4), 0x270);
    timers_advance(12347);
}

void use() {
    for (int i = 0; i < 4; i++) {
        timers_cycles_to_irq(0x70);
        timers_advance(kFuzzFrameCycles / 4);
        for (int c = 0; c < 3; c++) {
            timers_read(reg(c, 0));
            // On the console, a mode read also clears the reached-target and overflow flags.
            timers_read(reg(c, 4));
            timers_read(reg(c, 8));
        }
    }
    timers_write(reg(1, 0), 7);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(timers, prepare, use)
