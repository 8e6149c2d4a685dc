// A guest program that loads a routine from its disc into RAM by DMA, calls
// it, overwrites it, calls it again and loads it back: interpreted, and
// native from the hand-written gcc and tcc shards of the routine. Every way
// ends in the same registers, RAM and cycle count.
#include <gtest/gtest.h>

#include "state/savestate.h"
#include "tests/overlay/overlay_guest_fixture.h"

namespace {

using namespace psx_test;

constexpr uint32_t kLoadAt = 0x80100000;
constexpr uint32_t kRoutineBytes = 0x2C;  // ovl_sum.S without its alignment padding
constexpr uint32_t kBusyCalls = 3000;      // overlay_load.c's BUSY_CALLS

using Outcome = GuestOutcome;

class OverlayGuest : public OverlayGuestTest {
protected:
    void SetUp() override {
        OverlayGuestTest::SetUp();
        if (!program_built("overlay_load"))
            GTEST_SKIP() << "guest programs are not built (PSX_BUILD_GUEST off or no cross compiler)";
        routine_ = read_file(fs::path(PSX_GUEST_DIR) / "ovl_sum.bin");
        routine_.resize(kRoutineBytes);
        set_up_program("overlay_load", {{"OVL_SUM.BIN", routine_}});
    }

    // The shard of the routine (a fixture variant) in the cache, with the
    // manifest's CRC taken by zlib from the routine's bytes on the disc.
    void publish_routine(const char *tier, const char *variant) {
        uLong crc = crc32(crc32(0L, Z_NULL, 0), routine_.data(), kRoutineBytes);
        char name[40], manifest[80];
        std::snprintf(name, sizeof name, "00100000_%08x.so", unsigned(crc));
        std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", kLoadAt, unsigned(crc), kLoadAt,
                      kRoutineBytes);
        publish(tier, name, variant, manifest, tier);
    }

    // busy_calls: how often the program calls the routine at the end (0: its own count).
    Outcome run(const char *tier, const char *variant = "ovl_sum", const GuestVblankHook &hook = {},
                uint32_t busy_calls = 0) {
        if (tier) publish_routine(tier, variant);
        load(tier != nullptr);
        if (HasFatalFailure()) return {};
        poke_result(15, busy_calls);
        return finish(guest_harness_run(120, hook));
    }

    std::vector<uint8_t> routine_;
};

TEST_F(OverlayGuest, NativeShardsEndLikeTheInterpreter) {
    const Outcome interpreted = run(nullptr);
    ASSERT_TRUE(interpreted.figures.program_ended);
    ASSERT_EQ(guest_harness_word(kGuestExitCodeAddress), 0u);
    EXPECT_EQ(interpreted.results[0], 444u);          // 3 * (1 + 6 + ... + 36)
    EXPECT_EQ(interpreted.results[1], uint32_t(-444));  // the overwritten routine subtracts
    EXPECT_EQ(interpreted.results[2], 444u);          // loaded back
    EXPECT_EQ(interpreted.results[6], kRoutineBytes);
    EXPECT_EQ(interpreted.results[7], 444u * kBusyCalls);
    EXPECT_EQ(interpreted.stats.native, 0u);
    for (const char *tier : {"gcc", "tcc"}) {
        SCOPED_TRACE(tier);
        const Outcome native = run(tier);
        ASSERT_TRUE(native.figures.program_ended);
        expect_same_end(interpreted, native);
        EXPECT_EQ(native.stats.native, 2u + kBusyCalls) << "every call but the second";
        EXPECT_EQ(native.stats.rehash_misses, 1u) << "the overwritten routine";
        EXPECT_EQ(native.stats.revalidations, 1u) << "the bytes loaded back";
    }
}

