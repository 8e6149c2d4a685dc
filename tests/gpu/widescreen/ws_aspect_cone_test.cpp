// Field-of-view angle widening and the aspect cone: the double-precision
// math, and the keep decision with its guard band, hysteresis, queue check
// and remembered objects.
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_aspect_cone_math.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// A full turn is 4096 units, so 512 is 45 degrees. The tangent is scaled by (160 + margin) / 160:
// for margin 53, 213 / 160 gives 53.09 degrees, or 604 units. Angles below 0 and those reaching
// the top end at 1023, one step short of 90 degrees; a margin of 0 or less returns the angle
// unchanged.
TEST(WsAngle, WidensTheHalfAngleByTheMargin) {
    struct Case {
        int32_t angle, margin, widened;
    } cases[] = {
        {512, 53, 604},  // 45 degrees: atan(213 / 160) = 53.09 degrees
        {0, 53, 0},     {1100, 53, 1023}, {-5, 53, 1023}, {512, 0, 512}, {512, -9, 512}, {1023, 53, 1023}, {1, 120, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.widened) << c.angle << " at " << c.margin;
}

// Only the sideways limit widens. A cosine of 724/1024 has a tangent of about 1, and margin 53
// raises it to about 1.33, so a point 1200 beside at depth 1000 (1.2) comes inside. The same 1200
// upward stays outside even at margin 200.
TEST(WsAngle, ConeContainsPoints) {
    // Forward along +Z, cosine threshold 724/1024: a half angle of about 45 degrees.
    struct Case {
        const char *name;
        // Position and direction are both passed as x, z, y with height last. Direction components
        // use 4096 for 1.0, while the cosine c uses 1024.
        int32_t px, pz, py, fx, fz, fy, c, margin;
        int inside;
    } cases[] = {
        {"straight ahead", 0, 1000, 0, 0, 4096, 0, 724, 0, 1},
        {"straight ahead, any cone", 0, 5, 0, 0, 4096, 0, 1023, 200, 1},
        {"behind", 0, -100, 0, 0, 4096, 0, 724, 53, 0},
        {"depth zero", 50, 0, 0, 0, 4096, 0, 724, 53, 0},
        {"looking straight up", 0, 1000, 0, 0, 0, 4096, 724, 53, 0},
        {"no threshold", 0, 1000, 0, 0, 4096, 0, 0, 53, 0},
        {"threshold 1024", 0, 1000, 0, 0, 4096, 0, 1024, 53, 0},
        {"negative margin", 0, 1000, 0, 0, 4096, 0, 724, -1, 0},
        {"beside, 4:3", 1200, 1000, 0, 0, 4096, 0, 724, 0, 0},
        {"beside, widened", 1200, 1000, 0, 0, 4096, 0, 724, 53, 1},
        {"above the cone", 0, 1000, 1200, 0, 4096, 0, 724, 200, 0},
        {"turned forward", 1000, 0, 0, 4096, 0, 0, 724, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.px, c.pz, c.py, c.fx, c.fz, c.fy, c.c, c.margin), c.inside) << c.name;
}

// Limits at depth 1000 follow from a half width of 160: about 1331 px for the visible margin 53,
// 1519 with the guard (83) and 1644 with hysteresis on top (103). The lateral positions 1200,
// 1400, 1600 and 1800 each fall in a different band.
class WsCone : public GpuTest {
protected:
    static constexpr uint32_t kSite = 0x80030000, kForward = 0x80040000, kObj = 0x80050000;
    static constexpr uint32_t kQueue = 0x80060000;
    static constexpr uint32_t kWord = 0x2882002A;  // slti $v0, $a0, 42
    void SetUp() override {
        GpuTest::SetUp();
        // Selects the 320-pixel display mode, which the half width of 160 and the margin of 53 at
        // 16:9 depend on.
        gp1(0x08000001);
        // The frame counter is global and the tests advance it by hand, so its value is kept for
        // TearDown to restore.
        saved_frame_ = s_frame_count;
        s_frame_count = 5000;
        // The direction is three halfwords in guest RAM. The 4096 in the second makes +Z forward,
        // the axis along which at() places objects at depth 1000.
        put_half(kForward, 0);
        put_half(kForward + 2, 4096);
        put_half(kForward + 4, 0);
        ram[(kObj + 4) & 0x1FFFFF] = 3;  // object type 3
        put_half(kQueue, 0);
        configure(0);
    }
    void TearDown() override {
        s_frame_count = saved_frame_;
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    // The mask drops the segment bits, turning a guest address into an offset within the 2 MB of
    // RAM.
    static void put_half(uint32_t address, uint16_t v) { std::memcpy(&ram[address & 0x1FFFFF], &v, 2); }
    // One site, threshold 724, guard 30 (margin 83 at 16:9), hysteresis 20;
    // object types 3 queue at kQueue, capacity 10, reserve 2.
    static void configure(uint8_t guarded) {
        // Only the first of the three queues is in use: its mask has bit 3 set for type 3, and the
        // zero masks of the others match no type.
        const uint32_t addr = kSite, word = kWord, counts[3] = {kQueue, 0, 0}, masks[3] = {1u << 3, 0, 0};
        const int32_t cos = 724, caps[3] = {10, 0, 0};
        // Guest register numbers, the same ones SiteHookReadsTheConfiguredRegisters fills in its
        // CPU state.
        const uint8_t obj = 4, x = 5, z = 6, y = 7;
        gpu_ws_set_aspect_cone(&addr, &word, &cos, &obj, &x, &z, &y, &guarded, 1, kForward, 4, 20, 2, counts, caps,
                               masks);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_cull_guard_pixels(30);
    }
    // The game culls the object (guest result 1) at lateral X px, depth 1000.
    static uint32_t at(int32_t px, uint32_t obj = kObj) {
        return psx_ws_aspect_cone_result(kSite, 1, obj, px, 1000, 0);
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(WsCone, KeepsWhatTheWidenedConeShows) {
    ASSERT_EQ(psx_ws_x_margin(), 83);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 0, kObj, 5000, 1000, 0), 0u) << "the game keeps it";
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 1, kObj, 0, 1000, 0), 1u) << "not a site";
    EXPECT_EQ(at(1200), 0u) << "visible at 53";
    EXPECT_EQ(at(1400), 0u) << "in the guard band";
    EXPECT_EQ(at(1600), 0u) << "inside before: kept within the hysteresis band";
    EXPECT_EQ(at(1800), 1u) << "past the hysteresis band";
    // Same position as two calls earlier but the opposite answer, because the call at 1800 in
    // between recorded the object as outside. The order of these calls matters.
    EXPECT_EQ(at(1600), 1u) << "outside before: no hysteresis";
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    // Seven calls were made, but the one at kSite + 4 is not counted. The five outcomes below add
    // up to the six: 1 + 1 + 1 + 1 + 2.
    EXPECT_EQ(d.cone_calls, 6u);
    EXPECT_EQ(d.cone_vanilla_keeps, 1u);
    EXPECT_EQ(d.cone_visible_keeps, 1u);
    EXPECT_EQ(d.cone_guard_keeps, 1u);
    EXPECT_EQ(d.cone_hysteresis_keeps, 1u);
    EXPECT_EQ(d.cone_outside_rejects, 2u);
    WsAspectConeSiteDebug site{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &site), 1);
    EXPECT_EQ(site.addr, 0x80030000u);
    EXPECT_EQ(site.counters[0], 6u) << "the call at another address is not this site's";
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, &site), 0);
}

