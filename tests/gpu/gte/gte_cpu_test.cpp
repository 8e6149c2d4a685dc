// GTE entry points on CPUState: command latency, precise-vertex notices and
// the stop on an opcode the GTE does not have.
#include <gtest/gtest.h>

#include "gpu/pgxp/pgxp.h"
#include "gpu/widescreen/ws_engine.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "tests/gpu/gte_test_support.h"

using namespace gte_test;

namespace {

// Drives the GTE through the entry points that take a CPUState, where a command also costs time
// and moves keep the precise shadows in step. A command adds its latency to the cycle count and
// stores the sum in gte_busy_until; a later command first waits for that stamp. The fixture resets
// the clock, the scale, the caches and PGXP, which live outside the CPUState, so they must be
// cleared before a test runs. Opcodes the GTE lacks end the process.
class GteCpu : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
        pgxp_set_enabled(1);
        pgxp_invalidate_all();
        gpu_ws_engine_reset();
    }
    CPUState ctx{};
};

TEST_F(GteCpu, CommandSetsTheBusyStampFromItsLatency) {
    const std::pair<uint32_t, uint64_t> latencies[] = {
        {0x01, 14}, {0x30, 22}, {0x06, 7}, {0x13, 18}, {0x16, 43}, {0x3F, 38}, {0x28, 4},
    };
    for (auto [op, latency] : latencies) {
        // With the stamp cleared the command finds the unit idle, not held up by the one before
        // it.
        ctx.gte_busy_until = 0;
        gte_execute(&ctx, cmd(op));
        EXPECT_EQ(ctx.gte_busy_until, psx_cycle_count + latency) << std::hex << op;
    }
}

TEST_F(GteCpu, CommandWhileBusyWaitsForTheUnit) {
    gte_execute(&ctx, cmd(0x30));  // RTPT: busy for 22 cycles
    const uint64_t start = psx_cycle_count;
    gte_execute(&ctx, cmd(0x06));
    // NCLIP first moves the clock to the end of RTPT, 22 cycles on, and then adds its own 7, so
    // the new stamp is 29 past the start.
    EXPECT_EQ(psx_cycle_count, start + 22);
    EXPECT_EQ(ctx.gte_busy_until, start + 22 + 7);
}

TEST_F(GteCpu, MovesUseTheRegisterRules) {
    gte_write_data(&ctx, 8, 0xFFFF);
    EXPECT_EQ(gte_read_data(&ctx, 8), 0xFFFFFFFFu);
    // The array already holds the sign-extended form, so code that reads it directly sees the same
    // value as a register read.
    EXPECT_EQ(ctx.gte_data[8], 0xFFFFFFFFu);
    gte_write_ctrl(&ctx, 31, 0xFFFFFFFF);
    EXPECT_EQ(gte_read_ctrl(&ctx, 31), 0x7FFFF000u);
}

TEST_F(GteCpu, ScreenRegisterWritesResetTheirPreciseShadows) {
    // Register written -> which of SXY0, SXY1, SXY2, SXYP keep their shadows.
    const std::pair<uint32_t, std::vector<int>> cases[] = {
        {9, {1, 1, 1, 1}}, {12, {0, 1, 1, 1}}, {13, {1, 0, 1, 1}}, {14, {1, 1, 0, 0}}, {15, {1, 1, 0, 0}},
    };
    for (const auto &[reg, keeps] : cases) {
        // Seeded again for every case, as the write before it cleared some of the shadows.
        // Register 9 is an IR register and serves as the case that clears none.
        for (int i = 0; i < 4; i++) pgxp_test_seed_gte_sxy(i, 0, 0x10000 * i, 0, 1, 1);
        gte_write_data(&ctx, reg, 5);
        std::vector<int> kept(4);
        for (int i = 0; i < 4; i++) pgxp_test_get_gte_sxy(i, nullptr, nullptr, nullptr, nullptr, &kept[i]);
        EXPECT_EQ(kept, keeps) << "register " << reg;
    }
}

TEST_F(GteCpu, StateLoadCanonicalisesAndStartsANewPrecisionTimeline) {
    ctx.gte_data[1] = 0xFFFF1234;
    ctx.gte_data[9] = 0x0000FFFF;
    // Bit 31 cannot be set by a register write, but a loaded state may carry it, and
    // canonicalising keeps it.
    ctx.gte_ctrl[31] = 0x80001000;
    const uint32_t generation = pgxp_test_generation();
    gte_canonicalize_cpu_state(&ctx);
    EXPECT_EQ(ctx.gte_data[1], 0x1234u);
    EXPECT_EQ(ctx.gte_data[9], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.gte_ctrl[31], 0x80001000u);
    EXPECT_NE(pgxp_test_generation(), generation) << "the precise shadows of the old timeline are gone";
}

TEST_F(GteCpu, UnknownOpcodeStopsWithOpcodeAndPc) {
    ctx.pc = 0x80012340;
    // The exit happens in a child process, so the test run goes on. The opcode is the low six bits
    // of the command word: 0180003Ch gives 3Ch.
    EXPECT_EXIT(gte_execute(&ctx, 0x0180003C), ::testing::ExitedWithCode(1),
                "unknown command opcode 0x3C \\(command word 0x180003C\\) at pc 0x80012340");
    EXPECT_EXIT(gte_execute(&ctx, 0x00), ::testing::ExitedWithCode(1), "opcode 0x00");
}

}  // namespace
