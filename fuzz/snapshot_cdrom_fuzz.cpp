// CD-ROM drive records (no disc): a command under way; after an accepted
// record the drive takes commands, answers, and its data port is drained.
#include "fuzz/fuzz_snapshot.h"

namespace {
void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

void drain() {
    for (int i = 0; i < 8; i++) {
        cdrom_advance(20000);
        cdrom_write(0x1F801800, 1);
        cdrom_read(0x1F801803);
        cdrom_write(0x1F801803, 0x1F);  // acknowledge
        cdrom_write(0x1F801800, 0);
        for (int b = 0; b < 4; b++) cdrom_read(0x1F801801);
    }
}

void prepare() {
    command(0x01, {});  // GetStat
    cdrom_advance(1000);
}

void use() {
    drain();
    command(0x02, {0x00, 0x02, 0x00});  // Setloc
    drain();
    command(0x06, {});  // ReadN
    drain();
    while (cdrom_dma_ready()) cdrom_dma_read();
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80);  // want data
    for (int i = 0; i < 16; i++) cdrom_read(0x1F801802);
    command(0x19, {0x20});  // Test: version
    drain();
    command(0x08, {});  // Stop: its second answer waits a motor delay, scaled by the speed settings
    drain();
    cdrom_cycles_to_irq(0x04);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(cdrom, prepare, use)
