// The VSync query replacement: dormant without a routine, the site lists, the
// fallbacks, the routine's effects and the skip distances while the drive loads.
#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "disc/cdrom/vsync_query.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_services.h"
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

// Exercises the host replacement of a guest VSync query routine on a call set up by hand in
// registers and RAM. The fixture builds the call, `configure` names the routine and its four
// variables, and a try returns 1 with the routine's work done or 0 to leave it to the guest. The
// skip tests also need a permitted caller, a drive that has begun a read and a VBlank distance set
// just before the try. What was skipped is read from running totals, so later checks add to
// earlier ones or take differences.
constexpr uint32_t kRoutine = 0x80030000, kCounter = 0x80040000, kGpuStatPtr = 0x80040004;
constexpr uint32_t kTimer1Ptr = 0x80040008, kTimer1Cache = 0x8004000C;
constexpr uint32_t kCaller = 0x80031234, kStack = 0x801FFF00;

class LoadAccel : public CdromTest {
protected:
    // The arguments of a call the replacement accepts: r4 holds -1, the two pointer variables hold
    // the GPU status and Timer 1 counter addresses, and r16, r17 and r31 hold distinct values so
    // that each can be recognised in the stack frame.
    void SetUp() override {
        CdromTest::SetUp();
        psx_vsync_query_hle_reset();
        std::memset(&ctx, 0, sizeof ctx);
        psx_cpu_bind_bus(&ctx);
        put(kCounter, 77);
        put(kGpuStatPtr, 0x1F801814);
        put(kTimer1Ptr, 0x1F801110);
        put(kTimer1Cache, 0x1234);
        ctx.r[4] = 0xFFFFFFFFu;
        ctx.r[16] = 0x16161616;
        ctx.r[17] = 0x17171717;
        ctx.r[29] = kStack;
        ctx.r[31] = kCaller;
        saved_vblank_cycles = vblank_cycles;
        saved_i_mask = i_mask;
    }
    // The VBlank period and interrupt mask are globals that `vblank_in` overwrites, so they go
    // back to their saved values for later tests.
    void TearDown() override {
        psx_vsync_query_hle_reset();
        vblank_cycles = saved_vblank_cycles;
        i_mask = saved_i_mask;
        interrupts_set_cycles_since_vblank(0);
        CdromTest::TearDown();
    }
    // The mask folds a guest address into the 2 MB of RAM and aligns it to a word: 0x80040004
    // becomes offset 0x40004.
    static void put(uint32_t address, uint32_t v) { std::memcpy(ram + (address & 0x1FFFFC), &v, 4); }
    static uint32_t get(uint32_t address) {
        uint32_t v;
        std::memcpy(&v, ram + (address & 0x1FFFFC), 4);
        return v;
    }
    static void configure() {
        psx_vsync_query_hle_configure(kRoutine, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
    }
    static nlohmann::json stats() {
        char buf[1024];
        EXPECT_GT(psx_vsync_query_hle_stats_json(buf, sizeof buf), 0);
        // The statistics come as bare members without an enclosing object, so braces are added
        // before parsing.
        return nlohmann::json::parse(std::string("{") + buf + "}");
    }
    // VBlank (the only enabled line) `distance` cycles away.
    static void vblank_in(uint32_t distance) {
        vblank_cycles = 2000000;
        i_mask = 1;
        // The position is counted from the last VBlank: a distance of 1,000 sets 1,999,000 of
        // 2,000,000 cycles. A distance above the period would wrap the unsigned subtraction.
        interrupts_set_cycles_since_vblank(vblank_cycles - distance);
    }
    CPUState ctx;
    uint32_t saved_vblank_cycles = 0, saved_i_mask = 0;
};

TEST_F(LoadAccel, DormantWithoutARoutine) {
    // Address 0 is tried as well, so that an unset routine does not match a call to 0.
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 0);
    EXPECT_EQ(stats()["calls"], 0);
}

TEST_F(LoadAccel, SiteListsIgnoreZeroRepeatsAndA49thSite) {
    // The 49 addresses are distinct, 0x80010008 to 0x80010188, so only the capacity of 48 can turn
    // one away.
    for (uint32_t i = 1; i <= 49; i++) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 8 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80010008);
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    nlohmann::json s = stats();
    EXPECT_EQ(s["horizon_sites"], 48);
    EXPECT_EQ(s["extra_horizon_sites"], 1);
    // Any nonzero value is stored and returned as 1.
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(5), 1);
    EXPECT_EQ(stats()["horizon_any"], 1);
}

