// A guest program that loads a routine from its disc into RAM by DMA, calls
// it, overwrites it, calls it again and loads it back: interpreted, and
// native from the hand-written gcc and tcc shards of the routine. Every way
// ends in the same registers, RAM and cycle count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/game_config.h"
#include "config/overlay_config_hash.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_state.h"
#include "overlay/overlay_worker.h"
#include "runtime/dirty_ram.h"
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
        game_toml_ = dir() / "game.toml";
        write_text(game_toml_, std::string("[game]\nname = \"overlay load\"\nid = \"") + kGameId +
                                   "\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                   "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                   "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"overlay_load\"\n");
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

    // The capture the interpreter's evidence makes of the routine's page, as
    // the capture store writes it.
    fs::path capture_routine() {
        const fs::path captures = dir() / "captures" / "overlay_captures.json";
        fs::create_directories(captures.parent_path());
        EXPECT_EQ(overlay_capture_set_path(captures.c_str()), 1);
        uint32_t mask[PSX_PAGE_BITMAP_WORDS] = {};
        const uint32_t page = (kLoadAt & 0x1FFFFF) >> 12;
        mask[page / 32] = 1u << (page % 32);
        EXPECT_NE(write_and_commit_snapshot(PSX_PAGE_BITMAP_WORDS, mask, g_dirty_ram_dispatch_pc_bitmap,
                                            g_dirty_ram_exec_pc_bitmap, ram, "shutdown-or-manual",
                                            overlay_capture_next_sequence()),
                  0u);
        return captures;
    }

    // Runs the toolchain folder's compile command for a tier through the
    // autocompile module, as the program starts it; its status line.
    std::string compile_with_toolchain(const char *tier, const fs::path &captures) {
        OverlayToolchain tc = overlay_toolchain_at(OVERLAY_TOOLCHAIN_PARENT);
        tc.captures = captures;
        tc.game_toml = game_toml_;
        tc.cache = root();
        autocompile_reset();
        testing::internal::CaptureStdout();
        autocompile_set_cache_paths(root().c_str(), captures.c_str());
        autocompile_configure(build_overlay_compile_command(tc, tier), dir().c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(autocompile_request(), 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (autocompile_busy() && std::chrono::steady_clock::now() < until) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(autocompile_busy());
        char status[8192];
        autocompile_status_json(status, sizeof status);
        autocompile_reset();
        return status;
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
    fs::path game_toml_;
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
    if (!fs::exists(fs::path(OVERLAY_TOOLCHAIN_PARENT) / "overlay_toolchain" / "python"))
        GTEST_SKIP() << "no overlay toolchain beside the programs";
    const Outcome interpreted = run(nullptr);
    ASSERT_TRUE(interpreted.figures.program_ended);
    const fs::path captures = capture_routine();
    const uint32_t hash =
        PSXTovrelV4::overlay_codegen_config_hash(PSXTovrelV4::load_game_config(game_toml_));
    for (const char *tier : {"tcc", "gcc"}) {
        SCOPED_TRACE(tier);
        overlay_loader_reset();
        overlay_loader_init(root().c_str(), kGameId, hash);  // the run publishes into the loader
        const std::string status = compile_with_toolchain(tier, captures);
        EXPECT_NE(status.find("\"shard_ok\":1,\"shard_fail\":0,"), std::string::npos) << status;
        const fs::path folder = overlay_flavour_dir(root(), kGameId, tier, hash);
        size_t shards = 0;
        for (const auto &file : fs::directory_iterator(folder)) shards += file.path().extension() == ".so";
        EXPECT_EQ(shards, 1u);

        load(false);
        overlay_loader_init(root().c_str(), kGameId, hash);
        const uint32_t own_count = 0;
        std::memcpy(ram + (kBusyCallsAddress & 0x1FFFFF), &own_count, 4);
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
