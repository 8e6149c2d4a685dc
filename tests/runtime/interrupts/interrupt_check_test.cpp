// The safe point: fast paths, polls, gates and the hand-over to delivery.
#include <cstring>
#include <string>

#include "diagnostics/freeze/freeze_state.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "tests/runtime/delivery_log.h"
#include "tests/runtime/device_fixture.h"
#include "tests/support/diag_rings.h"
#include "tests/support/state_polls_recorder.h"

namespace {

// A hardware interrupt reaches the handler only with both SR bits set: bit 0 enables interrupts as
// a whole, bit 10 lets the I_STAT line through.
constexpr uint32_t kIec = 1, kIm2 = 0x400;

// Each test sets I_STAT, I_MASK, SR and the cycle counter by hand, calls a check, and then reads
// what happened from three places: the delivery log, the path counters and the recorded host
// polls. Nothing here runs guest code to reach a safe point; the check is called directly with the
// address it should resume at.
class InterruptCheckTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        state_polls_standin_reset();
        // With the recorders in place every host poll leaves an entry with its kind and address,
        // so a test can assert both that polls ran and that none did.
        state_polls_standin_install_recorders(true);
        precise_slice_reset();
        g_psx_netplay_active = 0;
        // The starting last_gate differs from the cooldown gate (2), so the first check held by
        // the cooldown counts as a change and is recorded.
        g_irq_check = InterruptCheckStats{.last_gate = 0xFFFF};  // diagnostics outlive init
        // The clear must come before the two memory callbacks are set, or it would wipe them. It
        // also leaves SR zero, so interrupts are off until a test sets SR itself or calls pend().
        std::memset(&ctx, 0, sizeof ctx);
        ctx.read_word = psx_read_word;
        ctx.write_word = psx_write_word;
        // The delivery log outlives a test, so deliveries are counted from the sequence number
        // found here.
        first_delivery_ = g_irqctx_seq;
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    }
    void TearDown() override {
        // The registered pointer leads into this fixture's ctx, which is destroyed with the test,
        // so it has to be withdrawn first.
        psx_irq_set_cause_ptr(nullptr);
        state_polls_standin_install_recorders(false);
    }

    size_t deliveries() const { return psx_test::deliveries_since(first_delivery_).size(); }
    // An index past the last delivery throws through at(), which is why tests assert the count
    // before they look at a record.
    psx_test::DeliveryRecord delivery(size_t i) const { return psx_test::deliveries_since(first_delivery_).at(i); }
    // The RAM vector is empty, so the handler acknowledges nothing and the
    // delivery sets its long cooldown; a test that delivers again clears it.
    void forget_cooldown() { post_exception_cooldown_until = 0; }
    // `stat` pending under `mask`, with SR enabling interrupts and IM2.
    void pend(uint32_t stat, uint32_t mask) {
        i_stat = stat;
        i_mask = mask;
        // This replaces the whole of SR, so bits a test set earlier, such as a software interrupt
        // mask, are lost.
        ctx.cop0[PSX_COP0_SR] = kIec | kIm2;
    }
    // The deliveries so far after one more check at `pc` past the last one's cooldown.
    size_t deliveries_after_another_check(uint32_t pc) {
        forget_cooldown();
        psx_check_interrupts_at(&ctx, pc);
        return deliveries();
    }
    uint64_t first_delivery_ = 0;
    // Reads all six counters on each call and returns one, so a value is current only at the
    // moment of the call.
    uint64_t path(int index) const {
        uint64_t v[6];
        psx_interrupt_check_path_diag(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[index];
    }
    // The order must match the output parameters of psx_interrupt_check_path_diag: path(kFastSr)
    // returns v[1], the second one.
    enum { kEntries, kFastSr, kFastNone, kTotal, kEvaluations, kDeliveries };

    CPUState ctx;
};

// Quiet passes, with or without netplay: the fast path, and the host
// services polled at every 16,384th pass with its address. Under netplay a
// quiet pass also latches its resume address and finds no delivery needed.
struct QuietPasses {
    const char *name;
    bool netplay;
};

class InterruptCheckQuietTest : public InterruptCheckTest, public ::testing::WithParamInterface<QuietPasses> {};