TEST_F(LoadAccel, ReplacementPerformsTheRoutinesEffects) {
    configure();
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    EXPECT_EQ(ctx.r[2], 77u) << "the counter variable";
    EXPECT_EQ(ctx.r[3], 0x1234u) << "the cache variable";
    EXPECT_EQ(ctx.r[29], kStack);
    EXPECT_EQ(ctx.r[31], kCaller);
    EXPECT_EQ(ctx.r[16], 0x16161616u);
    // The routine's 32-byte stack frame must be written although r29 ends where it began, because
    // guest code could later read those words. The return address lands at 0x801FFEF8.
    EXPECT_EQ(get(kStack - 32 + 24), kCaller);
    EXPECT_EQ(get(kStack - 32 + 20), 0x17171717u);
    EXPECT_EQ(get(kStack - 32 + 16), 0x16161616u);
    EXPECT_EQ(ctx.pc, kCaller);
    EXPECT_GT(psx_get_cycle_count(), before) << "the routine's instructions are charged";
    EXPECT_EQ(stats()["handled"], 1);
    EXPECT_EQ(stats()["horizon_hits"], 0) << "the drive is not loading";
}

TEST_F(LoadAccel, FallbacksLeaveTheRoutineToRun) {
    configure();
    // Each condition is undone before the next is set, so every refusal has a single cause.
    ctx.r[4] = 5;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 0);
    ctx.r[4] = 0xFFFFFFFFu;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 0);
    psx_vsync_query_hle_set_enabled(1);
    put(kTimer1Ptr, 0x1F801100);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 0);
    put(kTimer1Ptr, 0x1F801110);
    g_psx_precise_slice = 1;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 0);
    // `TearDown` does not restore this flag, so it must be cleared here.
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine + 4), 0) << "another address is not counted";
    nlohmann::json s = stats();
    // The three fallback counts, 2 + 1 + 1, account for all four counted calls.
    EXPECT_EQ(s["calls"], 4);
    EXPECT_EQ(s["fallback_mode"], 2);
    EXPECT_EQ(s["fallback_layout"], 1);
    EXPECT_EQ(s["fallback_diagnostic"], 1);
    EXPECT_EQ(s["handled"], 0);
    EXPECT_EQ(ctx.r[29], kStack) << "nothing changed";
}

TEST_F(LoadAccel, SkipDistancesWhileTheDriveLoads) {
    configure();
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    insert_disc(100);
    setloc(10);
    command(0x06);  // ReadN: the drive now loads; its next sector is far away
    ack();

    // A VBlank 64 cycles away: the skip goes to the drive's next service instead.
    vblank_in(64);
    const uint32_t drive = cdrom_cycles_to_irq(0xFF);
    // The drive's distance must itself lie within the skippable range, or the call below would
    // skip nothing.
    ASSERT_GE(drive, 65u);
    ASSERT_LE(drive, 1200000u);
    uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    // At least, not exactly: the routine's own instructions are charged on top of the skip, while
    // the horizon total holds the skip alone.
    EXPECT_GE(psx_get_cycle_count() - before, drive);
    uint64_t hits, cycles;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(cycles, drive);

    // A VBlank 1,000 cycles away is skipped to.
    vblank_in(1000);
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(cycles, drive + 1000u);

    // An extra site counts apart, and only with its switch on.
    ctx.r[31] = kCaller + 8;
    psx_vsync_query_hle_add_extra_event_horizon_site(kCaller + 8);
    vblank_in(2000);
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    // The distance is set afresh so that this call differs from the last only in the switch. It is
    // still handled, but the extra totals stay at one hit and 2,000 cycles.
    vblank_in(2000);
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    nlohmann::json s = stats();
    EXPECT_EQ(s["extra_horizon_hits"], 1);
    EXPECT_EQ(s["extra_horizon_cycles"], 2000);
    EXPECT_EQ(s["horizon_hits"], 2);
    ctx.r[31] = kCaller;
}

