// The doubles stand in for unbuilt subsystems; tests steer them through their state.
#include "disc/cdrom.h"
#include "doubles/disc/cdrom_double.h"

#include <gtest/gtest.h>

TEST(CdromDouble, AnswersWhatTheTestSets) {
    cdrom_double_reset();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_cdrom_double.cycles_to_irq = 1000;
    EXPECT_EQ(cdrom_cycles_to_irq(1u << 2), 1000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu) << "IRQ 2 masked means no event";
    cdrom_advance(400);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 600u);
    EXPECT_EQ(g_cdrom_double.advanced_cycles, 400u);
    cdrom_write(0x1F801801, 0x119);
    EXPECT_EQ(cdrom_read(0x1F801801), 0x19u);
}