TEST_P(InterruptCheckQuietTest, NothingPendingTakesTheFastPathAndPollsEvery16384Passes) {
    const bool netplay = GetParam().netplay;
    g_psx_netplay_active = netplay ? 1 : 0;
    const uint64_t polls_before = debug_server_poll_calls();
    // One pass short of the poll. The addresses cycle through eight words; the last pass has i =
    // 16382, and 16382 & 7 = 6, which gives 0x80010000 + 24 = 0x80010018.
    for (uint32_t i = 0; i < 16383; i++) psx_check_interrupts_at(&ctx, 0x80010000 + 4 * (i & 7));
    EXPECT_TRUE(g_state_polls_standin.calls.empty());
    if (netplay) {
        EXPECT_EQ(psx_last_irq_check_pc(), 0x80010018u) << "the last pass's address";
        EXPECT_EQ(g_irq_check.need_none, 16383u);
    } else {
        EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull) << "fast passes set no latch";
    }
    // Pass 16,384, the one that polls. It uses an address outside the loop's eight, so the
    // recorded pc can only come from this pass.
    psx_check_interrupts_at(&ctx, 0x80010040);
    ASSERT_EQ(g_state_polls_standin.calls.size(), 4u);
    EXPECT_EQ(g_state_polls_standin.calls[0].which, StatePoll::Savestate);
    EXPECT_EQ(g_state_polls_standin.calls[3].which, StatePoll::Rewind);
    EXPECT_EQ(g_state_polls_standin.calls[0].pc, 0x80010040u);
    EXPECT_EQ(debug_server_poll_calls() - polls_before, 1u);
    // The polling pass still counts as a fast one, and the full check's total stays at zero.
    EXPECT_EQ(path(kFastNone), 16384u);
    EXPECT_EQ(path(kTotal), 0u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u) << "restored after the check";
    EXPECT_EQ(deliveries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptCheckQuietTest,
                         ::testing::Values(QuietPasses{"Alone", false}, QuietPasses{"Netplay", true}),
                         [](const ::testing::TestParamInfo<QuietPasses> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(InterruptCheckTest, AHeartbeatRequestIsAnsweredByTheNextCheckThatMayDeliverOrTheQuietPassesPoll) {
    // Reads back the last published freeze snapshot and returns its current function, which tells
    // whether a heartbeat request has been answered and with which value.
    auto published_fn = [] {
        FreezeReading r;
        freeze_read_published(&r);
        return r.s.cur_fn;
    };
    g_debug_current_func_addr = 0x80011110;
    g_freeze_publish_request = 1;
    // Quiet passes do not look at the request until their poll, so 16,383 of them leave it open
    // and the next one answers it and clears the flag.
    for (int i = 0; i < 16383; i++) psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_NE(published_fn(), 0x80011110u) << "quiet passes answer only at their poll";
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(published_fn(), 0x80011110u);
    EXPECT_EQ(g_freeze_publish_request.load(), 0);

    pend(0x5, 0x4);
    g_debug_current_func_addr = 0x80022220;
    g_freeze_publish_request = 1;
    psx_check_interrupts_at(&ctx, 0x80012340);
    ASSERT_EQ(deliveries(), 1u);
    EXPECT_EQ(published_fn(), 0x80022220u) << "answered before the delivery";

    // The earlier check used up the request. A new function address without a new request must
    // leave the published one as it was.
    g_debug_current_func_addr = 0x80033330;
    ASSERT_EQ(deliveries_after_another_check(0x80012340), 2u);
    EXPECT_EQ(published_fn(), 0x80022220u) << "nothing asked, nothing published";
}

TEST_F(InterruptCheckTest, InterruptMaskedBySrTakesItsFastPath) {
    // The line is raised and enabled in the controller, so SR alone holds it back. A hundred
    // passes stay well below the poll interval, hence the empty poll list.
    i_stat = i_mask = 0x4;
    ctx.cop0[PSX_COP0_SR] = kIm2;  // IEc clear
    for (int i = 0; i < 100; i++) psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 0u);
    EXPECT_EQ(path(kFastSr), 100u);
    EXPECT_EQ(path(kEvaluations), 0u);
    EXPECT_TRUE(g_state_polls_standin.calls.empty());
}

TEST_F(InterruptCheckTest, PendingEnabledInterruptIsDeliveredWithTheResumePc) {
    pend(0x5, 0x4);
    psx_check_interrupts_at(&ctx, 0x80012340);
    ASSERT_EQ(deliveries(), 1u);
    EXPECT_EQ(delivery(0).resume_pc, 0x80012340u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80012340u);
    EXPECT_EQ(psx_last_irq_check_cycle(), psx_get_cycle_count());
    EXPECT_EQ(psx_interrupt_total_checks(), 1u);
    EXPECT_TRUE(g_state_polls_standin.calls.empty()) << "the pending path polls only every 16,384";
    EXPECT_EQ(g_ls_suppress_record, 0) << "raised for the delivery, which lowered it again";

    // A non-zero safe resume pc replaces the address passed to the check, so the record shows
    // 0x80020000 although the check was called with 0x80012340.
    g_dirty_safe_resume_pc = 0x80020000;
    ASSERT_EQ(deliveries_after_another_check(0x80012340), 2u);
    EXPECT_EQ(delivery(1).resume_pc, 0x80020000u) << "the interpreter's safe resume pc wins";
}

TEST_F(InterruptCheckTest, SoftwareInterruptRunsTheFullCheckAndIsDelivered) {
    // Bit 8 is the first software interrupt, set here in both SR's mask and Cause. I_STAT stays 0,
    // so a check that looked only at the controller would miss it.
    ctx.cop0[PSX_COP0_SR] = kIec | 0x100;
    ctx.cop0[PSX_COP0_CAUSE] = 0x100;
    psx_check_interrupts_at(&ctx, 0x80010000);
    ASSERT_EQ(deliveries(), 1u);
    EXPECT_EQ(delivery(0).i_stat, 0u);
    ASSERT_EQ(g_state_polls_standin.calls.size(), 4u);
    // Unlike the hardware case, this check polls the host services at once. Their order is part of
    // the contract, and each one gets the address of the check.
    const StatePoll order[] = {StatePoll::Savestate, StatePoll::NetplaySnap, StatePoll::Selfcheck, StatePoll::Rewind};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g_state_polls_standin.calls[i].which, order[i]);
        EXPECT_EQ(g_state_polls_standin.calls[i].pc, 0x80010000u);
    }
    uint64_t total;
    int32_t dispatch;
    // Each output pointer may be null, so a caller can ask for just the counters it needs.
    psx_get_freeze_diag(&total, &dispatch, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(dispatch, 1);
}

