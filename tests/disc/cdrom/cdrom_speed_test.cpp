// Read speed: the divisor and instant rate, XA at console speed, warm routes,
// the post-load boost and the game-start switch.
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

class CdromSpeed : public CdromTest {
protected:
    // Raise cycles of the first `n` INT1s of a read from LBA 10, the guest
    // taking each sector at once; returns the gaps between command and raises.
    std::vector<uint64_t> sector_times(int n) {
        setloc(10);
        uint64_t issued = now();
        command(0x06);
        response();
        ack();
        std::vector<uint64_t> out;
        for (int k = 0; k < n; k++) {
            Irq r = next_irq();
            EXPECT_EQ(r.number, 1);
            out.push_back(r.raised - 5000 - issued);
        }
        return out;
    }
};

TEST_F(CdromSpeed, DivisorAndInstantRateShortenTheSectorPeriod) {
    struct Case {
        int divisor;
        uint8_t mode;
        uint64_t first, period;
    } cases[] = {
        {0, 0x00, 17640, 17640},    // instant at 32 sectors per frame
        {2, 0x80, 225792, 112896},  // 2x at double speed
        {1000, 0x00, 903, 500},     // floored at 500
        {4, 0x40, 903168, 451584},  // XA mode keeps console timing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " mode " << (int)c.mode);
        SetUp();
        insert_disc(100);
        set_mode(c.mode);
        cdrom_set_speed(c.divisor);
        std::vector<uint64_t> t = sector_times(3);
        EXPECT_EQ(t[0], c.first);
        // The guest takes each sector when its line rises, 5000 cycles after the
        // response; an accelerated read waits for it meanwhile.
        uint64_t wait = c.mode & 0x40 ? 0 : 5000;
        EXPECT_EQ(t[1] - t[0], c.period + wait);
        EXPECT_EQ(t[2] - t[1], c.period + wait);
    }
}

TEST_F(CdromSpeed, GameDivisorTakesEffectWhenTheGameStarts) {
    insert_disc(100);
    cdrom_set_game_speed(4);
    EXPECT_EQ(g_disc_speed_divisor, 1) << "the BIOS boot runs at console speed";
    cdrom_notify_game_started();
    EXPECT_EQ(g_disc_speed_divisor, 4);
    cdrom_init(nullptr);
    EXPECT_EQ(g_disc_speed_divisor, 1);
    EXPECT_EQ(g_game_divisor, 4);
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(9000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromSpeed, AcceleratedReadWaitsForItsConsumer) {
    insert_disc(100);
    cdrom_set_speed(0);
    setloc(10);
    command(0x06);
    response();
    ack();
    advance(17640);
    EXPECT_EQ(irq(), 1);
    advance(200000);  // the guest does not acknowledge: the read holds one console period
    EXPECT_EQ(cdrom_get_delivered_lba(), 10);
    advance(451584);
    EXPECT_GE(cdrom_get_delivered_lba(), 11) << "after a full console period the read proceeds";
}

TEST_F(CdromSpeed, WarmRouteActivatesAndAMismatchReturnsToTheDivisor) {
    insert_disc(400);
    const int targets[] = {100, 200, 300};
    std::vector<int> too_many(65, 1);
    cdrom_register_warm_route(50, too_many.data(), 65, 8);
    cdrom_register_warm_route(-1, targets, 3, 8);
    char json[512];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"routes\":0"), std::string::npos) << json;
    cdrom_register_warm_route(50, targets, 3, 4);  // 564,480 / 4 = 141,120 per sector
    for (int i = 0; i < 16; i++) cdrom_register_warm_route(1000 + i, targets, 1, 1);
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"routes\":16"), std::string::npos) << "the 17th route is ignored: " << json;

    setloc(50);
    setloc(100);
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":1,\"routes\":16,\"active_route\":0"), std::string::npos) << json;
    uint64_t issued = now();
    command(0x06);
    response();
    ack();
    Irq r = next_irq();
    EXPECT_EQ(r.raised - 5000 - issued, 141120u);
    command(0x09);
    response();
    ack();
    next_irq();

    setloc(300);  // out of order
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":0"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"mismatches\":1"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"matches\":1"), std::string::npos) << json;
    issued = now();
    command(0x06);
    response();
    ack();
    r = next_irq();
    EXPECT_EQ(r.raised - 5000 - issued, 903168u) << "back to the divisor's timing";
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 10), 10);
}

// With disc acceleration on, a load brings the drive's distant deadlines
// close; at console speed it keeps them, so the run goes on as after the save.
TEST_F(CdromSpeed, PostLoadBoostBringsADistantSecondResponseCloseWhenAccelerated) {
    struct Case {
        int divisor;
        uint64_t seek_left;  // cycles to the far seek's INT2 at the save
        uint64_t raised;     // cycles from the load to its raise
        int boost_vblanks;
    } cases[] = {
        {1, 1000000, 1000000 + 5000, 0},
        {4, 351584, 4096 + 5000, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor);
        SetUp();
        insert_disc(300);
        cdrom_set_speed(c.divisor);
        setloc(250);
        uint64_t issued = now();
        command(0x15);
        response();
        ack();
        advance_to(issued + (1806336 / c.divisor) - c.seek_left);
        std::vector<uint8_t> snap((size_t)cdrom_snapshot_bytes());
        cdrom_snapshot_write(snap.data());
        psx_cycle_count += 50000000;  // load it much later
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), (int)snap.size()), 1);
        uint64_t loaded = now();
        cdrom_accelerate_after_savestate();
        EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), c.boost_vblanks);
        EXPECT_EQ(cdrom_savestate_cd_wait_active(), c.boost_vblanks ? 1 : 0);
        Irq r = next_irq();
        EXPECT_EQ(r.number, 2);
        EXPECT_EQ(r.raised, loaded + c.raised);
        EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
        for (int i = 0; i < 200; i++) cdrom_savestate_boost_vblank();
        EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    }
}

}  // namespace
}  // namespace cdrom_test
