// The command set: first and second responses with their interrupt numbers and
// guest-cycle delays, and the error answers.
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

class CdromCommands : public CdromTest {
protected:
    // Issues a command and returns its first interrupt, acknowledged.
    Irq first(uint8_t code, std::vector<uint8_t> params = {}) {
        command(code, std::move(params));
        return next_irq();
    }
    // Cycles from issuing `code` to the raise of its second response, minus the
    // 5000-cycle interrupt delay: the command's own delay. The guest acknowledges
    // the first response at once, so a short delay is not hidden behind it.
    uint64_t second_delay(uint8_t code, int *number = nullptr, std::vector<uint8_t> *bytes = nullptr) {
        // Taken before the command is written, so the measured time includes everything up to the
        // second raise.
        uint64_t issued = now();
        command(code);
        // The command must answer INT3 first. A command that fails at once with INT5 cannot be
        // measured with this helper.
        EXPECT_EQ(irq(), 3);
        response();
        ack();
        Irq b = next_irq();
        if (number) *number = b.number;
        if (bytes) *bytes = b.bytes;
        return b.raised - 5000 - issued;
    }
};

struct FirstCase {
    const char *name;
    uint8_t code;
    std::vector<uint8_t> params;
    int irq;
    std::vector<uint8_t> bytes;
};

// Positions are LBA + 150 split into minutes and seconds: track 1 at 150 is 00:02, track 2 at 450
// is 00:06 and the lead-out at 600 is 00:08. An error answer is the status with bit 0x01 set, here
// 0x03, followed by a reason byte except for unknown commands.
TEST_F(CdromCommands, FirstResponsesWithADisc) {
    // Disc: 300 data sectors (track 1) then a 150-sector audio track at LBA 300.
    const FirstCase cases[] = {
        {"GetStat", 0x01, {}, 3, {0x02}},
        {"Setloc", 0x02, {0x00, 0x02, 0x10}, 3, {0x02}},
        {"Setloc without enough parameters", 0x02, {0x00}, 3, {0x02}},
        {"Mute", 0x0B, {}, 3, {0x02}},
        {"Demute", 0x0C, {}, 3, {0x02}},
        {"SetFilter", 0x0D, {1, 2}, 3, {0x02}},
        {"SetMode", 0x0E, {0x80}, 3, {0x02}},
        {"GetParam", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x02}},
        {"GetTD lead-out (no parameter)", 0x14, {}, 3, {0x02, 0x00, 0x08}},
        {"GetTD lead-out (0x00)", 0x14, {0x00}, 3, {0x02, 0x00, 0x08}},
        {"GetTD lead-out (0xAA)", 0x14, {0xAA}, 3, {0x02, 0x00, 0x08}},
        {"GetTD track 2", 0x14, {0x02}, 3, {0x02, 0x00, 0x06}},
        {"GetTD track 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
        {"Test 0x20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test without a parameter", 0x19, {}, 3, {0x02}},
        {"Test other", 0x19, {0x04}, 3, {0x02}},
        {"GetID", 0x1A, {}, 3, {0x02}},
        {"ReadTOC", 0x1E, {}, 3, {0x02}},
        {"MotorOn with the motor on", 0x07, {}, 5, {0x03, 0x20}},
        {"Play track 1 (data)", 0x03, {0x01}, 5, {0x03, 0x10}},
        {"Play track 3 (missing)", 0x03, {0x03}, 5, {0x03, 0x10}},
        {"unknown 0x00", 0x00, {}, 5, {0x03}},
        {"unknown 0x04", 0x04, {}, 5, {0x03}},
        {"unknown 0x12", 0x12, {}, 5, {0x03}},
        {"unknown 0x1F", 0x1F, {}, 5, {0x03}},
        {"unknown 0x50", 0x50, {}, 5, {0x03}},
    };
    for (const FirstCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh drive. SetMode and SetFilter, for example, would otherwise change
        // what the later GetParam row reads.
        SetUp();
        insert_disc(300, 150);
        Irq r = first(c.code, c.params);
        EXPECT_EQ(r.number, c.irq);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

TEST_F(CdromCommands, DiscCommandsWithoutADiscAnswerErrors) {
    // Without a disc the status is 0x10 rather than 0x02. GetStat, GetTN and Test still succeed;
    // the others set the error bit, giving 0x11, and the seeks add 0x04, giving 0x15.
    const FirstCase cases[] = {
        {"GetStat", 0x01, {}, 3, {0x10}},
        {"ReadN", 0x06, {}, 5, {0x11}},
        {"ReadS", 0x1B, {}, 5, {0x11}},
        {"SeekL", 0x15, {}, 5, {0x15}},
        {"SeekP", 0x16, {}, 5, {0x15}},
        {"GetTD", 0x14, {}, 5, {0x11, 0x80}},
        {"Play", 0x03, {}, 5, {0x11}},
        {"GetTN", 0x13, {}, 3, {0x10, 0x01, 0x01}},
        {"Test", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
    };
    for (const FirstCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Irq r = first(c.code, c.params);
        EXPECT_EQ(r.number, c.irq);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

TEST_F(CdromCommands, GetIdAnswersTwiceAndWithoutADiscFailsLate) {
    insert_disc(20);
    int n = 0;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(second_delay(0x1A, &n, &bytes), 33868u);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0x02, 0x00, 0x20, 0x00}));

    // A fresh fixture has no disc. The first response is still INT3, and the failure arrives as
    // the second one after the same delay.
    SetUp();
    EXPECT_EQ(second_delay(0x1A, &n, &bytes), 33868u);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x18, 0x80}));
}

