// Instruction cache refill costs and tag behaviour.
#include <gtest/gtest.h>

#include "runtime/cycles/psx_icache.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

class ICache : public psx_test::ExecutionCoreTest {
protected:
    uint64_t fetch_cost(uint32_t address) {
        uint64_t before = cycles();
        psx_icache_fetch(&ctx, address);
        return cycles() - before;
    }
};

TEST_F(ICache, RefillCostDependsOnTheWordTheLineIsEnteredAt) {
    EXPECT_EQ(fetch_cost(0x80001000), 7u);
    EXPECT_EQ(fetch_cost(0x80001014), 6u);
    EXPECT_EQ(fetch_cost(0x80001028), 5u);
    EXPECT_EQ(fetch_cost(0x8000103C), 4u);
    EXPECT_EQ(fetch_cost(0x80001000), 0u) << "hit";
}

TEST_F(ICache, EnteringAtTheThirdWordLeavesTheFirstTwoInvalid) {
    EXPECT_EQ(fetch_cost(0x80001008), 5u);
    EXPECT_EQ(fetch_cost(0x8000100C), 0u);
    EXPECT_EQ(fetch_cost(0x80001000), 7u) << "word 0 misses and refills the whole line";
    EXPECT_EQ(fetch_cost(0x80001004), 0u);
    EXPECT_EQ(g_psx_icache_tv[(0x1000 >> 2) & 0x3FF], 0x80001000u);
}

TEST_F(ICache, TagsHoldTheFullAddress) {
    EXPECT_EQ(fetch_cost(0x80002000), 7u);
    EXPECT_EQ(fetch_cost(0x00002000), 7u) << "same physical code through KUSEG misses";
    EXPECT_EQ(fetch_cost(0x80002000), 7u);
}

TEST_F(ICache, UncachedFetchesCostFourEveryTime) {
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xA0001000), 4u);
    EXPECT_EQ(g_psx_icache_tv[0], 1u) << "uncached fetches never fill the cache";
}

TEST_F(ICache, MissEndsHiddenLoadLatency) {
    ctx.ld_current = 3;
    ctx.ld_count[3] = 4;
    psx_icache_fetch(&ctx, 0x80003000);
    EXPECT_EQ(ctx.ld_count[3], 0);
    EXPECT_EQ(ctx.ld_current, 0);
}

TEST_F(ICache, SwitchedOffChargesNothing) {
    g_psx_icache_active = 0;
    EXPECT_EQ(fetch_cost(0xBFC00000), 0u);
    EXPECT_EQ(fetch_cost(0x80001000), 0u);
}

TEST_F(ICache, ShadowRunLeavesNoTrace) {
    fetch_cost(0x80001000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch_cost(0x80004100);  // recorded pass
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch_cost(0x80004100), 7u) << "the replay starts from the recorded entry tags";
    EXPECT_EQ(fetch_cost(0x80001000), 0u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(g_psx_icache_tv[(0x4100 >> 2) & 0x3FF], 0x80004100u);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "back to idle";
}

}  // namespace
