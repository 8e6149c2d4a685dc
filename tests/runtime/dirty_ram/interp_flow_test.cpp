// Interpreter and dirty-RAM runs: calls, the load delay of BIOS code, where
// runs end, and the same code run as generated code. Branches and their delay
// slots are checked by the guest program cpu_mips1 (tests/guest).
#include <alloca.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <set>

#include "diagnostics/server/debug_server.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/psx_dispatch_entry.h"
#include "tests/runtime/interp_fixture.h"
#include "tests/support/dispatch_log.h"

namespace psx_test {
namespace {

using namespace mips;

TEST_F(InterpTest, JumpAndLinkRunsADirtyCalleeInline) {
    const uint32_t callee = kCode + 0x100;
    place(callee, {jr(ra), addiu(v0, zero, 40)});
    ASSERT_TRUE(run({jal(callee), addiu(a0, zero, 2), addu(v1, v0, a0), addu(s0, ra, zero)}));
    EXPECT_EQ(42u, ctx.r[v1]);
    EXPECT_EQ(kCode + 8, ctx.r[s0]);
    EXPECT_TRUE(psx_test::dispatches().empty()) << "no nested dispatch";
}

TEST_F(InterpTest, JalrLinksRdOrRaWhenRdIsZero) {
    const uint32_t callee = kCode + 0x100;
    place(callee, {jr(a2), nop()});
    ctx.r[t9] = callee;
    ctx.r[a2] = 0;
    // jalr with rd 0 encodes "jalr zero, t9": the link goes to ra, never to r0.
    const uint32_t jalr_rd0 = jalr(zero, t9);
    ASSERT_TRUE(run({addiu(a2, zero, 0), jalr(a2, t9), nop(), addiu(v0, zero, 1)}));
    EXPECT_EQ(1u, ctx.r[v0]);
    EXPECT_EQ(kCode + 12, ctx.r[a2]);

    SetUp();
    place(callee, {jr(ra), nop()});
    ctx.r[t9] = callee;
    ASSERT_TRUE(run({jalr_rd0, nop(), addiu(v0, zero, 2)}));
    EXPECT_EQ(2u, ctx.r[v0]);
    EXPECT_EQ(kCode + 8, ctx.r[ra]);
    EXPECT_EQ(0u, ctx.r[zero]);
}

TEST_F(InterpTest, MisalignedJumpRegisterRaisesAddressErrorWithoutDelaySlot) {
    ctx.r[a0] = kCode + 2;
    ASSERT_TRUE(run({jr(a0), addiu(t0, zero, 1)}));
    EXPECT_EQ(0x80000080u, ctx.pc);
    EXPECT_EQ(kCode + 2, ctx.cop0[PSX_COP0_BADVADDR]);
    EXPECT_EQ(kCode, ctx.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(4u << 2, ctx.cop0[PSX_COP0_CAUSE] & 0x7C);
    EXPECT_EQ(0u, ctx.r[t0]);
}

// A delay slot that faults leaves the PC at the exception vector: the branch
// or jump never goes to its target, and a call is never made (its link stays).
TEST_F(InterpTest, FaultingDelaySlotKeepsTheExceptionVector) {
    const uint32_t callee = kCode + 0x100;
    struct Case {
        const char *what;
        uint32_t insn;
        uint32_t link;  // the link register written (0: none)
    } cases[] = {
        {"taken beq", beq(zero, zero, 8), 0},
        {"untaken bne", bne(zero, zero, 8), 0},
        {"j", j(callee), 0},
        {"jr", jr(t9), 0},
        {"jal", jal(callee), ra},
        {"jalr", jalr(a2, t9), a2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        place(callee, {addiu(v0, zero, 7), jr(ra), nop()});
        ctx.r[t9] = callee;
        ctx.r[a0] = kData;
        const uint64_t insns = g_dirty_ram_insns_run;
        ASSERT_TRUE(run({nop(), c.insn, lw(t0, 2, a0), addiu(v0, zero, 9)}));
        EXPECT_EQ(0x80000080u, ctx.pc);
        EXPECT_EQ(kCode + 8, ctx.cop0[PSX_COP0_EPC]);
        EXPECT_EQ(kData + 2, ctx.cop0[PSX_COP0_BADVADDR]);
        EXPECT_EQ(0u, ctx.r[v0]) << "neither the target nor the next instruction ran";
        if (c.link) {
            EXPECT_EQ(kCode + 12, ctx.r[c.link]);
        }
        EXPECT_EQ(insns + 3, g_dirty_ram_insns_run) << "the nop, the transfer and its slot";
    }
}

// Each executed word sets its own bit of the executed-PC bitmap (and its page's
// bit once), on both sides of a 32-bit boundary of the bitmap and through the
// uncached mirror; the words skipped over stay clear.
TEST_F(InterpTest, ExecutedWordsMarkTheirOwnBits) {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    const uint32_t last_of_half = kCode + 0x7C;  // word 31 of its 32
    const uint32_t uncached = 0xA0100200;
    place(kCode, {j(last_of_half), nop()});
    place(last_of_half, {addiu(t0, zero, 1), j(uncached), nop()});
    place(uncached, {addiu(t1, zero, 2), jr(zero), nop()});
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, kCode, 0));
    ASSERT_EQ(2u, ctx.r[t1]);
    const std::set<uint32_t> ran = {kCode,         kCode + 4,     last_of_half, last_of_half + 4, last_of_half + 8,
                                    kCode + 0x200, kCode + 0x204, kCode + 0x208};
    for (uint32_t pc = kCode; pc < kCode + 0x280; pc += 4) {
        const uint32_t word = (pc & 0x1FFFFF) >> 2;
        const bool marked = (g_dirty_ram_exec_pc_bitmap[word >> 6] >> (word & 63)) & 1;
        EXPECT_EQ(ran.count(pc) != 0, marked) << std::hex << pc;
    }
    const uint32_t page = (kCode & 0x1FFFFF) >> 12;
    EXPECT_EQ(1u << (page & 31), g_dirty_ram_exec_page_bitmap[page >> 5]);
}

// Straight-line code is decoded once per run of words; what runs is still the
// word in RAM at the moment it runs, whoever wrote it and whenever.
TEST_F(InterpTest, RewrittenWordsRunAsWritten) {
    // A store over a later word of its own straight-line run.
    ctx.r[a0] = kCode;
    ctx.r[t1] = addiu(v0, zero, 77);
    ASSERT_TRUE(run({sw(t1, 12, a0), addiu(v1, zero, 1), addiu(v1, v1, 1), addiu(v0, zero, 5)}));
    EXPECT_EQ(77u, ctx.r[v0]);
    EXPECT_EQ(2u, ctx.r[v1]);

    // The host rewriting a word between two runs of the same code, at its
    // first word and in its middle.
    const std::vector<uint32_t> before = {addiu(v0, zero, 5), addiu(v1, zero, 6), addiu(a1, zero, 7)};
    for (uint32_t at : {0u, 1u}) {
        SCOPED_TRACE(at);
        SetUp();
        ASSERT_TRUE(run(before));
        EXPECT_EQ(6u, ctx.r[v1]);
        std::vector<uint32_t> after = before;
        after[at] = at ? addiu(v1, zero, 60) : addiu(v0, zero, 50);
        ASSERT_TRUE(run(after));
        EXPECT_EQ(at ? 5u : 50u, ctx.r[v0]);
        EXPECT_EQ(at ? 60u : 6u, ctx.r[v1]);
    }
}

// The guard counts the run's instructions but not the delay slots: in a loop
// of 13 adds and a branch it stops eight words into the iteration that
// reaches 1,000,000.
TEST_F(InterpTest, InstructionGuardStopsInsideAStraightRun) {
    std::vector<uint32_t> loop(13, addiu(t0, t0, 1));
    loop.push_back(beq(zero, zero, -14));
    loop.push_back(nop());
    place(kCode, loop);
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, kCode, 0));
    EXPECT_EQ(kCode + 32, ctx.pc);
    EXPECT_EQ(kCode + 32, g_dirty_ram_last_unsupported.pc);
    EXPECT_EQ(71428u * 13 + 8, ctx.r[t0]);
}

