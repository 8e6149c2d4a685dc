// Thread switches that interrupt delivery makes: the guest's handler makes
// another thread current, and the switch happens at once through the
// scheduler loop or is deferred to a later safe point.
#include <gtest/gtest.h>

#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "tests/runtime/scheduler_fixture.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::SchedulerTest;

constexpr uint32_t kSwitchHandler = 0x80005000;
int g_handler_runs = 0;
uint32_t g_handler_epc = 0;

// The kernel's handler: saves the interrupted thread into its TCB, makes
// thread B current, acknowledges VBlank and returns with RFE.
void fx_switching_handler(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(kSwitchHandler)
    PSX_BLOCK(ctx, kSwitchHandler, 3);
    g_handler_runs++;
    g_handler_epc = ctx->cop0[PSX_COP0_EPC];
    if (g_handler_runs == 1) {
        uint32_t tcb = psx_sched_current_tcb();
        psx_save_context_to_tcb(ctx, tcb, ctx->cop0[PSX_COP0_EPC]);
        psx_write_word(tcb + PSX_TCB_FIELD_SR, ctx->cop0[PSX_COP0_SR]);  // already pushed by the exception
        psx_sched_set_current_tcb(SchedulerTest::kTcbB);
    }
    psx_write_word(0x1F801070, ~1u);
    PSX_NOP(ctx);  // rfe
    ctx->cop0[PSX_COP0_SR] = (ctx->cop0[PSX_COP0_SR] & ~0xFu) | ((ctx->cop0[PSX_COP0_SR] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->r[26] = ctx->cop0[PSX_COP0_EPC];
    PSX_BLOCK_END(ctx, ctx->r[26]);
    PSX_JUMP_OUT(ctx, ctx->r[26]);
}

void fx_mark(uint32_t slot) {
    uint32_t n = psx_read_word(SchedulerTest::kLog) + 1;
    psx_write_word(SchedulerTest::kLog, n);
    psx_write_word(SchedulerTest::kLog + 4 * slot, n);
}

// Thread A as translated code (a deferred switch completes only at a safe
// point of generated code): the same steps as the interpreted thread A below.
constexpr uint32_t kFxA = 0x80110000, kFxLoop = kFxA + 0x14;  // outside the game text: the BIOS table runs it
void fx_thread_a(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_RESUME_AT(kFxLoop, L_loop)
    PSX_RESUME_AT(kFxLoop + 0x10, L_done)
    PSX_FN_FRESH(kFxA)
    PSX_BLOCK(ctx, kFxA, 5);
    fx_mark(1);
    psx_write_word(0x1F801074, 1);  // unmask VBlank
    PSX_ADDIU(ctx, 17, 0, 0);
    PSX_ADDIU(ctx, 18, 0, 100);
    PSX_BLOCK_END(ctx, kFxLoop);
L_loop:
    PSX_BLOCK(ctx, kFxLoop, 4);
    PSX_ADDIU(ctx, 17, 17, 3);
    PSX_ADDIU(ctx, 18, 18, -1);
    PSX_NOP(ctx);  // bne
    PSX_NOP(ctx);
    PSX_BLOCK_END(ctx, ctx->r[18] ? kFxLoop : kFxLoop + 0x10);
    if (ctx->r[18]) goto L_loop;
L_done:
    PSX_BLOCK(ctx, kFxLoop + 0x10, 2);
    psx_write_word(SchedulerTest::kLog + 5 * 4, ctx->r[17]);
    fx_mark(3);
    PSX_JUMP_OUT(ctx, 0);
}

// Continuation stubs: enter thread A at a resume label.
void fx_thread_a_loop(CPUState *ctx) {
    ctx->pc = kFxLoop;
    fx_thread_a(ctx);
}
void fx_thread_a_done(CPUState *ctx) {
    ctx->pc = kFxLoop + 0x10;
    fx_thread_a(ctx);
}

const PsxBiosDispatchRow kSwitchRows[] = {
    {kSwitchHandler & 0x1FFFFF, 0, fx_switching_handler},
    {kFxA & 0x1FFFFF, 0, fx_thread_a},
    {kFxLoop & 0x1FFFFF, 0, fx_thread_a_loop},
    {(kFxLoop + 0x10) & 0x1FFFFF, 0, fx_thread_a_done},
};

struct SwitchCase {
    const char *name;
    bool deterministic;
    const char *defer;  // PSX_DEFER_SWITCH
    bool translated;    // thread A is translated code (else interpreted)
    bool switched;
    bool deferred;
};

class SchedulerSwitchAfterHandler : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        psx_dispatch_set_bios_table(kSwitchRows, 4);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        put_word(0x80000080, 0x3C1A8000);  // lui k0,0x8000
        put_word(0x80000084, 0x275A5000);  // addiu k0,k0,0x5000
        g_handler_runs = 0;
        g_handler_epc = 0;
        s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
        i_stat = 1;  // VBlank waits until thread A unmasks it
        i_mask = 0;
        using namespace mips;
        // A: counts, unmasks VBlank, then sums 3 a hundred times.
        place(kCodeA, join({mark(1),
                            {lui(t0, 0x1F80), addiu(t1, zero, 1), sw(t1, 0x1074, t0), addiu(s1, zero, 0),
                             addiu(s2, zero, 100), addiu(s1, s1, 3), addiu(s2, s2, -1), bne(s2, zero, -3), nop(),
                             lui(t0, kLog >> 16), sw(s1, 5 * 4, t0)},
                            mark(3),
                            end()}));
        place(kCodeB, join({mark(2), change_thread(kTcbA, kResumeB)}));
        place(kResumeB, join({mark(4), end()}));
    }
    void TearDown() override {
        psx_irq_set_cause_ptr(nullptr);
        psx_irq_delivery_forget_switches();
        SchedulerTest::TearDown();
    }
};

