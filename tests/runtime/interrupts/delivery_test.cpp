// Interrupt delivery through the guest's exception handler: EPC choice, the
// handler address, register restore by mode, cooldowns and nesting.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_dispatch_tables.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/fixture_program.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kHandler = 0x80005000;  // where the RAM vector jumps
constexpr uint32_t kResume = 0x80010040;   // the interrupted code
constexpr uint32_t kTcbA = 0x80002000, kTcbB = 0x80002100;

// What the guest's handler does this time.
struct HandlerScript {
    uint32_t ack = 0;            // I_STAT bits it acknowledges
    uint32_t return_to = 0;      // 0: EPC
    uint32_t switch_to_tcb = 0;  // makes another thread current
    bool check_inside = false;   // runs a safe point inside the handler (interrupts on)
    uint32_t seen_k0 = 0, seen_epc = 0, seen_cause = 0, seen_depth = 0, max_depth = 0, runs = 0;
    int32_t nested_depth = 0;
};
HandlerScript g_script;

void fx_handler(CPUState *ctx);

// A safe point inside the handler with interrupts enabled again: the first
// level may take one nested delivery, the nested one is refused.
void check_inside_handler(CPUState *ctx) {
    uint32_t epc = ctx->cop0[PSX_COP0_EPC], sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] |= 1;
    psx_check_interrupts_at(ctx, kHandler + 8);
    ctx->cop0[PSX_COP0_SR] = sr;
    ctx->cop0[PSX_COP0_EPC] = epc;  // as a real handler keeps its own EPC
    if (!g_script.nested_depth) g_script.nested_depth = exception_nest_depth;
}

void fx_handler(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(kHandler)
    PSX_BLOCK(ctx, kHandler, 3);
    g_script.runs++;
    g_script.seen_epc = ctx->cop0[PSX_COP0_EPC];
    if (g_script.runs == 1) g_script.seen_k0 = ctx->r[26];
    g_script.seen_cause = ctx->cop0[PSX_COP0_CAUSE];
    if (!g_script.seen_depth) g_script.seen_depth = exception_nest_depth;
    g_script.max_depth = std::max<uint32_t>(g_script.max_depth, exception_nest_depth);
    PSX_ADDIU(ctx, 2, 0, 0x0D0);  // clobber v0
    if (g_script.check_inside) check_inside_handler(ctx);
    if (g_script.ack) psx_write_word(0x1F801070, ~g_script.ack);
    if (g_script.switch_to_tcb) psx_write_word(0x80000110, g_script.switch_to_tcb);
    PSX_NOP(ctx);  // rfe
    ctx->cop0[PSX_COP0_SR] = (ctx->cop0[PSX_COP0_SR] & ~0xFu) | ((ctx->cop0[PSX_COP0_SR] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->r[26] = g_script.return_to ? g_script.return_to : ctx->cop0[PSX_COP0_EPC];
    PSX_BLOCK_END(ctx, ctx->r[26]);
    PSX_JUMP_OUT(ctx, ctx->r[26]);
}

const PsxBiosDispatchRow kRows[] = {
    {kHandler & 0x1FFFFF, 0, fx_handler},
    {0x1FC00000, 0, fx_handler},  // a ROM resume point the table can run
    {0x1FC00180, 0, fx_handler},  // the ROM exception vector (SR.BEV)
};

class Delivery : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        g_script = HandlerScript{};
        psx_irq_delivery_reset();
        psx_irq_delivery_forget_switches();
        // Fiber mode: the delivery makes no thread switch of its own here (the
        // switch paths run inside the scheduler loop in scheduler_switch_test).
        psx_scheduler_reset_for_test();
        psx_hle_scheduler_set_default(0);
        in_exception = 0;
        post_exception_cooldown_until = 0;
        s_defer_switch_pending = 0;
        g_dirty_safe_resume_pc = 0;
        psx_fixture::install_bios();
        psx_dispatch_set_bios_table(kRows, 3);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        // RAM vector: lui k0,0x8000; addiu k0,k0,0x5000
        psx_write_word(0x80000080, 0x3C1A8000);
        psx_write_word(0x80000084, 0x275A5000);
        // Kernel current-thread cell at 0x110 holding thread A.
        psx_write_word(0x80000108, 0x80000110);
        psx_write_word(0x80000110, kTcbA);
        psx_write_word(kTcbA, 0x4000);
        psx_write_word(kTcbB, 0x4000);
        ctx.cop0[PSX_COP0_SR] = 0x401;  // interrupts on, IM2
        ctx.r[2] = 0x1111;
        ctx.r[29] = 0x801FFF00;
        i_mask = 1;
        i_stat = 1;
    }
    void TearDown() override {
        psx_irq_set_cause_ptr(nullptr);
        psx_fixture::uninstall();
    }
    void deliver_at(uint32_t resume) {
        s_compiled_interrupt_resume_pc = resume;
        psx_irq_deliver(&ctx, 0);
    }
};