TEST_F(InterpTest, BranchInADelaySlotIsRefused) {
    ASSERT_TRUE(run({nop(), beq(zero, zero, 4), bne(zero, zero, 2), nop()}));
    EXPECT_EQ(0u, ctx.pc);  // a mid-run refusal ends the run with PC 0
    EXPECT_STREQ("control-transfer in delay slot", g_unsupported_reason);
    EXPECT_STREQ("control-transfer in delay slot", g_dirty_ram_last_unsupported.reason);
    EXPECT_EQ(kCode + 8, g_unsupported_pc);
    EXPECT_EQ(1u, g_dirty_ram_mid_block_aborts);
}

TEST_F(InterpTest, UnsupportedFirstInstructionLeavesStateUnchanged) {
    ctx.r[a0] = 3;
    g_exec_phase = 5;
    g_dirty_interp_active = 0;
    place(kCode, {0x70851002 /* mul */, nop()});
    CPUState before = ctx;
    uint64_t cycles_before = cycles();
    uint64_t aborts = g_dirty_ram_aborts;
    EXPECT_FALSE(dirty_ram_dispatch(&ctx, kCode, 0));
    EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
    EXPECT_EQ(cycles_before, cycles());
    EXPECT_EQ(5, g_exec_phase);
    EXPECT_EQ(0, g_dirty_interp_active);
    EXPECT_EQ(aborts + 1, g_dirty_ram_aborts);
    EXPECT_STREQ("primary opcode", g_unsupported_reason);
    EXPECT_EQ(0x70851002u, g_unsupported_insn);
}

