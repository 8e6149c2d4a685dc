// A guest program that loads a routine from its disc into RAM by DMA, calls
// it, overwrites it, calls it again and loads it back: interpreted, and
// native from the hand-written gcc and tcc shards of the routine. Every way
// ends in the same registers, RAM and cycle count.
#include <gtest/gtest.h>

#include "overlay/diag/overlay_diag.h"
#include "state/savestate/savestate.h"
#include "tests/overlay/overlay_guest_fixture.h"

namespace {

using namespace psx_test;

constexpr uint32_t kGuestLoadAt = 0x80100000;
constexpr uint32_t kRoutineBytes = 0x2C;  // ovl_sum.S without its alignment padding
constexpr uint32_t kBusyCalls = 3000;     // overlay_load.c's BUSY_CALLS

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
        std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", kGuestLoadAt, unsigned(crc), kGuestLoadAt,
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
    EXPECT_EQ(interpreted.results[0], 444u);            // 3 * (1 + 6 + ... + 36)
    EXPECT_EQ(interpreted.results[1], uint32_t(-444));  // the overwritten routine subtracts
    EXPECT_EQ(interpreted.results[2], 444u);            // loaded back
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
    if (!toolchain_built()) GTEST_SKIP() << "no overlay toolchain beside the programs";
    const Outcome interpreted = run(nullptr);
    ASSERT_TRUE(interpreted.figures.program_ended);
    const fs::path captures = capture_pages(kGuestLoadAt, kRoutineBytes);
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

// Diff mode: a shard that returns v0 one off is caught at its first call
// (kind 2, index 2), interpreted from then on, and the program computes what
// the interpreter computes; the detail dump names v0.
TEST_F(OverlayGuest, ShadowComparisonCatchesAWrongRegisterAndInterpretsFromThen) {
    constexpr uint32_t kCalls = 50;
    const Outcome interpreted = run(nullptr, "ovl_sum", {}, kCalls);
    compare_runs(true);
    const Outcome compared = run("gcc", "ovl_sum_wrong_v0", {}, kCalls);
    ASSERT_TRUE(compared.figures.program_ended);
    expect_same_end(interpreted, compared);
    EXPECT_EQ(compared.stats.native, 0u);
    uint64_t comparisons = 0, divergences = 0;
    uint32_t detail = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &detail);
    EXPECT_EQ(comparisons, 1u) << "the first call; the candidate is interpreted after it";
    EXPECT_EQ(divergences, 1u);
    EXPECT_EQ(detail, kGuestLoadAt);
    int count = 0;
    const OverlayShadowRecord *records = overlay_shadow_records(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].kind, SHADOW_KIND_GPR);
    EXPECT_EQ(records[0].index, 2);
    EXPECT_EQ(records[0].reg, 2);
    EXPECT_EQ(records[0].reg_interp, 444u);
    EXPECT_EQ(records[0].reg_native, 445u);
    EXPECT_EQ(records[0].cycle_native, records[0].cycle_interp);
    EXPECT_EQ(g_ovl.cands[ovl_entry_first(kGuestLoadAt & 0x1FFFFFFFu)].device_touch, 1);

    char json[65536];
    ASSERT_GT(overlay_loader_dump_shadow_detail(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x000001BD\",\"interp\":\"0x000001BC\"}"),
              std::string::npos)
        << json;
}

// Every dump parses with Python's json module and keeps its key order, and a
// buffer too small for every record still gets its closing brackets: the
// loader's dumps after a run whose candidate passed and ran natively, the
// shadow's after one whose candidate diverged.
TEST_F(OverlayGuest, DumpsParseAndKeepTheirKeyOrder) {
    struct Dump {
        const char *name;
        int (*write)(char *, int);
        std::vector<std::string> orders;
    };
    const std::string candidate = "addr,state,nranges,crc,live,match,val_gen,gen,dll,diff_passes";
    const Dump loader_dumps[] = {
        {"native ring",
         overlay_loader_dump_native_ring,
         {"native_exec,calls_total,would_run,in_progress,recent", "addr,crc,frame,seq,returned"}},
        {"candidates", overlay_loader_dump_candidates, {candidate}},
        {"candidates at",
         [](char *b, int n) { return overlay_loader_dump_candidates_at(kGuestLoadAt, b, n); },
         {"index," + candidate + ",device_touch"}},
        {"lazy at",
         [](char *b, int n) { return overlay_loader_dump_lazy_at(kGuestLoadAt, b, n); },
         {"recovered_region,entries"}},
    };
    const Dump shadow_dumps[] = {
        {"shadow",
         overlay_loader_dump_shadow,
         {"diff_mode,shadow_calls,divergences,skipped_device,interior_gated,in_shadow,native_exec,escapes,"
          "escapes_native,records",
          "seq,addr,kind,index,reg,reg_native,reg_interp,hi,lo,ram_off,ram_native,ram_interp,cycle_native,"
          "cycle_interp,trace_ops,replay_ops,trace_kind,trace_pc,trace_addr,trace_expected,trace_actual"}},
        {"shadow detail",
         overlay_loader_dump_shadow_detail,
         {"captured,addr,regs,hi,lo", "r,name,native,interp", "native,interp"}},
    };
    static char json[1 << 20];
    const auto check = [&](const Dump &d) {
        SCOPED_TRACE(d.name);
        const int n = d.write(json, sizeof json);
        ASSERT_GT(n, 0);
        EXPECT_EQ(size_t(n), std::strlen(json));
        const std::string orders = json_key_orders(json);
        ASSERT_EQ(orders.rfind("ok\n", 0), 0u) << json;
        for (const std::string &order : d.orders)
            EXPECT_NE(orders.find("\n" + order + "\n"), std::string::npos) << orders;
        char small[300];
        const int m = d.write(small, sizeof small);
        ASSERT_GT(m, 0);
        EXPECT_EQ(json_key_orders(small).rfind("ok\n", 0), 0u) << small;
    };
    compare_runs(true);
    ASSERT_TRUE(run("gcc", "ovl_sum", {}, 40).figures.program_ended);
    for (const Dump &d : loader_dumps) check(d);
    ASSERT_TRUE(run("gcc", "ovl_sum_wrong_v0", {}, 20).figures.program_ended);
    for (const Dump &d : shadow_dumps) check(d);
}

// Diff mode compares a candidate until it has passed 32 times and runs it
// natively after; with a diff address it is compared at every call. Either
// way the program computes what the interpreter computes.
TEST_F(OverlayGuest, ShadowComparisonStopsAfter32PassesUnlessADiffAddressIsSet) {
    constexpr uint32_t kCalls = 60;
    const Outcome interpreted = run(nullptr, "ovl_sum", {}, kCalls);
    struct Case {
        uint32_t diff_address;
        uint64_t comparisons, native;
    };
    // Calls: the first, the overwritten routine's (stale, interpreted), the
    // reloaded one's, then the busy calls.
    for (const Case &c : {Case{0, 32, 2 + kCalls - 32}, Case{kGuestLoadAt, 2 + kCalls, 0}}) {
        SCOPED_TRACE(c.diff_address);
        compare_runs(true, c.diff_address);
        const Outcome compared = run("gcc", "ovl_sum", {}, kCalls);
        ASSERT_TRUE(compared.figures.program_ended);
        expect_same_end(interpreted, compared);
        uint64_t comparisons = 0, divergences = 0;
        overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
        EXPECT_EQ(comparisons, c.comparisons);
        EXPECT_EQ(divergences, 0u);
        EXPECT_EQ(compared.stats.native, c.native);
        overlay_shadow_reset();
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