TEST_F(CdromCommands, SeekDelaysNearFarAndScaled) {
    // Up to 16 sectors in either direction is a near seek of 2,048 cycles; 17 is far and costs
    // 1,806,336, four sector times. The divisor scales both: 1,806,336 / 4 = 451,584. 2,048 / 8
    // would be 256, which is raised to the floor of 500. Divisor 0 selects the instant mode.
    struct Case {
        int divisor;
        int from, to;  // Setloc targets: the first sets the reference
        uint64_t delay;
    } cases[] = {
        {1, 100, 116, 2048}, {1, 100, 117, 1806336}, {1, 100, 84, 2048}, {1, 100, 83, 1806336},
        {4, 100, 116, 512},  {4, 100, 117, 451584},  {8, 100, 116, 500}, {0, 100, 200, 17640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " to " << c.to);
        SetUp();
        insert_disc(300);
        cdrom_set_speed(c.divisor);
        setloc(c.from);
        setloc(c.to);
        int n = 0;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(second_delay(0x15, &n, &bytes), c.delay);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(bytes, std::vector<uint8_t>{0x22}) << "seek done: reading bit set, seeking clear";
    }
    SetUp();
    insert_disc(300);
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    setloc(0);
    setloc(200);
    EXPECT_EQ(second_delay(0x16), 500u) << "a far SeekP at rate 4096 is floored at 500";
}

TEST_F(CdromCommands, SeekShowsSeekingUntilDoneAndANewCommandCancelsIt) {
    insert_disc(300);
    setloc(200);
    Irq a = first(0x15);
    EXPECT_EQ(a.bytes, std::vector<uint8_t>{0x42});
    Irq b = first(0x01);  // GetStat cancels the pending seek
    EXPECT_EQ(b.bytes, std::vector<uint8_t>{0x42});
    // The wait is more than twice the far seek's 1,806,336 cycles, so a seek that was still
    // pending would have raised its interrupt by then.
    size_t before = raises();
    advance(4000000);
    EXPECT_EQ(raises(), before) << "no INT2 after the cancel";
    EXPECT_EQ(first(0x01).bytes, std::vector<uint8_t>{0x42}) << "status keeps seeking";
}