TEST_F(InterpTest, LoadDelayAppliesOnlyToBiosCode) {
    const std::vector<uint32_t> code = {lw(t0, 0, a0), addu(t1, t0, zero), addu(t2, t0, zero), jr(zero), nop()};
    for (uint32_t at : {0x80001000u, kCode}) {
        SCOPED_TRACE(at);
        SetUp();
        dirty_ram_mark_executable_range(at & 0x1FFFFF, 0x100);
        put_word(kData, 0x22);
        ctx.r[a0] = kData;
        ctx.r[t0] = 0x11;
        place(at, code);
        ASSERT_TRUE(dirty_ram_dispatch(&ctx, at, 0));
        bool bios = at < 0x80010000u;
        EXPECT_EQ(bios ? 0x11u : 0x22u, ctx.r[t1]);  // right after the load
        EXPECT_EQ(0x22u, ctx.r[t2]);                 // one instruction later
    }
}

TEST_F(InterpTest, LwlRightAfterLwOfTheSameRegisterMergesTheNewValue) {
    dirty_ram_mark_executable_range(0x1000, 0x100);
    put_word(kData, 0x44332211);
    put_word(kData + 4, 0x88776655);
    ctx.r[a0] = kData;
    place(0x80001000, {lw(t0, 0, a0), lwl(t0, 4, a0), nop(), jr(zero), nop()});
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, 0x80001000, 0));
    EXPECT_EQ(0x55332211u, ctx.r[t0]);
}

TEST_F(InterpTest, RunStopsAtTheCallersReturnAddress) {
    make_irq_pending();
    place(kCode, {addiu(t0, zero, 1), addiu(t1, zero, 2), addiu(t2, zero, 3), jr(zero), nop()});
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, kCode, kCode + 8));
    EXPECT_EQ(kCode + 8, ctx.pc);
    EXPECT_EQ(2u, ctx.r[t1]);
    EXPECT_EQ(0u, ctx.r[t2]);
    // The entry poll at the entry, then one pump at site 2.
    ASSERT_EQ(2u, deliveries().size());
    EXPECT_EQ(kCode, deliveries()[0].resume_pc);
    EXPECT_EQ(0, deliveries()[0].pump_site);
    EXPECT_EQ(2, deliveries()[1].pump_site);
    EXPECT_EQ(kCode + 8, deliveries()[1].resume_pc);
}

TEST_F(InterpTest, CleanPageEndsTheRun) {
    // Jumping into game text whose page is not dirty ends the run at the block end.
    ASSERT_TRUE(run({j(0x80050000), addiu(t0, zero, 1)}));
    EXPECT_EQ(0x80050000u, ctx.pc);
    EXPECT_EQ(1u, ctx.r[t0]);

    // Falling through into a clean page ends it there too (pump site 3).
    SetUp();
    make_irq_pending();
    dirty_ram_mark_executable_range(0x40000, 0x1000);
    place(0x80040FF8, {addiu(t0, zero, 5), addiu(t1, zero, 6), addiu(t2, zero, 7)});
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, 0x80040FF8, 0));
    EXPECT_EQ(0x80041000u, ctx.pc);
    EXPECT_EQ(6u, ctx.r[t1]);
    EXPECT_EQ(0u, ctx.r[t2]);
    ASSERT_FALSE(deliveries().empty());
    EXPECT_EQ(3, deliveries().back().pump_site);
    EXPECT_EQ(0x80041000u, deliveries().back().resume_pc);
}

TEST_F(InterpTest, TightLoopYieldsAtTheInstructionGuard) {
    place(kCode, {beq(zero, zero, -1), nop()});
    uint64_t yields = g_dirty_ram_guard_yields;
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, kCode, 0));
    EXPECT_EQ(kCode, ctx.pc);
    EXPECT_EQ(yields + 1, g_dirty_ram_guard_yields);
    EXPECT_STREQ("instruction guard", g_dirty_ram_last_unsupported.reason);
    EXPECT_EQ(kCode, g_dirty_ram_last_unsupported.pc);
}