TEST_F(WsCone, APlainFrameForgetsEveryObject) {
    EXPECT_EQ(at(1400), 0u);
    gpu_ws_set_full_2d(0);  // the next frames are plain 4:3
    // The switch applies from a new frame, so the counter must move before the next call.
    s_frame_count++;
    EXPECT_EQ(at(1400), 1u) << "the game's own result";
    gpu_ws_set_full_2d(1);
    s_frame_count++;
    EXPECT_EQ(at(1600), 1u) << "no longer inside: no hysteresis";
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.cone_identities, 1u);
}

// Other objects whose remembered state starts at the same slot as kObj's.
std::vector<uint32_t> same_home_objects(uint32_t site, uint32_t obj, int n) {
    // Must match the engine's own slot hash, or the objects would not collide and the expiry test
    // would prove nothing. The multiplier is odd and the site term is the same for both sides, so
    // matches lie 2048 bytes apart: kObj + 0x800, kObj + 0x1000 and so on.
    auto home = [&](uint32_t o) { return ((o >> 2) * 0x9E3779B1u ^ (site >> 2) * 0x85EBCA77u) % 512; };
    std::vector<uint32_t> out;
    for (uint32_t o = obj + 4; int(out.size()) < n; o += 4)
        if (home(o) == home(obj)) out.push_back(o);
    return out;
}