TEST_F(LoadAccel, NothingFarOrNearIsSkipped) {
    configure();
    // Lets any caller skip, so no site has to be added and distance alone decides.
    psx_vsync_query_hle_set_horizon_any(1);
    insert_disc(100);
    const int targets[] = {20};
    cdrom_register_warm_route(10, targets, 1, 4);  // 141,120 cycles per sector
    setloc(10);
    setloc(20);  // the warm route is active
    command(0x06);
    ack();
    advance(141120 + 5000);  // the first INT1 is raised and left standing
    ASSERT_EQ(irq(), 1);
    // The drive still counts as loading yet has no event of its own to offer. The VBlank is then
    // the only possible target, and a refused skip comes from its distance, not from an idle
    // drive.
    ASSERT_EQ(cdrom_load_wait_active(), 1);
    ASSERT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "the read waits for its consumer";
    // One cycle past the longest skip. The call is still handled, only without a skip.
    vblank_in(1200001);
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    vblank_in(10);  // near, and the waiting drive has nothing to wait for
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    uint64_t hits = 0;
    psx_vsync_query_hle_horizon_totals(&hits, nullptr);
    EXPECT_EQ(hits, 0u);
    vblank_in(1200000);
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
    psx_vsync_query_hle_horizon_totals(&hits, nullptr);
    EXPECT_EQ(hits, 1u) << "1,200,000 is the longest skip";
}

// The skip changes guest time, so it rests on the drive's saved state alone:
// restored from one snapshot, a drive that reads, or whose Pause has its
// second response still due, skips; a paused one does not, whatever the host
// frame count says of the newest read burst (the host-side load detection
// counts a read that ended within 30 frames).
TEST_F(LoadAccel, TheSkipFollowsTheSavedDriveStateNotTheHostFrames) {
    configure();
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    insert_disc(100);
    s_frame_count = 5000;
    setloc(10);
    command(0x06);
    ack();
    next_irq();  // the first sector: a read burst at host frame 5000
    // The steps build on one another: Pause is sent in the second pass and its INT2 taken in the
    // third, so the order of `drives` matters.
    enum Step { kNothing, kPause, kPauseDone };
    struct Drive {
        const char *name;
        Step step;
        bool skips;
        int host_loading_later;  // what the host-side detection says 4,000 frames later
    } drives[] = {
        {"reading", kNothing, true, 1}, {"pausing, INT2 due", kPause, true, 0}, {"paused", kPauseDone, false, 0}};
    for (const Drive &d : drives) {
        SCOPED_TRACE(d.name);
        if (d.step == kPause) {
            command(0x09);
            // INT3 is only Pause's first response; the snapshot is taken with INT2 still to come.
            EXPECT_EQ(next_irq().number, 3);
        } else if (d.step == kPauseDone) {
            EXPECT_EQ(next_irq().number, 2);
        }
        std::vector<uint8_t> snap(cdrom_snapshot_bytes());
        ASSERT_EQ(cdrom_snapshot_write(snap.data()), snap.size());
        const uint64_t at = psx_get_cycle_count();
        struct Host {
            const char *name;
            uint32_t frame;
            int loading;
        } hosts[] = {{"at the burst", 5000, 1}, {"long after it", 9000, d.host_loading_later}};
        std::vector<uint64_t> skipped;
        for (const Host &h : hosts) {
            SCOPED_TRACE(h.name);
            // The clock goes back before the restore, so both host cases start from the same guest
            // cycle and differ only in the frame count.
            psx_cycle_count = at;
            ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
            s_frame_count = h.frame;
            // For the paused drive this is 1 at frame 5000 and 0 at 9000, yet neither case may
            // skip.
            EXPECT_EQ(cdrom_load_in_progress(), h.loading) << "what the host-side load detection says";
            uint64_t hits0 = 0, cycles0 = 0, hits1 = 0, cycles1 = 0;
            psx_vsync_query_hle_horizon_totals(&hits0, &cycles0);
            vblank_in(1000);
            ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kRoutine), 1);
            psx_vsync_query_hle_horizon_totals(&hits1, &cycles1);
            // The totals run on across all passes, so only the difference belongs to this call.
            EXPECT_EQ(hits1 - hits0, d.skips ? 1u : 0u);
            skipped.push_back(cycles1 - cycles0);
        }
        EXPECT_EQ(skipped[0], skipped[1]);
        EXPECT_EQ(skipped[0], d.skips ? 1000u : 0u);
        // Undoes the skip and its charged cycles, so the next step continues from the drive state
        // saved in this pass.
        psx_cycle_count = at;
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), snap.size()), 1);
    }
    s_frame_count = 0;
}

}  // namespace
}  // namespace cdrom_test