TEST_F(InterpTest, ExceptionSentinelEndsTheRunOrLeavesTheHandler) {
    uint64_t zeros = g_pczero.count;
    ASSERT_TRUE(dirty_ram_dispatch(&ctx, 0x80000048, 0));
    EXPECT_EQ(0u, ctx.pc);
    EXPECT_EQ(zeros + 1, g_pczero.count);

    // A handler run nested that reaches the sentinel escapes back to its run.
    psx_exception_run_nested(&ctx, 0x80000048, kCode);
    EXPECT_EQ(0u, in_exception);
    EXPECT_EQ(0, exception_nest_depth);
}

TEST_F(InterpTest, RecursionLimitBelow32CountsAs32) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("PSX_RECURSION_LIMIT", "8", 1);
            place(kCode, {jr(zero), nop()});
            g_psx_dispatch_depth = 32;
            if (!dirty_ram_dispatch(&ctx, kCode, 0)) std::abort();
            g_psx_dispatch_depth = 33;
            dirty_ram_dispatch(&ctx, kCode, 0);
        },
        "dispatch recursion guard tripped");
}

TEST_F(InterpTest, MtcEnablingASoftwareInterruptRunsTheCheck) {
    ctx.r[a0] = 0x301;  // IEc and both software interrupt masks
    ctx.r[a1] = 0x100;
    ASSERT_TRUE(run({mtc0(a0, PSX_COP0_SR), mtc0(a1, PSX_COP0_CAUSE), addiu(t0, zero, 1)}));
    ASSERT_FALSE(deliveries().empty());
    EXPECT_EQ(kCode + 8, deliveries().front().resume_pc);
    EXPECT_EQ(1u, ctx.r[t0]);
    EXPECT_EQ(0u, g_dirty_safe_resume_pc);
}

// The run counts a branch and its delay slot as one step, so these loop
// blocks are five steps long and end at 10, 15, 20, ... steps: never on a
// multiple of 4096 below 20480. The debug server is still polled at the first
// block end past each 4096.
TEST_F(InterpTest, DebugServerPolledAtTheBlockEndPastEach4096Instructions) {
    const uint64_t before = debug_server_poll_calls();
    ASSERT_TRUE(run({addiu(t0, zero, 3000), nop(), nop(), nop(), nop(), addiu(t0, t0, -1), nop(), nop(), nop(),
                     bne(t0, zero, -5), nop()}));
    EXPECT_EQ(0u, ctx.r[t0]);
    EXPECT_EQ(3u, debug_server_poll_calls() - before) << "at 4100, 8195 and 12290";
}

// --- calls from interpreted code into compiled code ---

constexpr uint32_t kCompiled = 0x80030000;                  // game text, clean page
constexpr uint32_t kKernelCall = 0x80007000;                // first 64 KiB, clean page: only the BIOS table runs it
const uint32_t kCompiledText[] = {0x03E00008, 0x24020007};  // jr ra; addiu v0,zero,7

int g_compiled_runs;
void compiled_returns_7(CPUState *ctx) {
    g_compiled_runs++;
    ctx->r[v0] = 7;
    ctx->pc = 0;
}
void compiled_moves_sp(CPUState *ctx) {
    g_compiled_runs++;
    ctx->r[sp] -= 8;
    ctx->pc = 0;
}
void install_compiled(PsxGuestFn fn) {
    g_compiled_runs = 0;
    psx_fixture::install_game_function(kCompiled, fn, kCompiledText, 2);
}
// A BIOS-table function: v0 = 3, return to ra.
void nested_call_returns_3(CPUState *ctx) {
    ctx->r[v0] = 3;
    ctx->pc = ctx->r[ra];
}

TEST_F(InterpTest, JalIntoCompiledCodeContinuesAtTheReturnAddress) {
    make_irq_pending();
    install_compiled(compiled_returns_7);
    ASSERT_TRUE(run({jal(kCompiled), nop(), addiu(v1, v0, 1)}));
    EXPECT_EQ(8u, ctx.r[v1]);
    EXPECT_EQ(1, g_compiled_runs);
    EXPECT_EQ(0, g_psx_call_bail);
    bool pumped_at_return = false;
    for (const DeliveryRecord &d : deliveries()) pumped_at_return |= d.pump_site == 5 && d.resume_pc == kCode + 8;
    EXPECT_TRUE(pumped_at_return);
}

