// Cycle costs of guest loads by region, width and scoreboard state.
#include <gtest/gtest.h>
#include "gpu/processor/gpu.h"

#include "runtime/psx_contract.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/case_name.h"

namespace {

enum class LoadWidth { Word, Half, Byte, Lwc2 };

struct LoadCostCase {
    const char *name;
    uint32_t address;
    LoadWidth width;
    bool behind_other_load;  // the previous instruction was a load into another register
    int load_delay;          // PSX_LOAD_DELAY switch
    int mmio_wait;           // PSX_MMIO_WAIT switch
    uint64_t cycles;         // issue cycle + stall
};

void PrintTo(const LoadCostCase &c, std::ostream *os) { *os << c.name; }

class LoadCost : public psx_test::ExecutionCoreTest, public ::testing::WithParamInterface<LoadCostCase> {};

uint32_t run_load(CPUState &ctx, uint32_t address, LoadWidth width, int dest) {
    switch (width) {
        case LoadWidth::Word: return psx_cyc_load_word(&ctx, address, dest, 1u << 4);
        case LoadWidth::Half: return psx_cyc_load_half(&ctx, address, dest, 1u << 4);
        case LoadWidth::Byte: return psx_cyc_load_byte(&ctx, address, dest, 1u << 4);
        case LoadWidth::Lwc2: return psx_cyc_lwc2_read(&ctx, address);
    }
    return 0;
}

TEST_P(LoadCost, ChargesIssueCyclePlusRegionStall) {
    const LoadCostCase &c = GetParam();
    g_psx_load_delay = c.load_delay;
    g_psx_mmio_wait = c.mmio_wait;
    if (c.behind_other_load) run_load(ctx, 0x80000100, LoadWidth::Word, 9);
    uint64_t before = cycles();
    run_load(ctx, c.address, c.width, 2);
    EXPECT_EQ(cycles() - before, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, LoadCost,
    ::testing::Values(LoadCostCase{"ram_word_alone", 0x80001000, LoadWidth::Word, false, 1, 1, 1 + 7},
                      LoadCostCase{"ram_word_behind_load", 0x80001000, LoadWidth::Word, true, 1, 1, 1 + 5},
                      LoadCostCase{"ram_half_kseg1", 0xA0001002, LoadWidth::Half, false, 1, 1, 1 + 7},
                      LoadCostCase{"ram_byte_alone", 0x00001001, LoadWidth::Byte, false, 1, 1, 1 + 5 + 2},
                      LoadCostCase{"ram_byte_behind_load", 0x00001001, LoadWidth::Byte, true, 1, 1, 1 + 5},
                      LoadCostCase{"ram_word_no_load_delay", 0x80001000, LoadWidth::Word, false, 0, 1, 0},
                      LoadCostCase{"ram_byte_no_load_delay", 0x80001000, LoadWidth::Byte, false, 0, 1, 0},
                      LoadCostCase{"scratchpad_word", 0x1F800010, LoadWidth::Word, false, 1, 1, 1},
                      LoadCostCase{"scratchpad_kseg1_byte", 0xBF800010, LoadWidth::Byte, true, 1, 1, 1},
                      LoadCostCase{"bios_word", 0xBFC00000, LoadWidth::Word, false, 1, 1, 1 + 2 + 2},
                      LoadCostCase{"spu_word", 0x1F801C00, LoadWidth::Word, false, 1, 1, 1 + 38 + 2},
                      LoadCostCase{"spu_half_behind_load", 0x1F801C00, LoadWidth::Half, true, 1, 1, 1 + 18},
                      LoadCostCase{"spu_word_no_mmio_wait", 0x1F801C00, LoadWidth::Word, false, 1, 0, 1 + 2 + 2},
                      LoadCostCase{"cdrom_byte", 0x1F801800, LoadWidth::Byte, false, 1, 1, 1 + 8 + 2},
                      LoadCostCase{"cdrom_word", 0x1F801800, LoadWidth::Word, false, 1, 1, 1 + 26 + 2},
                      LoadCostCase{"gpustat_word", 0x1F801814, LoadWidth::Word, false, 1, 1, 1 + 3 + 2},
                      LoadCostCase{"timer_half", 0x1F801100, LoadWidth::Half, false, 1, 1, 1 + 3 + 2},
                      LoadCostCase{"other_io_word", 0x1F801500, LoadWidth::Word, false, 1, 1, 1 + 2 + 2},
                      LoadCostCase{"expansion2_word", 0x1F802000, LoadWidth::Word, false, 1, 1, 1 + 2 + 2},
                      LoadCostCase{"lwc2_ram", 0x80001000, LoadWidth::Lwc2, false, 1, 1, 4 + 2},
                      // LWC2 does not retire the pending load, so ld_previous still says "none".
                      LoadCostCase{"lwc2_ram_after_load", 0x80001000, LoadWidth::Lwc2, true, 1, 1, 4 + 2},
                      LoadCostCase{"lwc2_spu", 0x1F801C00, LoadWidth::Lwc2, false, 1, 1, 37 + 2},
                      LoadCostCase{"lwc2_scratchpad", 0x1F800000, LoadWidth::Lwc2, false, 1, 1, 0},
                      LoadCostCase{"lwc2_ignores_load_delay_switch", 0x80001000, LoadWidth::Lwc2, false, 0, 1, 4 + 2}),
    psx_test::case_name<LoadCostCase>);

using TimedLoads = psx_test::ExecutionCoreTest;

TEST_F(TimedLoads, SameDestinationAsPendingLoadCostsFive) {
    psx_cyc_load_word(&ctx, 0x80000100, 2, 0);
    uint64_t before = cycles();
    psx_cyc_load_word(&ctx, 0x80000104, 2, 0);
    EXPECT_EQ(cycles() - before, 1u + 5u);
}

TEST_F(TimedLoads, FollowingInstructionsHideInTheLoadLatency) {
    psx_cyc_load_word(&ctx, 0x80000100, 2, 0);
    psx_cyc_step(&ctx, 1u << 3);  // retires the load: its latency becomes hideable
    uint64_t before = cycles();
    for (int i = 0; i < 5; i++) psx_cyc_step(&ctx, 1u << 4);
    EXPECT_EQ(cycles() - before, 0u) << "up to five instructions not naming r2 run free";
    psx_cyc_step(&ctx, 1u << 4);
    EXPECT_EQ(cycles() - before, 1u);
}

TEST_F(TimedLoads, NamingTheLoadedRegisterEndsTheHiddenLatency) {
    psx_cyc_load_word(&ctx, 0x80000100, 2, 0);
    psx_cyc_step(&ctx, 1u << 3);
    psx_cyc_step(&ctx, 1u << 2);  // names r2: still hidden, but ends r2's latency
    uint64_t before = cycles();
    psx_cyc_step(&ctx, 0);
    EXPECT_EQ(cycles() - before, 1u);
}

TEST_F(TimedLoads, ValuesComeFromTheBus) {
    ram[0x1000] = 0x78;
    ram[0x1001] = 0x56;
    ram[0x1002] = 0x34;
    ram[0x1003] = 0x12;
    scratchpad[0x10] = 0xAB;
    bios_rom[4] = 0xCD;
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0xA0201000, 2, 0), 0x12345678u) << "KSEG1 mirror";
    EXPECT_EQ(psx_cyc_load_half(&ctx, 0x80001002, 2, 0), 0x1234u);
    EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x00001003, 2, 0), 0x12u);
    EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x1F800010, 2, 0), 0xABu);
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0xBFC00004, 2, 0), 0xCDu);
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80001000), 0x12345678u);
    gpu_init();
    gpu_write_gp0(0xE100001F);  // texture page bits show in GPUSTAT
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x1F801814, 2, 0), 0x1480001Fu);
}