TEST_F(WsCone, RememberedObjectsExpireOrMakeRoomForOthers) {
    // The site goes into the hash as a physical address, without its segment bits.
    const std::vector<uint32_t> others = same_home_objects(kSite & 0x1FFFFFFF, kObj, 8);
    EXPECT_EQ(at(1400), 0u);
    s_frame_count += 120;
    // At 5000 px the object is far outside; the call matters only for the slot it claims.
    at(5000, others[0]);  // takes the next free slot
    EXPECT_EQ(at(1600), 0u) << "seen 120 frames ago: still remembered";
    // The previous call refreshed kObj, so its age is now 121, one frame past the 120 that are
    // still remembered.
    s_frame_count += 121;
    at(5000, others[1]);  // kObj's slot has expired: taken
    EXPECT_EQ(at(1600), 1u) << "forgotten: no hysteresis";

    // Eight live objects: a ninth replaces the one seen longest ago.
    configure(0);
    EXPECT_EQ(at(1400), 0u);
    for (int k = 0; k < 7; k++) {
        s_frame_count++;
        at(5000, others[k]);
    }
    // Without this refresh kObj, seen first, would be the oldest and the ninth object would evict
    // it. Now others[0] is the oldest.
    EXPECT_EQ(at(1600), 0u) << "all eight live; kObj refreshed, now the newest";
    s_frame_count++;
    at(5000, others[7]);  // replaces others[0]
    EXPECT_EQ(at(1600), 0u);
}

TEST_F(WsCone, GuardedSitesRefuseNearlyFullQueues) {
    configure(1);
    // Refusal starts at a count of 8, so the 7 below is the highest count that still admits a
    // guard keep.
    put_half(kQueue, 8);  // capacity 10 - reserve 2
    EXPECT_EQ(at(1200), 0u) << "visible objects skip the queue check";
    EXPECT_EQ(at(1400), 1u) << "guard keep refused";
    put_half(kQueue, 7);
    EXPECT_EQ(at(1400), 0u);
    EXPECT_EQ(at(1400, 0), 1u) << "no object: refused";
    ram[(kObj + 4) & 0x1FFFFF] = 5;  // a type no queue holds
    put_half(kQueue, 9);
    EXPECT_EQ(at(1400), 0u);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    // The refusals are the full queue and the null object. The high mark reaches 9 even though the
    // object tested at that count belongs to no queue.
    EXPECT_EQ(d.cone_queue_rejects, 2u);
    EXPECT_EQ(d.cone_queue_high[0], 9u);
}

TEST_F(WsCone, SiteHookReadsTheConfiguredRegisters) {
    CPUState ctx{};
    ctx.r[4] = kObj;
    ctx.r[5] = 0x00010000u | 1400;  // the low 16 bits, sign-extended
    ctx.r[6] = 1000;
    ctx.r[7] = 0;
    uint32_t out = 9;
    EXPECT_FALSE(psx_ws_aspect_cone_site(&ctx, kSite, kWord + 1, 1, &out)) << "another instruction";
    // 0xA0030000 is the uncached mirror of kSite, so sites must match by physical address.
    ASSERT_TRUE(psx_ws_aspect_cone_site(&ctx, 0xA0030000, kWord, 1, &out));
    EXPECT_EQ(out, 0u) << "guard keep at x 1400";
    ctx.r[5] = uint32_t(-1800) & 0xFFFF;
    // An instruction word of 0 skips the comparison that rejected kWord + 1 above.
    ASSERT_TRUE(psx_ws_aspect_cone_site(&ctx, kSite, 0, 1, &out));
    EXPECT_EQ(out, 1u);
}

TEST_F(WsCone, AngleSitesWidenTheirImmediate) {
    const uint32_t addr = 0x80070000, word = 0x24040200;  // addiu $a0, $zero, 512
    gpu_ws_set_angle_sites(&addr, &word, 1);
    uint32_t out = 0;
    EXPECT_TRUE(psx_ws_angle_site(addr, word, nullptr)) << "a test only";
    EXPECT_FALSE(psx_ws_angle_site(addr, word + 1, &out));
    // Leaves the margin at the plain 53, giving the 604 of the angle table instead of a value for
    // 83.
    gpu_ws_set_cull_guard_pixels(0);
    ASSERT_TRUE(psx_ws_angle_site(0x00070000, word, &out));
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_widen(256), uint32_t(psx_ws_widen_angle_q12(256, 53)));
    gpu_ws_set_full_2d(0);
    s_frame_count++;
    ASSERT_TRUE(psx_ws_angle_site(addr, word, &out));
    EXPECT_EQ(out, 512u) << "plain 4:3";
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    // Counts the two widening site calls and the direct psx_ws_angle_widen; neither the
    // null-output query nor the mismatched word is counted.
    EXPECT_EQ(d.angle_calls, 3u);
    EXPECT_EQ(d.angle_identities, 1u);
    EXPECT_EQ(d.angle_max_vanilla, 512u);
    EXPECT_EQ(d.angle_max_widened, 604u);
}

}  // namespace