TEST_F(InterpTest, CompiledCalleeThatBreaksTheContractBails) {
    install_compiled(compiled_moves_sp);
    ASSERT_TRUE(run({jal(kCompiled), nop(), addiu(v1, zero, 1)}));
    EXPECT_EQ(1, g_psx_call_bail);
    EXPECT_EQ(kCode + 8, ctx.pc);  // PC at ra
    EXPECT_EQ(0u, ctx.r[v1]);
    EXPECT_EQ(1u, g_psx_bail_first);
    EXPECT_GE(psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1u) << "noted in the ledger";
}

bool dispatch_with_deep_host_stack(CPUState *ctx, uint32_t pc, size_t bytes) {
    volatile char *pad = static_cast<volatile char *>(alloca(bytes));
    pad[0] = 1;
    pad[bytes - 1] = 1;
    return dirty_ram_dispatch(ctx, pc, 0);
}

TEST_F(InterpTest, DeepHostStackTurnsACompiledCallIntoABail) {
    install_compiled(compiled_returns_7);
    place(kCode, {jal(kCompiled), nop(), addiu(v1, zero, 1), jr(zero), nop()});
    ASSERT_TRUE(dispatch_with_deep_host_stack(&ctx, kCode, 800 * 1024));
    EXPECT_EQ(1, g_psx_call_bail);
    EXPECT_EQ(kCompiled, ctx.pc);
    EXPECT_EQ(0, g_compiled_runs);
}

TEST_F(InterpTest, CallToCodeNothingRunsGoesThroughTheDispatcher) {
    static const PsxBiosDispatchRow rows[] = {{kKernelCall & 0x1FFFFF, 0, nested_call_returns_3}};
    psx_fixture::install_bios();
    psx_dispatch_set_bios_table(rows, 1);
    ASSERT_TRUE(run({jal(kKernelCall), nop(), addiu(v1, v0, 1)}));
    EXPECT_EQ(std::vector<uint32_t>{kKernelCall}, psx_test::dispatches());
    EXPECT_EQ(4u, ctx.r[v1]);
}

// --- the same code as generated code and through the interpreter ---

// A hand-written function following the generated-code contract for:
//   addiu t0,zero,5; lw t1,0(a0); addu t2,t1,t0; sw t2,4(a0) | jr zero; nop
void contract_fixture(CPUState *ctx) {
    g_psx_cyc_bb_defer++;
    psx_icache_fetch(ctx, InterpTest::kCode);
    psx_cyc_step(ctx, 1u | 1u << t0);
    ctx->r[t0] = 5;
    ctx->r[t1] = psx_cyc_load_word(ctx, ctx->r[a0], t1, 1u << a0);
    psx_cyc_step(ctx, 1u << t2 | 1u << t1 | 1u << t0);
    ctx->r[t2] = ctx->r[t1] + ctx->r[t0];
    psx_cyc_step(ctx, 1u << a0 | 1u << t2);
    g_debug_last_store_pc = InterpTest::kCode + 12;
    ctx->write_word(ctx->r[a0] + 4, ctx->r[t2]);
    psx_icache_fetch(ctx, InterpTest::kCode + 16);
    psx_cyc_step(ctx, 1u);  // jr zero
    psx_cyc_step(ctx, 1u);  // nop in the delay slot
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0);
    ctx->pc = 0;
    psx_cyc_bb_defer_end();
}

TEST_F(InterpTest, InterpreterMatchesGeneratedCodeInRegistersMemoryAndCycles) {
    auto prepare = [&] {
        SetUp();
        put_word(kData, 30);
        ctx.r[a0] = kData;
    };
    prepare();
    contract_fixture(&ctx);
    CPUState compiled = ctx;
    uint32_t compiled_mem = word_at(kData + 4);
    uint64_t compiled_cycles = cycles();

    prepare();
    ASSERT_TRUE(run({addiu(t0, zero, 5), lw(t1, 0, a0), addu(t2, t1, t0), sw(t2, 4, a0)}));
    EXPECT_EQ(0, std::memcmp(compiled.r, ctx.r, sizeof ctx.r));
    EXPECT_EQ(35u, ctx.r[t2]);
    EXPECT_EQ(compiled_mem, word_at(kData + 4));
    EXPECT_EQ(compiled_cycles, cycles());
    EXPECT_EQ(0, std::memcmp(compiled.ld_count, ctx.ld_count, sizeof ctx.ld_count));
}

}  // namespace
}  // namespace psx_test
