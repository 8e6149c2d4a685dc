// A guest program that loads a routine from its disc into RAM by DMA, calls
// it, overwrites it, calls it again and loads it back: interpreted, and
// native from the hand-written gcc and tcc shards of the routine. Every way
// ends in the same registers, RAM and cycle count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_state.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "state/savestate.h"
#include "tests/guest/data_disc.h"
#include "tests/guest/guest_program.h"
#include "tests/overlay/overlay_fixture.h"

namespace {

using namespace psx_test;

constexpr uint32_t kLoadAt = 0x80100000;
constexpr uint32_t kRoutineBytes = 0x2C;  // ovl_sum.S without its alignment padding
constexpr uint32_t kBusyCalls = 3000;      // overlay_load.c's BUSY_CALLS
constexpr uint32_t kBusyCallsAddress = kGuestResultsAddress + 4 * 15;

struct Outcome {
    GuestRunFigures figures;
    CPUState cpu{};
    std::vector<uint8_t> ram;
    uint64_t cycles = 0;
    OverlayDispatchStats stats{};
    uint32_t results[8] = {};
};

class OverlayGuest : public OverlayCacheTest {
protected:
    void SetUp() override {
        OverlayCacheTest::SetUp();
        if (!fs::exists(psx_guest_test::program_path("overlay_load")))
            GTEST_SKIP() << "guest programs are not built (PSX_BUILD_GUEST off or no cross compiler)";
        g_event_step_conservative = 1;  // both sides commit every charge at once
        routine_ = read_file(fs::path(PSX_GUEST_DIR) / "ovl_sum.bin");
        routine_.resize(kRoutineBytes);
        fs::create_directories(dir() / "files");
        write_file(dir() / "files" / "OVL_SUM.BIN", routine_);
        cue_ = psx_guest_test::make_disc_of_files(dir());
    }
    void TearDown() override {
        g_event_step_conservative = 0;
        OverlayCacheTest::TearDown();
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

    // Loads the program with the disc in the drive; with a tier the loader
    // starts over the cache first (the machine reset clears its page watches).
    void load(bool native) {
        overlay_loader_reset();
        std::string error;
        ASSERT_TRUE(guest_harness_load_file(psx_guest_test::program_path("overlay_load"), error)) << error;
        ASSERT_TRUE(guest_harness_insert_disc(cue_, error)) << error;
        if (native) init_loader();
    }

    Outcome finish(const GuestRunFigures &f) {
        Outcome o;
        o.figures = f;
        o.cpu = guest_harness_cpu();
        o.ram.assign(ram, ram + PSX_RAM_SIZE);
        o.cycles = psx_cycle_count;
        o.stats = g_ovd.stats;
        for (uint32_t i = 0; i < 8; ++i) o.results[i] = guest_harness_word(kGuestResultsAddress + 4 * i);
        return o;
    }

    // busy_calls: how often the program calls the routine at the end (0: its own count).
    Outcome run(const char *tier, const char *variant = "ovl_sum", const GuestVblankHook &hook = {},
                uint32_t busy_calls = 0) {
        if (tier) publish_routine(tier, variant);
        load(tier != nullptr);
        if (HasFatalFailure()) return {};
        std::memcpy(ram + (kBusyCallsAddress & 0x1FFFFF), &busy_calls, 4);
        return finish(guest_harness_run(120, hook));
    }

    static void expect_same_end(const Outcome &a, const Outcome &b) {
        EXPECT_EQ(0, std::memcmp(a.cpu.r, b.cpu.r, sizeof a.cpu.r));
        EXPECT_EQ(a.cpu.hi, b.cpu.hi);
        EXPECT_EQ(a.cpu.lo, b.cpu.lo);
        EXPECT_EQ(0, std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0));
        EXPECT_EQ(a.cpu.muldiv_busy_until, b.cpu.muldiv_busy_until);
        size_t first = 0;
        while (first < a.ram.size() && a.ram[first] == b.ram[first]) ++first;
        EXPECT_EQ(first, a.ram.size()) << "first differing RAM offset";
        EXPECT_EQ(a.cycles, b.cycles);
    }

    std::vector<uint8_t> routine_;
    std::string cue_;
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