TEST_F(InterruptCheckTest, GatesRecordOnlyChangesAndTheCooldownExpires) {
    pend(0x8, 0x8);
    // Cycle 1000 lies before the cooldown's end at 1100, so both checks are held. The second meets
    // the same gate as the first and adds no event.
    psx_cycle_count = 1000;
    post_exception_cooldown_until = 1100;
    psx_check_interrupts_at(&ctx, 0x80010000);
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 0u);
    int gate_events = 0;
    for (const auto &e : psx_test::events())
        if (e.kind == 2) {
            gate_events++;
            EXPECT_EQ(e.detail, 2) << "cooldown";
        }
    EXPECT_EQ(gate_events, 1) << "the gate is recorded when it changes";
    EXPECT_EQ(g_ls_suppress_record, 0) << "every exit lowers what the check raised";

    // The end of the cooldown is exclusive: at exactly 1100 the check may deliver again.
    psx_cycle_count = 1100;
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 1u);
    EXPECT_EQ(post_exception_cooldown_until, psx_get_cycle_count() + 8192)
        << "the expired one was cleared; the delivery set the next (its handler acknowledged nothing)";
}

TEST_F(InterruptCheckTest, OneNestedDeliveryInsideAHandler) {
    pend(0x1, 0x1);
    // Pretends that one handler is already running. At depth 1 a check may still deliver once
    // more.
    in_exception = 1;
    exception_nest_depth = 1;
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 1u);
    EXPECT_TRUE(g_state_polls_standin.calls.empty()) << "no host services inside a handler";

    // Depth 2 is the limit. The check is refused and counted as a block, and the delivery count
    // stays at 1.
    exception_nest_depth = 2;
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 1u);
    uint64_t blocks;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks);
    EXPECT_EQ(blocks, 1u);

    // The depth would allow a delivery again, but with IEc clear the check leaves before it
    // evaluates anything, so the counter does not move.
    ctx.cop0[PSX_COP0_SR] = kIm2;
    exception_nest_depth = 1;
    uint64_t evaluations = path(kEvaluations);
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(path(kEvaluations), evaluations) << "IEc clear inside a handler leaves at once";
}

TEST_F(InterruptCheckTest, NetplayHoldsVblankOnlyInterruptsAtTwoGamePcs) {
    g_psx_netplay_active = 1;
    pend(0x1, 0x5);
    psx_check_interrupts_at(&ctx, 0x8006CD54);
    EXPECT_EQ(deliveries(), 0u);
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 1u) << "elsewhere VBlank is taken";
    // Now 0x5 & 0x5 leaves two lines active, so the hold for VBlank alone does not apply even at
    // the second of the two addresses.
    i_stat = 0x5;
    EXPECT_EQ(deliveries_after_another_check(0x800768C8), 2u) << "VBlank with another line is taken";
    EXPECT_EQ(delivery(1).flush_present, 1);
}

// The callback takes no argument, so the count has to be a global, and each test that uses it
// starts by zeroing it.
int g_vblank_callbacks;
void count_vblank() { g_vblank_callbacks++; }