TEST_F(Delivery, RamResumePcBecomesEpcAndTheHandlerSeesAnInterrupt) {
    ctx.cop0[PSX_COP0_CAUSE] = 0x7C;
    deliver_at(kResume);
    EXPECT_EQ(g_script.runs, 1u);
    EXPECT_EQ(g_script.seen_epc, kResume);
    EXPECT_EQ(g_script.seen_cause & 0x7C, 0u) << "exception code 0";
    EXPECT_NE(g_script.seen_cause & 0x400, 0u) << "IP2 follows the pending interrupt";
    EXPECT_EQ(g_script.seen_depth, 1u);
    EXPECT_EQ(g_script.seen_k0, kHandler) << "the vector's own destination register";
    EXPECT_EQ(ctx.r[2], 0x1111u) << "returned to EPC: the interrupted registers come back";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3F, 0x01u) << "mode stack back after RFE";
    EXPECT_EQ(in_exception, 0u);
    EXPECT_EQ(exception_nest_depth, 0);
}

struct EpcCase {
    uint32_t resume;
    uint32_t epc;
};

TEST_F(Delivery, EpcChoice) {
    const EpcCase cases[] = {
        {kResume, kResume},                      // RAM: accepted without a dispatch test
        {0x00010040, 0x00010040},                // RAM through KUSEG
        {kResume + 2, PSX_EXC_RETURN_SENTINEL},  // misaligned
        {0xBFC00000, 0xBFC00000},                // ROM the table can run
        {0xBFC00100, PSX_EXC_RETURN_SENTINEL},   // ROM nothing can run
        {0, PSX_EXC_RETURN_SENTINEL},
    };
    for (const EpcCase &c : cases) {
        SetUp();
        psx_write_word(PSX_EXC_RETURN_SENTINEL, 0x12345678);
        deliver_at(c.resume);
        EXPECT_EQ(g_script.seen_epc, c.epc) << std::hex << c.resume;
        if (c.epc == PSX_EXC_RETURN_SENTINEL) {
            EXPECT_EQ(psx_read_word(PSX_EXC_RETURN_SENTINEL), 0u) << "the sentinel word is zeroed";
        }
        EXPECT_EQ(in_exception, 0u);
    }
}

TEST_F(Delivery, BevSelectsTheRomVector) {
    ctx.cop0[PSX_COP0_SR] |= 1u << 22;
    ctx.r[26] = 0xABCD;
    deliver_at(kResume);
    EXPECT_EQ(g_script.runs, 1u);
    EXPECT_EQ(g_script.seen_k0, 0xABCDu) << "the ROM vector is not decoded from RAM";
    EXPECT_EQ(g_irqctx_ring[(g_irqctx_seq - 1) % PSX_IRQCTX_RING].epc, kResume);
}

struct RestoreCase {
    int mode;
    bool return_elsewhere;  // the BIOS returned to another pc
    bool other_thread;      // and made another thread current
    bool restored;
};

