// Interpreter: what guest programs cannot observe (wrapping instead of the
// overflow trap, store bookkeeping, exception state, the GTE and trap hand-off).
// Every MIPS I instruction group is checked from the inside by the guest
// program cpu_mips1 (tests/guest).
#include <cstdint>
#include <cstring>

#include "tests/runtime/interp_fixture.h"
#include "tests/support/case_name.h"

namespace psx_test {
namespace {

using namespace mips;

struct AluCase {
    const char *name;
    uint32_t insn;  // reads a0 (rs) and a1 (rt), writes v0
    uint32_t a0, a1;
    uint32_t expected;
};

void PrintTo(const AluCase &c, std::ostream *os) { *os << c.name; }

class InterpAluTest : public InterpTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(InterpAluTest, MatchesHost) {
    const AluCase &c = GetParam();
    ctx.r[a0] = c.a0;
    ctx.r[a1] = c.a1;
    ASSERT_TRUE(run({c.insn}));
    EXPECT_EQ(c.expected, ctx.r[v0]) << c.name;
    EXPECT_EQ(0u, ctx.r[0]);
    EXPECT_EQ(0u, ctx.pc);
}

// The instruction groups themselves are checked by the guest program
// cpu_mips1 (tests/guest); these are the interpreter's own choices.
const AluCase kAluCases[] = {
    {"add wraps without exception", add(v0, a0, a1), 0x7FFFFFFF, 1, 0x80000000},
    {"sub wraps without exception", sub(v0, a0, a1), 0x80000000, 1, 0x7FFFFFFF},
    {"addi wraps without exception", addi(v0, a0, 1), 0x7FFFFFFF, 0, 0x80000000},
};
INSTANTIATE_TEST_SUITE_P(Table, InterpAluTest, ::testing::ValuesIn(kAluCases), case_name<AluCase>);

TEST_F(InterpTest, StoresWriteBytesHalvesAndWords) {
    ctx.r[a0] = kData;
    ctx.r[a1] = 0xAABBCCDD;
    ASSERT_TRUE(run({sw(a1, 0, a0), sb(a1, 5, a0), sh(a1, 10, a0)}));
    EXPECT_EQ(0xAABBCCDDu, word_at(kData));
    EXPECT_EQ(0x0000DD00u, word_at(kData + 4));
    EXPECT_EQ(0xCCDD0000u, word_at(kData + 8));
    EXPECT_EQ(kCode + 8, g_debug_last_store_pc);
}

TEST_F(InterpTest, MisalignedAccessRaisesAddressError) {
    struct Case {
        uint32_t insn;
        uint32_t code;
    };
    const Case cases[] = {
        {lw(t0, 2, a0), 4}, {lh(t0, 1, a0), 4}, {lhu(t0, 3, a0), 4}, {sw(t0, 1, a0), 5}, {sh(t0, 1, a0), 5}};
    for (bool bev : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            ctx.r[a0] = kData;
            ctx.cop0[PSX_COP0_SR] = (bev ? 1u << 22 : 0) | 0x5;  // IEc and KUc... pushed
            ctx.cop0[PSX_COP0_CAUSE] = 0x80000300;
            ASSERT_TRUE(run({nop(), c.insn}));
            EXPECT_EQ(bev ? 0xBFC00180u : 0x80000080u, ctx.pc);
            EXPECT_EQ(kCode + 4, ctx.cop0[PSX_COP0_EPC]);
            EXPECT_EQ(kData + ((c.insn & 0xFFFF)), ctx.cop0[PSX_COP0_BADVADDR]);
            EXPECT_EQ(0x00000300u | (c.code << 2), ctx.cop0[PSX_COP0_CAUSE]);  // BD cleared
            EXPECT_EQ((bev ? 1u << 22 : 0) | 0x14u, ctx.cop0[PSX_COP0_SR]);
            EXPECT_EQ(0u, ctx.r[t0]);
        }
    }
}

TEST_F(InterpTest, Cop0MovesAndRfe) {
    ctx.r[a0] = 0xFFFFFFFF;
    ctx.cop0[PSX_COP0_SR] = 0x3C;  // old/previous pairs set, current clear
    ctx.cop0[PSX_COP0_EPC] = 0x80012340;
    ASSERT_TRUE(run({mtc0(a0, PSX_COP0_CAUSE), mfc0(v0, PSX_COP0_EPC), rfe()}));
    EXPECT_EQ(0x300u, ctx.cop0[PSX_COP0_CAUSE]);  // only the software interrupt bits
    EXPECT_EQ(0x80012340u, ctx.r[v0]);
    EXPECT_EQ(0x3Fu, ctx.cop0[PSX_COP0_SR]);  // (SR & ~0xF) | ((SR >> 2) & 0xF)
    EXPECT_EQ(0, g_rfe_escape_pending) << "outside a handler an RFE marks no escape";
}

TEST_F(InterpTest, Cop2MovesAndCommandsReachTheGte) {
    ctx.r[a0] = 0x1234;
    ctx.gte_data[7] = 0x77;        // OTZ
    ctx.gte_ctrl[0] = 0x12345678;  // RT11/RT12
    ctx.r[a1] = kData;
    put_word(kData, 0xCAFEBABE);
    const uint32_t mtc2_a0_9 = 0x48800000 | (a0 << 16) | (9 << 11);
    const uint32_t mfc2_v0_7 = 0x48000000 | (v0 << 16) | (7 << 11);
    const uint32_t cfc2_v1_0 = 0x48400000 | (v1 << 16) | (0 << 11);
    const uint32_t lwc2_0 = (0x32u << 26) | (a1 << 21) | (0 << 16);
    const uint32_t swc2_9 = (0x3Au << 26) | (a1 << 21) | (9 << 16) | 4;
    const uint32_t nclip = 0x4A400006;
    ASSERT_TRUE(run({mtc2_a0_9, mfc2_v0_7, cfc2_v1_0, lwc2_0, swc2_9, nclip}));
    EXPECT_EQ(0x1234u, ctx.gte_data[9]);
    EXPECT_EQ(0x77u, ctx.r[v0]);
    EXPECT_EQ(0x12345678u, ctx.r[v1]);
    EXPECT_EQ(0xCAFEBABEu, ctx.gte_data[0]);
    EXPECT_EQ(0x1234u, word_at(kData + 4));
    EXPECT_GT(ctx.gte_busy_until, 0u);  // the command charged its latency
}

TEST_F(InterpTest, SyscallGoesToTheTrap) {
    ctx.r[a0] = 1;  // EnterCriticalSection
    ctx.cop0[PSX_COP0_SR] = 1;
    ASSERT_TRUE(run({syscall(), addu(v1, v0, zero), addiu(v0, zero, 9)}));
    EXPECT_EQ(0u, ctx.cop0[PSX_COP0_SR] & 1);
    EXPECT_EQ(1u, ctx.r[v1]);  // the old interrupt enable
    EXPECT_EQ(9u, ctx.r[v0]);  // an inline syscall carries on with the next instruction
}

TEST_F(InterpTest, BreakEndsTheProgram) {
    EXPECT_DEATH(run({(0x1234u << 6) | 0x0D}), "BREAK @ PC=0x80100000, code=0x01234");
}

// A RAM load charges its issue cycle (unless an earlier load hides it) and
// then its stall. The interpreter may make both at once; the count, the batch,
// its limit and the scoreboard must come out as charging them one after the
// other does (psx_cyc_load_half, as generated code loads).
TEST_F(InterpTest, LoadChargesLeaveTheCountAsChargingThemInTurn) {
    struct Case {
        const char *what;
        uint32_t batch, limit;
        uint64_t to_service;
        int defer;
        uint8_t pending;  // the previous instruction's load
        bool hidden;      // an earlier load's latency hides the issue cycle
    } cases[] = {
        {"opens a batch far from the service", 0, 0, 1000, 0, PSX_LD_NONE, false},
        {"opens a batch after a load", 0, 0, 1000, 0, t3, false},
        {"issue cycle hidden", 0, 0, 1000, 0, PSX_LD_NONE, true},
        {"onto a batch under its limit", 10, 64, 1000, 0, PSX_LD_NONE, false},
        {"onto a batch the load fills", 58, 64, 1000, 0, PSX_LD_NONE, false},
        {"near the service", 0, 0, 20, 0, PSX_LD_NONE, false},
        {"inside generated code", 5, 0, 1000, 1, t3, false},
    };
    const int icache = g_psx_icache_active;
    g_psx_icache_active = 0;  // only the load charges
    const uint32_t value = 0x8001;
    std::memcpy(ram + (kData & 0x1FFFFF), &value, 4);
    struct After {
        uint64_t count;
        uint32_t batch, limit, v0;
        uint8_t current, previous, pending, counts[33];
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto arrange = [&] {
            psx_cycle_count = 5000;
            psx_next_service_cycle = 5000 + c.to_service;
            g_psx_cyc_batch = c.batch;
            g_psx_cyc_batch_limit = c.limit;
            g_psx_cyc_bb_defer = c.defer;
            std::memset(ctx.ld_count, 0, sizeof ctx.ld_count);
            ctx.ld_pending = c.pending;
            ctx.ld_latency = 3;
            ctx.ld_current = c.hidden ? uint8_t{t4} : uint8_t{0};
            ctx.ld_count[t4] = c.hidden ? 2 : 0;
            ctx.r[a0] = kData;
            ctx.r[v0] = 0;
        };
        auto after = [&] {
            After a{psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit, ctx.r[v0],
                    ctx.ld_current,  ctx.ld_previous, ctx.ld_pending,        {}};
            std::memcpy(a.counts, ctx.ld_count, sizeof a.counts);
            return a;
        };
        arrange();
        uint32_t next;
        ASSERT_FALSE(exec_one_fetched(&ctx, kCode, lh(v0, 0, a0), &next));
        const After interpreted = after();
        arrange();
        ctx.r[v0] = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(&ctx, kData, v0, 1u << a0);
        const After in_turn = after();
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(in_turn.count, interpreted.count);
        EXPECT_EQ(in_turn.batch, interpreted.batch);
        EXPECT_EQ(in_turn.limit, interpreted.limit);
        EXPECT_EQ(0xFFFF8001u, interpreted.v0);
        EXPECT_EQ(in_turn.current, interpreted.current);
        EXPECT_EQ(in_turn.previous, interpreted.previous);
        EXPECT_EQ(in_turn.pending, interpreted.pending);
        EXPECT_EQ(0, std::memcmp(in_turn.counts, interpreted.counts, sizeof in_turn.counts));
    }
    g_psx_cyc_batch = 0;
    g_psx_icache_active = icache;
}

}  // namespace
}  // namespace psx_test