// A shard that charges one cycle too many per loop pass ends with the same
// registers and RAM, but the cycle count tells.
TEST_F(OverlayGuest, ShardWithWrongChargesIsCaught) {
    const Outcome interpreted = run(nullptr);
    const Outcome wrong = run("gcc", "ovl_sum_wrong_cycles");
    ASSERT_TRUE(wrong.figures.program_ended);
    EXPECT_EQ(0, std::memcmp(interpreted.cpu.r, wrong.cpu.r, sizeof wrong.cpu.r));
    EXPECT_GT(wrong.cycles, interpreted.cycles) << "a cycle too many in every native loop pass";
}

// A state saved while the busy calls run natively and loaded a few VBlanks
// later: the run goes on to the same end as without the load.
TEST_F(OverlayGuest, StateLoadDuringNativeCallsEndsLikeTheUninterruptedRun) {
    constexpr uint32_t kCalls = 30000;  // host services are polled every 16,384 quiet checks
    const Outcome straight = run("gcc", "ovl_sum", {}, kCalls);
    ASSERT_TRUE(straight.figures.program_ended);
    savestate_reset();
    savestate_configure((dir() / "states").c_str(), 0, 0x80010000, "", 0);
    uint64_t save_asked = 0, load_asked = 0;
    bool loaded_once = false;
    const Outcome loaded = run(
        "gcc", "ovl_sum",
        [&](uint64_t vblank) {
            if (!save_asked && g_ovd.stats.native > 100) {
                savestate_request_save(2);
                save_asked = vblank;
            } else if (save_asked && !load_asked && savestate_slot_exists(2)) {
                savestate_request_load(2);
                load_asked = vblank;
            }
            if (savestate_take_load_completed()) loaded_once = true;
        },
        kCalls);
    savestate_reset();
    ASSERT_TRUE(loaded.figures.program_ended);
    ASSERT_TRUE(loaded_once) << "save asked at VBlank " << save_asked << ", load at " << load_asked;
    EXPECT_EQ(loaded.results[7], 444u * kCalls);
    expect_same_end(straight, loaded);
    EXPECT_GT(loaded.stats.native, straight.stats.native) << "the calls between save and load ran twice";
}

// The whole road: the interpreted run's evidence captured, compiled by the
// toolchain folder's command (our recompiler, then tcc or gcc) and published
// in the cache; a run over that cache calls the routine natively and ends
// exactly like the interpreted run.
TEST_F(OverlayGuest, ToolchainShardsEndLikeTheInterpreter) {
    if (!toolchain_built())
        GTEST_SKIP() << "no overlay toolchain beside the programs";
    const Outcome interpreted = run(nullptr);
    ASSERT_TRUE(interpreted.figures.program_ended);
    const fs::path captures = capture_pages(kLoadAt, kRoutineBytes);
    const uint32_t hash = config_hash();
    for (const char *tier : {"tcc", "gcc"}) {
        SCOPED_TRACE(tier);
        const std::string status = compile_with_toolchain(tier, captures);
        EXPECT_NE(status.find("\"shard_ok\":1,\"shard_fail\":0,"), std::string::npos) << status;
        EXPECT_EQ(shards_in(tier), 1u);

        load(true, hash);
        poke_result(15, 0);
        const Outcome native = finish(guest_harness_run(120));
        ASSERT_TRUE(native.figures.program_ended);
        expect_same_end(interpreted, native);
        EXPECT_GE(native.stats.native, kBusyCalls) << "the busy calls ran natively";
    }
}

TEST_F(OverlayGuest, FrozenLoaderLoadsNothingOnDemand) {
    publish_routine("gcc", "ovl_sum");
    overlay_loader_set_load_freeze(1);
    load(true);
    const Outcome frozen = finish(guest_harness_run(120));
    overlay_loader_set_load_freeze(0);
    ASSERT_TRUE(frozen.figures.program_ended);
    EXPECT_EQ(frozen.stats.native, 0u);
    EXPECT_EQ(g_ovl.cand_count, 0);
    EXPECT_EQ(frozen.results[7], 444u * kBusyCalls);
}

}  // namespace