TEST_F(Delivery, RegisterRestoreByMode) {
    const RestoreCase cases[] = {
        {0, false, false, false}, {0, true, true, false},  {1, false, false, true}, {1, true, false, false},
        {1, false, true, true},   {2, false, false, true}, {2, false, true, false}, {3, false, false, true},
        {3, true, false, true},   {3, false, true, false},
    };
    for (const RestoreCase &c : cases) {
        SetUp();
        char mode[2] = {(char)('0' + c.mode), 0};
        psx_test::ScopedEnv env("PSX_SAME_THREAD_RESTORE", mode);
        psx_irq_delivery_forget_switches();
        if (c.return_elsewhere) g_script.return_to = 0x80010100;
        if (c.other_thread) g_script.switch_to_tcb = kTcbB;
        deliver_at(kResume);
        EXPECT_EQ(ctx.r[2], c.restored ? 0x1111u : 0x0D0u)
            << "mode " << c.mode << " elsewhere " << c.return_elsewhere << " other " << c.other_thread;
    }
}

TEST_F(Delivery, SentinelEpcRestoresTheInterruptedRegisters) {
    deliver_at(0);
    EXPECT_EQ(ctx.r[2], 0x1111u);
}

TEST_F(Delivery, CooldownDependsOnWhatTheHandlerAcknowledged) {
    psx_cycle_count = 1000;
    deliver_at(kResume);  // acknowledges nothing: still pending
    EXPECT_EQ(post_exception_cooldown_until, psx_get_cycle_count() + 8192);

    SetUp();
    psx_cycle_count = 1000;
    g_script.ack = 1;
    deliver_at(kResume);
    EXPECT_EQ(post_exception_cooldown_until, psx_get_cycle_count() + 128);

    SetUp();
    psx_cycle_count = 1000;
    i_mask = 0x81;
    i_stat = 0x81;
    g_script.ack = 0x80;  // SIO0 acknowledged
    deliver_at(kResume);
    EXPECT_EQ(post_exception_cooldown_until, 0u);
}

TEST_F(Delivery, ADeliveryInsideAHandlerNestsOnceThenIsRefused) {
    g_script.check_inside = true;
    g_script.ack = 1;
    deliver_at(kResume);
    EXPECT_EQ(g_script.runs, 2u) << "one nested delivery; the nested handler's own check is refused";
    EXPECT_EQ(g_script.max_depth, 2u) << "the nested handler ran at depth 2";
    EXPECT_EQ(g_script.nested_depth, 2) << "the refused check left the depth alone";
    EXPECT_EQ(in_exception, 0u);
    EXPECT_EQ(exception_nest_depth, 0);
    EXPECT_EQ(ctx.r[2], 0x1111u);
}

TEST_F(Delivery, SyscallThroughTheVectorEndsLikeADelivery) {
    ctx.r[4] = 5;                       // not a call answered inline
    ctx.cop0[PSX_COP0_SR] |= 1u << 22;  // BEV: the ROM vector, which the table runs
    ctx.pc = 0x80010040;
    g_script.return_to = 0x80010044;  // the handler returns past the SYSCALL
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_EQ(g_script.runs, 1u);
    EXPECT_EQ(g_script.seen_epc, 0x80010040u);
    EXPECT_EQ(g_script.seen_cause & 0x7C, 8u << 2) << "exception code Sys";
    EXPECT_EQ(g_script.seen_depth, 1u);
    EXPECT_EQ(ctx.pc, 0x80010044u) << "where the handler's RFE returned";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3F, 0x01u);
    EXPECT_EQ(in_exception, 0u);
    EXPECT_EQ(exception_nest_depth, 0);
}

TEST_F(Delivery, EscapeWithoutARunningHandlerIsFatal) {
    EXPECT_DEATH(psx_exception_longjmp(), "no guest handler running");
    EXPECT_EQ(psx_restore_state_escape(), 0);
}

}  // namespace