TEST_F(SchedulerSwitchAfterHandler, SwitchAtOnceOrDeferredOrNotAtAll) {
    const SwitchCase cases[] = {
        {"at once, interpreted", true, "0", false, true, false},
        {"at once, translated", true, "0", true, true, false},
        {"deferred to a later safe point", true, "1", true, true, true},
        {"interpreted: deferred until a translated safe point", true, "1", false, false, false},
        {"fibers: the delivery switches nothing", false, "1", false, false, false},
    };
    for (const SwitchCase &c : cases) {
        SetUp();
        if (c.translated) put_word(kTcbA + PSX_TCB_FIELD_RESUME_PC, kFxA);
        psx_test::ScopedEnv env("PSX_DEFER_SWITCH", c.defer);
        psx_irq_delivery_forget_switches();
        use_mode(c.deterministic);
        uint64_t escapes = g_thread_ctx_ring_seq;
        run_loop();

        EXPECT_GE(g_handler_runs, 1) << c.name;
        EXPECT_EQ(log(1), 1u) << c.name;
        EXPECT_EQ(log(5), 300u) << c.name << ": A's registers survived the switch";
        if (c.switched) {
            EXPECT_EQ(log(2), 2u) << c.name << ": B ran after the handler";
            EXPECT_EQ(log(3), 3u) << c.name << ": B switched back and A finished";
            EXPECT_EQ(log(4), 4u) << c.name << ": A's end handed back to B";
        } else {
            EXPECT_EQ(log(2), 0u) << c.name;
            EXPECT_EQ(log(3), 2u) << c.name;
        }
        // A deferred switch saves A once more, at the safe point that performed it.
        int saves_of_a = 0;
        for (uint64_t i = escapes; i < g_thread_ctx_ring_seq; i++) {
            const PsxThreadCtxEntry &e = g_thread_ctx_ring[i % PSX_SCHED_RING];
            saves_of_a += e.kind == 0 && e.tcb == kTcbA;
        }
        EXPECT_EQ(saves_of_a, c.deferred ? 2 : 1) << c.name;
        EXPECT_EQ(g_cosim_dirty_pump_site, 0) << c.name << ": no pump site outlives the escape";
        EXPECT_EQ(g_dirty_safe_resume_pc, 0u) << c.name;
        s_defer_switch_pending = 0;
    }
}

TEST_F(SchedulerSwitchAfterHandler, ADeferredSwitchIsCancelledWhenItsThreadIsNoLongerCurrent) {
    use_mode(true);
    s_defer_switch_pending = 1;
    s_defer_switch_from = kTcbB;  // the kernel's current thread is A
    s_defer_switch_target = kTcbA;
    s_last_interrupt_check_pc = kCodeA;
    EXPECT_EQ(psx_irq_complete_deferred_switch(&ctx), 0);
    EXPECT_EQ(s_defer_switch_pending, 0u);
    EXPECT_EQ(s_defer_switch_from, 0u);

    s_defer_switch_pending = 1;  // from is current, but the pc cannot be resumed yet: kept
    s_defer_switch_from = kTcbA;
    s_defer_switch_target = kTcbB;
    s_last_interrupt_check_pc = kCodeA + 2;
    EXPECT_EQ(psx_irq_complete_deferred_switch(&ctx), 0);
    EXPECT_EQ(s_defer_switch_pending, 1u);

    g_overlay_loader_double.thread_switch_bail = 1;  // a shadow run bails: leave the check
    s_last_interrupt_check_pc = kCodeA;
    EXPECT_EQ(psx_irq_complete_deferred_switch(&ctx), 1);
    EXPECT_EQ(s_defer_switch_pending, 1u);
    s_defer_switch_pending = 0;
}

}  // namespace