TEST_F(CdromCommands, PauseDelayFromThePosition) {
    insert_disc(300);
    EXPECT_EQ(second_delay(0x09), 5000u) << "idle pause";

    // Status with 0x20 after a seek to LBA 0: f = last sector LBA (-1 -> 0).
    setloc(0);
    // This seek leaves the reading bit set in the status, which turns the next Pause from the
    // short idle one into the long one.
    second_delay(0x15);
    EXPECT_EQ(second_delay(0x09), 2249168u) << "single speed: 2 x 1,124,584";
    set_mode(0x80);
    setloc(0);
    second_delay(0x15);
    EXPECT_EQ(second_delay(0x09), 1124584u) << "double speed";
}

TEST_F(CdromCommands, MotorStopAndInitTiming) {
    insert_disc(300);
    int n = 0;
    std::vector<uint8_t> bytes;
    // Stop has to come before MotorOn: with the motor running MotorOn answers INT5, and
    // second_delay expects INT3. The later Stop and MotorOn pair keeps the same order.
    EXPECT_EQ(second_delay(0x08, &n, &bytes), 30000u);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x00}) << "Stop leaves the motor off";
    EXPECT_EQ(second_delay(0x07, &n, &bytes), 30000u);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x02}) << "MotorOn";
    cdrom_set_speed(4);
    // 30,000 / 4.
    EXPECT_EQ(second_delay(0x08), 7500u);
    cdrom_set_speed(0);
    EXPECT_EQ(second_delay(0x07), 17640u) << "instant: 564,480 / 32";
    // Back to single speed, so the Init delay below is the unscaled one.
    cdrom_set_speed(1);
    EXPECT_EQ(second_delay(0x0A, &n, &bytes), 131072u);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(second_delay(0x1E), 30000000u) << "ReadTOC";
}

TEST_F(CdromCommands, ParameterCountsAndState) {
    insert_disc(300);
    first(0x0E, {0x48});
    first(0x0D, {0x01, 0x05});
    first(0x0D, {0x07});  // too few: unchanged
    first(0x0E, {});      // no parameter: unchanged
    // The answer is status, mode, a zero, then the filter's file and channel. File 1 and channel 5
    // show that the single-parameter SetFilter did not store its 7.
    EXPECT_EQ(first(0x0F).bytes, (std::vector<uint8_t>{0x02, 0x48, 0x00, 0x01, 0x05}));

    setloc(16);
    first(0x02, {0x00, 0x05});  // two parameters: the Setloc target stays
    EXPECT_EQ(cdrom_get_setloc_lba(), 16);
    first(0x02, {0x00, 0x02, 0x99});  // BCD digits are not range-checked
    // 0x99 is decoded as 99 sectors although a second has only 75, which gives LBA 99.
    EXPECT_EQ(cdrom_get_setloc_lba(), 2 * 75 + 99 - 150);
}

TEST_F(CdromCommands, GetlocPAfterASeek) {
    insert_disc(300);
    setloc(80);  // absolute 230 = 00:03:05
    // The bytes are track, index, the position within the track and the absolute position. 80
    // sectors into track 1 is 75 + 5, hence 00:01:05.
    EXPECT_EQ(first(0x11).bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x01, 0x05, 0x00, 0x03, 0x05}));
}

TEST_F(CdromCommands, QueuedCommandWaitsForASecondResponseInFlight) {
    insert_disc(300);
    uint64_t issued = now();
    command(0x1A);  // GetID: INT3, then INT2 33,868 cycles later
    // The second response is due after 5,000 + 33,868 = 38,868 cycles, so at 40,000 it is ready
    // but kept back by the INT3 that is still standing.
    advance(40000);
    EXPECT_EQ(irq(), 3) << "the second response waits for the acknowledge";
    ack();
    EXPECT_EQ(irq(), 2) << "a due second response follows the acknowledge at once";
    EXPECT_GE(now(), issued + 33868);
}

}  // namespace
}  // namespace cdrom_test