TEST_F(TimedLoads, IoLoadCommitsTheBatchBeforeTheAccess) {
    for (int i = 0; i < 10; i++) psx_cyc_step(&ctx, 0);
    ASSERT_GT(g_psx_cyc_batch, 0u);
    psx_cyc_load_word(&ctx, 0x1F801814, 2, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u + 1 + 3 + 2);
}

TEST_F(TimedLoads, UnalignedHalvesMergeLittleEndian) {
    const uint32_t w = 0x44332211, v = 0xAABBCCDD;
    std::memcpy(ram + 0x2000, &w, 4);
    const uint32_t lwl[4] = {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211};
    const uint32_t lwr[4] = {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44};
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(psx_lwl(&ctx, 0x80002000 + k, v, 2, 0), lwl[k]) << k;
        EXPECT_EQ(psx_lwr(&ctx, 0x80002000 + k, v, 2, 0), lwr[k]) << k;
    }
    const uint32_t swl[4] = {0x443322AA, 0x4433AABB, 0x44AABBCC, 0xAABBCCDD};
    const uint32_t swr[4] = {0xAABBCCDD, 0xBBCCDD11, 0xCCDD2211, 0xDD332211};
    for (uint32_t k = 0; k < 4; k++) {
        std::memcpy(ram + 0x2000, &w, 4);
        psx_swl(&ctx, 0x80002000 + k, v);
        EXPECT_EQ(psx_read_word(0x80002000), swl[k]) << k;
        std::memcpy(ram + 0x2000, &w, 4);
        psx_swr(&ctx, 0x80002000 + k, v);
        EXPECT_EQ(psx_read_word(0x80002000), swr[k]) << k;
    }
}

TEST_F(TimedLoads, PollProofAddsCyclesToRamLoadsOnTheSlowPath) {
    g_psx_poll_proof = 3;
    uint64_t before = cycles();
    psx_cyc_load_byte(&ctx, 0x80000010, 2, 0);
    EXPECT_EQ(cycles() - before, 1u + 5 + 2 + 3);
}

TEST_F(TimedLoads, ShadowModeSendsRamLoadsToTheSlowPath) {
    ASSERT_TRUE(ls_shadow_record_begin());
    ls_read_hook(0x80000010, 4, 0x1234);
    ASSERT_TRUE(ls_shadow_record_end(nullptr, nullptr));
    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x80000010, 2, 0), 0x1234u) << "replayed value, not RAM";
    EXPECT_TRUE(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