TEST_F(InterruptCheckTest, CheckCommitsTheBatchAndRaisesADueVblank) {
    g_vblank_callbacks = 0;
    gpu_set_vblank_callback(count_vblank);
    i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = kIec | kIm2;
    psx_next_service_cycle = 0;
    // The committed clock stands 10 cycles before the VBlank and 20 more wait in the batch. The
    // check commits them first, reaching 10 cycles past the boundary, and so raises and delivers
    // the VBlank in the same call.
    psx_cycle_count = kVblankCycles60Hz - 10;
    g_psx_cyc_batch = 20;
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(psx_cycle_count, kVblankCycles60Hz + 10);
    // Removed before the ASSERT below, which would leave the test early and keep the callback
    // installed.
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_vblank_callbacks, 1) << "one VBlank tick";
    ASSERT_EQ(deliveries(), 1u);
    EXPECT_EQ(delivery(0).i_stat, 1u);
}

// Under netplay a present the VBlank deferred to the safe point runs at the
// next quiet pass.
TEST_F(InterruptCheckTest, NetplayQuietPassRunsADeferredPresent) {
    g_psx_netplay_active = 1;
    g_vblank_callbacks = 0;
    gpu_set_vblank_callback(count_vblank);
    // A pass with nothing owed must not present, which shows that the call counted later comes
    // from the armed present.
    psx_check_interrupts_at(&ctx, 0x80010000);
    EXPECT_EQ(g_vblank_callbacks, 0);
    gpu_vblank_arm_deferred_present();
    psx_check_interrupts_at(&ctx, 0x80010000);
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_vblank_callbacks, 1) << "the deferred present ran at the pass";
    // The pass also clears the owed present, so a later pass would not run it again.
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    EXPECT_EQ(path(kFastNone), 2u) << "a quiet pass still";
    EXPECT_EQ(deliveries(), 0u);
}

TEST_F(InterruptCheckTest, DispatchEntrySkipsACheckAlreadyRunAtThisCycleAndPc) {
    i_stat = 0x2;
    i_mask = 0x2;
    // The first entry leaves no latch, so the second, at the same cycle and address but with IEc
    // set, is not skipped and delivers.
    ctx.cop0[PSX_COP0_SR] = kIm2;  // masked by SR: no latch from the fast path
    psx_check_interrupts_dispatch_entry(&ctx, 0x80010000);
    EXPECT_EQ(path(kEntries), 1u);
    ctx.cop0[PSX_COP0_SR] = kIm2 | kIec;
    psx_check_interrupts_dispatch_entry(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 1u);
    // Both addresses reduce to 0x00010000 once the segment bits are dropped, so this counts as a
    // repeat of the check just made.
    psx_check_interrupts_dispatch_entry(&ctx, 0xA0010000);
    EXPECT_EQ(deliveries(), 1u) << "same cycle, same pc in the low 29 bits";
    // One cycle more makes the latch stale. The cooldown must go as well, or it would hold the
    // delivery and hide the result.
    psx_cycle_count++;
    forget_cooldown();
    psx_check_interrupts_dispatch_entry(&ctx, 0x80010000);
    EXPECT_EQ(deliveries(), 2u);
}

// The forecast answers whether a check would deliver, without delivering. The six calls each end
// for a different reason and the counters at the end rely on that, so an added call must be
// matched there.
TEST_F(InterruptCheckTest, DeliveryForecastDecisions) {
    ctx.cop0[PSX_COP0_SR] = kIec | kIm2;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "nothing pending";
    i_stat = i_mask = 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
    ctx.cop0[PSX_COP0_SR] = kIec;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "IM2 clear";
    ctx.cop0[PSX_COP0_SR] = kIec | kIm2;
    post_exception_cooldown_until = psx_get_cycle_count() + 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "cooldown";
    post_exception_cooldown_until = 0;
    in_exception = 1;
    g_rfe_escape_pending = 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "RFE escape pending";
    // The escape is still pending here, so this also shows that a deferred switch takes precedence
    // over it.
    s_defer_switch_pending = 1;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1) << "a deferred switch always needs the check";
    uint64_t d[6];
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    for (int i = 0; i < 6; i++) EXPECT_EQ(d[i], 1u) << i;
}

TEST_F(InterruptCheckTest, SnapshotSafetyFollowsThePumpSite) {
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0), 1) << "no pump site";
    // At this site a snapshot is allowed only if the resume address equals the safe resume pc,
    // compared without segment bits: 0xA0010000 matches 0x80010000, while 0x80010004 does not.
    g_cosim_dirty_pump_site = 3;
    g_dirty_safe_resume_pc = 0x80010000;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0xA0010000), 1);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010004), 0);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010002), 0);
    g_cosim_dirty_pump_site = 5;
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe(), 0);
    // Both are globals that outlive the test, and a safe resume pc left set would replace the
    // resume address of later checks.
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
}

}  // namespace
