// Dispatch into shards: validation and revalidation, self-modification,
// the blocklist, the interrupt-check policy, gated static text and the miss
// cache, on-demand loading and publication.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "overlay/diag/overlay_probe.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_path_canon.h"
#include "overlay/loader/overlay_publish.h"
#include "overlay/loader/overlay_shadow.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/psx_dispatch_entry.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/support/case_name.h"

namespace {

using namespace psx_test;

// The first half of the name is 00012000, the 4 KiB page that holds all three test functions
// below.
const char kShard[] = "00012000_0a0b0c0d.so";
const Fn kDispatchAdd{0x80012380, {{0x80012380, 0x10}}};
const Fn kDispatchSelfWrite{0x80012400, {{0x80012400, 0x10}}};
const Fn kDispatchChecks{0x80012440, {{0x80012440, 0x10}}};
// addu r2, r4, r5, then jr r31 with a nop in its delay slot and one nop of padding. That is 16
// bytes, the 0x10 length of kDispatchAdd's range; with r4 = 40 and r5 = 2 the function leaves 42
// in r2.
const std::vector<uint32_t> kAddWords{0x00851021, 0x03E00008, 0x00000000, 0x00000000};

// Places the bytes of three functions in guest RAM and dispatches to them by address. The words
// must be in RAM before manifest_for runs, since it takes each CRC from whatever RAM holds at that
// moment.
class Dispatch : public OverlayCacheTest {
protected:
    void SetUp() override {
        // Must come first: the base class resets the loader and zeroes all 2 MiB of RAM, which
        // would wipe the words stored below.
        OverlayCacheTest::SetUp();
        psx_machine_power_on(&ctx);
        psx_next_service_cycle = 1u << 30;
        put_words(0x12380, kAddWords);
        put_words(0x12400, {0x24020001, 0x24030002, 0x00000000, 0x00000000});
        put_words(0x12440, {0x24020003, 0x24030004, 0x00000000, 0x00000000});
    }
    // The policy settings and the call depth are globals that outlive the fixture. A depth left at
    // 1 would make the next test's check points count as deferred.
    void TearDown() override {
        overlay_irq_policy_reset();
        g_call_unit_depth = 0;
        OverlayCacheTest::TearDown();
    }
    // A loaded "extra" shard with the three functions.
    void load_extra(const char *tier = "gcc") {
        // The loader starts while the cache folder is still empty, so the shard comes in through
        // the explicit load_one_dll below and not through on-demand loading.
        init_loader();
        std::string path =
            publish(tier, kShard, "extra", manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks}));
        ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 3) << overlay_loader_last_msg();
    }
    // Returns true when a shard ran the call and false when the call is left to the interpreter.
    // The return address in r31 is where ctx.pc must stand after a native run.
    bool dispatch(uint32_t address) {
        ctx.r[31] = 0x80010000;
        return overlay_loader_dispatch(&ctx, address);
    }
    CPUState ctx{};
};

TEST_F(Dispatch, OverwrittenCodeIsStaleUntilItsBytesComeBack) {
    load_extra();
    ctx.r[4] = 40;
    ctx.r[5] = 2;
    ASSERT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(ctx.r[2], 42u);
    EXPECT_EQ(ctx.pc, 0x80010000u);
    EXPECT_EQ(g_ovd.stats.native, 1u);
    // The bytes are unchanged since the load, so the first dispatch needs no hash of them; the
    // single rehash counted further down belongs to the dispatch after the overwrite.
    EXPECT_EQ(g_ovd.stats.gen_fastpath, 1u);

    // The store goes over the bus because put_words is a plain memcpy, which would not tell the
    // loader that the code changed.
    psx_write_word(0x80012380, 0x00851023);  // subu: different bytes
    EXPECT_FALSE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.rehash_misses, 1u);
    EXPECT_EQ(g_ovd.stats.invalidations, 1u);
    // Validity is kept per function: the other two share page 0x12000 with the overwritten one and
    // stay valid, so 3 drops to 2.
    EXPECT_EQ(g_ovl.valid_count, 2);
    EXPECT_FALSE(dispatch(0x80012380));  // unchanged pages: no second rehash
    EXPECT_EQ(g_ovd.stats.rehashes, 1u);

    psx_write_word(0x80012380, kAddWords[0]);  // the compiled bytes again
    EXPECT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.revalidations, 1u);
    EXPECT_EQ(g_ovl.valid_count, 3);
    // Four dispatches in all: the first and last ran natively, the two between them were left to
    // the interpreter.
    EXPECT_EQ(g_ovd.stats.native, 2u);
    EXPECT_EQ(g_ovd.stats.interpreted, 2u);
}

// After a restore the loader cannot rely on its record of writes, so it hashes the bytes again.
// They still match, and as the candidate never went stale, this does not count as a revalidation.
TEST_F(Dispatch, RestoreResyncRehashesOnce) {
    load_extra();
    ASSERT_TRUE(dispatch(0x80012380));
    overlay_loader_resync_validation_after_restore();
    ASSERT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.rehashes, 1u);
    EXPECT_EQ(g_ovd.stats.revalidations, 0u);
}

TEST_F(Dispatch, StoreIntoOwnRangesBlocksForGoodEvenWithTheSameValue) {
    load_extra();
    // The call that makes the store still completes natively; the block applies from the next
    // dispatch on.
    ASSERT_TRUE(dispatch(0x80012400));  // rewrites its first word with itself
    EXPECT_EQ(g_ovd.stats.selfmod_blocks, 1u);
    const int32_t c = ovl_entry_first(0x12400);
    EXPECT_EQ(g_ovl.cands[c].state, CAND_BLOCKED);
    EXPECT_EQ(g_ovl.valid_count, 2);
    // The message gives the entry with its segment bits but the written address as a physical one.
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("blacklist self-mod entry 0x80012400 (write 0x00012400)"),
              std::string::npos);
    // The bytes in RAM still equal the compiled ones, yet both calls are refused. A blocked
    // candidate does not come back on matching bytes, as a stale one does.
    EXPECT_FALSE(dispatch(0x80012400));
    EXPECT_FALSE(dispatch(0x80012400));
    EXPECT_EQ(g_ovd.stats.native, 1u);
}

// One value of PSX_NATIVE_BLOCK with the list it must give: physical addresses in the order they
// were added, and the exact status message.
struct BlockCase {
    const char *name;
    const char *value;
    std::vector<uint32_t> entries;
    const char *message;
};

class NativeBlockEnv : public Dispatch, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(NativeBlockEnv, SeedsTheBlocklist) {
    const BlockCase &c = GetParam();
    ScopedEnv env("PSX_NATIVE_BLOCK", c.value);
    // The reset empties the list first, so what is read back comes from the variable alone.
    overlay_dispatch_reset();
    overlay_dispatch_read_env();
    uint32_t list[80];
    int n = overlay_loader_native_block_list(list, 80);
    EXPECT_EQ(std::vector<uint32_t>(list, list + n), c.entries);
    EXPECT_STREQ(overlay_loader_last_msg(), c.message);
}

// The mixed row has seven tokens split by commas, spaces and a tab, and keeps four. 0x80012380 and
// 0x80012390 lose their segment bits, 123 is read as decimal and 010 as octal 8; the 0, the
// repeated address and the word junk add nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeBlockEnv,
    ::testing::Values(
        BlockCase{"one", "0x80012380", {0x12380}, "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80012380'"},
        BlockCase{"mixed",
                  "0x80012380, 0x80012390\t123 0 0x80012380 junk,010",
                  {0x12380, 0x12390, 123, 8},
                  "PSX_NATIVE_BLOCK seeded 4 native-block entries from '0x80012380, 0x80012390\t123 0 0x80012380 "
                  "junk,010'"}),
    case_name<BlockCase>);

TEST_F(Dispatch, BlocklistAndNativeSwitchSendToTheInterpreter) {
    load_extra();
    // The return value is the length of the list after the call, so adding a duplicate gives 1
    // again.
    EXPECT_EQ(overlay_loader_native_block_add(0x80012380), 1);
    EXPECT_EQ(overlay_loader_native_block_add(0x00012380), 1);  // the same physical address
    EXPECT_FALSE(dispatch(0x80012380));
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    // Counts calls that had a valid shard but were held back. It goes on adding up: one here for
    // the blocklist, a second below for the switch.
    EXPECT_EQ(g_ovd.stats.would_run_native, 1u);
    overlay_loader_native_block_clear();
    overlay_loader_set_native_exec(0);
    EXPECT_FALSE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.would_run_native, 2u);
    overlay_loader_set_native_exec(1);
    EXPECT_TRUE(dispatch(0x80012380));
    // The list was cleared above, so this loop adds 63 entries. The next add makes 64, the
    // capacity, and the one after that is refused with -1.
    for (uint32_t i = 1; i < 64; ++i) overlay_loader_native_block_add(0x80100000 + 4 * i);
    EXPECT_EQ(overlay_loader_native_block_add(0x80200000), 64);
    EXPECT_EQ(overlay_loader_native_block_add(0x80300000), -1);
}

TEST_F(Dispatch, ForcedInterpretationDispatchesNoShard) {
    load_extra();
    {
        ScopedEnv env("PSX_FORCE_INTERP", "1");
        psx_env_forget(PsxEnv::PSX_FORCE_INTERP);  // read once per process
        overlay_dispatch_read_env();
    }
    // Forgotten a second time, now that the variable is restored, so that the cached "1" does not
    // reach later tests in this process.
    psx_env_forget(PsxEnv::PSX_FORCE_INTERP);
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_FORCE_INTERP set: native overlay exec OFF");
    // The switch was set when the environment was read, so it still holds after the variable is
    // gone.
    EXPECT_FALSE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.native, 0u);
}

// The dispatch probe on interior addresses of the continuation model: what
// the range lookup found, whether its bytes matched, and where the call went.
TEST_F(Dispatch, ProbeNotesWhereAnInteriorAddressGoes) {
    load_extra();
    g_psx_cps_mode = 1;
    overlay_loader_set_native_exec(0);  // interior runs are not entered, only noted
    struct Probe {
        uint32_t address;
        bool overwrite;  // kDispatchAdd's first word changed before the dispatch
        uint32_t found;
        int32_t range_count, matched, outcome, in_range;
    };
    // The first address lies 4 bytes into kDispatchAdd, which spans 0x12380 to 0x1238F; the second
    // is beyond the last function, which ends at 0x12450. In the third the range is known but its
    // bytes differ, so in_range is 1 while nothing is found. That row must stay last, because its
    // overwrite is not undone.
    for (const Probe &p : {Probe{0x80012384, false, 0x80012380, 1, 1, PROBE_NATIVE_OFF, 1},
                           Probe{0x80012504, false, 0, -1, -1, PROBE_NO_CANDIDATE, 0},
                           Probe{0x80012384, true, 0, -1, 0, PROBE_MISMATCH, 1}}) {
        SCOPED_TRACE(p.address);
        if (p.overwrite) psx_write_word(0x80012380, 0x00851023);  // subu: different bytes
        // Setting the probe also starts its hit count afresh, which is why each row expects
        // exactly 1.
        overlay_loader_cps_probe_set(p.address);
        EXPECT_FALSE(dispatch(p.address));
        EXPECT_FALSE(dispatch(p.address + 4));  // another address: not counted
        // found starts at 1 so that an expected 0 has to be written by the call.
        uint32_t address = 0, found = 1;
        uint64_t hits = 0;
        int32_t range_result = 0, range_count = 0, matched = 0, outcome = 0, in_range = 0;
        overlay_loader_cps_probe_get(&address, &hits, &found, &range_result, &range_count, &matched, &outcome,
                                     &in_range);
        EXPECT_EQ(address, p.address & 0x1FFFFFFFu);
        EXPECT_EQ(hits, 1u);
        EXPECT_EQ(found, p.found);
        EXPECT_EQ(range_result >= 0, p.found != 0);
        EXPECT_EQ(range_count, p.range_count);
        EXPECT_EQ(matched, p.matched);
        EXPECT_EQ(outcome, p.outcome);
        EXPECT_EQ(in_range, p.in_range);
    }
    // TearDown does not reset this mode, so the test has to.
    g_psx_cps_mode = 0;
}

// Diff mode: a call whose interpreted run takes an interrupt (a guest
// exception) is counted skipped and never recorded; the candidate is not
// sent away, and the call ends as the interpreter ran it. (Without the
// interrupt this fixture shard, which charges no cycles, would diverge.)
TEST_F(Dispatch, ShadowComparisonSkipsACallThatTakesAnInterrupt) {
    // At the exception vector: acknowledge everything, return to EPC.
    put_words(0x80, {0x3C1A1F80, 0xAF401070, 0x401A7000, 0x00000000, 0x03400008, 0x42000010});
    load_extra();
    overlay_loader_set_diff_mode(1);
    i_mask = 1;
    i_stat = 1;                     // a VBlank is pending
    // Bit 22 (BEV) is clear in this value, so the exception goes to the RAM vector at 0x80000080,
    // where the handler was placed.
    ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc and IM2
    ctx.r[4] = 40;
    ctx.r[5] = 2;
    // Dispatch reports the call as done although the interpreter's run is the one that counts; the
    // caller must not run it again.
    EXPECT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(ctx.r[2], 42u);
    const OverlayShadowCounters &k = overlay_shadow_counters();
    EXPECT_EQ(k.comparisons, 1u);
    // A skipped call is included in comparisons as well, so both counters show 1.
    EXPECT_EQ(k.skipped, 1u);
    EXPECT_EQ(k.divergences, 0u);
    int count = -1;
    overlay_shadow_records(&count);
    EXPECT_EQ(count, 0);
    // The handler wrote the interrupt status register during the call, but that store is not held
    // against the function.
    EXPECT_EQ(g_ovl.cands[ovl_entry_first(0x12380)].device_touch, 0);
    // A skipped comparison proves nothing about the shard, so it earns no pass.
    EXPECT_EQ(g_ovl.cands[ovl_entry_first(0x12380)].diff_passes, 0u);
    i_mask = 0;
    i_stat = 0;
}

// The two settings, the call depth, and how nine check points must divide. Each check lands in one
// of the three counters, so in every row they add up to 9.
struct IrqCase {
    const char *name;
    const char *suppress;
    const char *ratelimit;
    int unit_depth;
    uint64_t unit, suppressed, none;
};

class IrqPolicy : public Dispatch, public ::testing::WithParamInterface<IrqCase> {};

// Nine check points with nothing pending: which ones get past the policy.
TEST_P(IrqPolicy, NineChecks) {
    const IrqCase &c = GetParam();
    ScopedEnv s("PSX_OVERLAY_IRQ_SUPPRESS", c.suppress);
    ScopedEnv r("PSX_OVERLAY_IRQ_RATELIMIT", c.ratelimit);
    overlay_irq_policy_reset();
    overlay_irq_policy_read_env();
    g_call_unit_depth = c.unit_depth;
    // No interrupt is pending, so a check that gets past the policy ends in the none counter and
    // entered stays 0.
    for (int i = 0; i < 9; ++i) overlay_ci_at_wrapper(&ctx, 0x80012348);
    uint64_t unit, suppressed, none, sr, delivery, entered;
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &sr, &delivery, &entered);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(suppressed, c.suppressed);
    EXPECT_EQ(none, c.none);
    EXPECT_EQ(entered, 0u);
}

// With a limit of 3, one check in three passes: 3 reach none and 6 are suppressed. In the last row
// suppression is on as well, yet all 9 count as unit, so the call depth is tested before it.
INSTANTIATE_TEST_SUITE_P(Table, IrqPolicy,
                         ::testing::Values(IrqCase{"no_policy", nullptr, nullptr, 0, 0, 0, 9},
                                           IrqCase{"suppress_beats_ratelimit", "1", "4", 0, 0, 9, 0},
                                           IrqCase{"ratelimit_3", nullptr, "3", 0, 0, 6, 3},
                                           IrqCase{"ratelimit_0_means_1", nullptr, "0", 0, 0, 0, 9},
                                           IrqCase{"unit_defer", "1", nullptr, 1, 9, 0, 0}),
                         case_name<IrqCase>);

TEST_F(Dispatch, CallsFromTheInterpreterLeaveChecksToIt) {
    load_extra();
    ASSERT_TRUE(overlay_loader_call_native(&ctx, 0x80012440));  // four check points inside
    uint64_t unit, suppressed, none, sr, delivery, entered;
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &sr, &delivery, &entered);
    EXPECT_EQ(unit, 4u);
    EXPECT_EQ(none + entered, 0u);
    // The depth is raised only while the native call runs and must be back at 0 afterwards, or
    // later dispatches would defer their checks too.
    EXPECT_EQ(g_call_unit_depth, 0);
    ASSERT_TRUE(dispatch(0x80012440));  // from the dispatcher the checks run
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &sr, &delivery, &entered);
    // These counters accumulate: unit keeps the 4 from the first call, and the dispatched call
    // adds its 4 to none.
    EXPECT_EQ(unit, 4u);
    EXPECT_EQ(none, 4u);
}

TEST_F(Dispatch, GatedStaticTextNeverLoadsNorFillsTheMissCache) {
    // Published before the loader starts, so the shard is listed for on-demand loading, one row
    // for each of its three functions, without being opened.
    publish("gcc", kShard, "extra", manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks}));
    init_loader();
    ASSERT_EQ(g_ovl.lazy_row_count, 3);
    EXPECT_FALSE(dispatch(0x80012380));  // clean page below the floor
    EXPECT_EQ(g_ovl.cand_count, 0);
    // The refusal must leave no trace: a remembered miss could hide the shard once the page
    // becomes dirty.
    EXPECT_FALSE(overlay_miss_cached(0x12380));
    EXPECT_EQ(overlay_checked_region_count(), 0);

    dirty_ram_mark_executable_range(0x12380, 4);  // loaded at run time: dirty
    EXPECT_TRUE(dispatch(0x80012380));
    // Loading the file for one address brings in all three of its functions.
    EXPECT_EQ(g_ovl.cand_count, 3);
    EXPECT_EQ(overlay_lazy_found_file(), 1);
}

TEST_F(Dispatch, RepeatedMissCostsOneCompare) {
    init_loader();
    EXPECT_FALSE(dispatch(0x80150000));
    EXPECT_TRUE(overlay_miss_cached(0x150000));
    // The first miss does the full lookup and fills the cache, so only the two repeats count as
    // hits.
    EXPECT_EQ(g_ovd.stats.miss_cache_hits, 0u);
    EXPECT_FALSE(dispatch(0x80150000));
    EXPECT_FALSE(dispatch(0x80150000));
    EXPECT_EQ(g_ovd.stats.miss_cache_hits, 2u);
    overlay_loader_note_code_write();  // a store into watched code: ask again
    EXPECT_FALSE(dispatch(0x80150000));
    EXPECT_EQ(g_ovd.stats.miss_cache_hits, 2u);
}

// An address, the numbers of the dirty pages (address divided by 4096), and the start of the
// region expected for it.
struct RegionCase {
    const char *name;
    uint32_t address;
    std::vector<uint32_t> dirty_pages;
    uint32_t region;
};

class LazyRegion : public Dispatch, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(LazyRegion, StepsDownOverDirtyPages) {
    const RegionCase &c = GetParam();
    for (uint32_t page : c.dirty_pages) dirty_ram_mark_executable_range(page << 12, 4);
    EXPECT_EQ(overlay_lazy_region_of(c.address), c.region);
}

// The walk starts at the address's own page and moves down while the page below is dirty. From
// 0x3010 with pages 0 and 2 dirty it reaches page 2 and stops at clean page 1, giving 0x2000.
// Pages 16 and 0x98 are floors: dirty pages 15 and 0x97 just below them are not entered.
INSTANTIATE_TEST_SUITE_P(Table, LazyRegion,
                         ::testing::Values(RegionCase{"first_64k_to_page_0", 0x3010, {0, 1, 2}, 0x0000},
                                           RegionCase{"first_64k_stops_at_clean", 0x3010, {0, 2}, 0x2000},
                                           RegionCase{"text_not_below_page_16", 0x12010, {15, 16, 17}, 0x10000},
                                           RegionCase{"above_floor_not_below_it", 0x9A000, {0x97, 0x98, 0x99}, 0x98000},
                                           RegionCase{"clean_below", 0x9A000, {}, 0x9A000}),
                         case_name<RegionCase>);

TEST_F(Dispatch, LoadsOnFirstDispatchPreferringGcc) {
    const std::string text = manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks});
    publish("tcc", kShard, "extra", text);
    publish("gcc", kShard, "extra", text);
    init_loader();
    // Marks the whole page as written at run time; a clean page here would be refused as static
    // text before any shard is looked for.
    dirty_ram_mark_executable_range(0x12000, 0x1000);
    ASSERT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(g_ovl.cands[ovl_entry_first(0x12380)].flavour, OVERLAY_FLAVOUR_GCC);
    // Only the chosen shard is opened; the tcc copy of the same functions stays unloaded.
    EXPECT_EQ(g_ovl.loaded_dll_count, 1);
}

TEST_F(Dispatch, EqualWriteTimesPickTheGreaterPath) {
    const std::string text = manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks});
    std::string a = publish("gcc", "00012000_0a0b0c0d.so", "extra", text);
    std::string b = publish("gcc", "00012000_0a0b0c0d_00000002.so", "extra", text);
    // Access time and modification time, the same for both files, so that only the path can decide
    // between them.
    timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, a.c_str(), t, 0);
    utimensat(AT_FDCWD, b.c_str(), t, 0);
    init_loader();
    dirty_ram_mark_executable_range(0x12000, 0x1000);
    ASSERT_TRUE(dispatch(0x80012380));
    ASSERT_EQ(g_ovl.loaded_paths.size(), 1u);
    // The names first differ after 0a0b0c0d, where one has a dot and the other an underscore. The
    // underscore sorts higher in ASCII, so the second file wins.
    EXPECT_EQ(g_ovl.loaded_paths[0], overlay_path_canonical_shard(b));
}

TEST_F(Dispatch, FailedLoadFallsBackToTheSecondBestInTheSameCall) {
    const std::string text = manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks});
    std::string broken = publish("gcc", kShard, "old_abi_extra", text);
    std::string good = publish("tcc", kShard, "extra", text);
    write_text(tier_dir("gcc") + "/.abi_00000016.ok", "");  // the sweep would have dropped it
    init_loader();
    dirty_ram_mark_executable_range(0x12000, 0x1000);
    // One dispatch is enough: the preferred gcc shard fails to load, and the tcc shard is loaded
    // and run before the call returns.
    ASSERT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(g_ovl.cands[ovl_entry_first(0x12380)].flavour, OVERLAY_FLAVOUR_TCC);
    int failed = 0;
    for (int i = 0; i < g_ovl.row_count; ++i) failed += g_ovl.rows[i].load_failed;
    EXPECT_EQ(failed, 1);
}

TEST_F(Dispatch, PublicationChecksTheRootAndLoadsOnce) {
    init_loader();
    const std::string text = manifest_for({kDispatchAdd, kDispatchSelfWrite, kDispatchChecks});
    std::string inside = publish("gcc", kShard, "extra", text);
    PreparedShard *p = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(p, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(p), 3);
    PreparedShard *again = overlay_loader_prepare_published(inside.c_str());
    // Preparing a loaded shard again still succeeds; the duplicate is noticed at commit, which
    // adds 0 functions.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(again), 0);  // already loaded
    EXPECT_EQ(g_ovl.cand_count, 3);

    // A link inside the cache to a shard outside it.
    fs::path outside = dir() / "elsewhere";
    // The outside folder gets the same private permissions, and the shard a valid manifest, so
    // that its location is the only ground for refusal.
    make_private_dirs(outside);
    fs::copy_file(fixture_shard("gcc", "extra"), outside / kShard);
    write_text(overlay_manifest_path((outside / kShard).string()), text);
    // The link's own path lies under the cache root, so the check has to follow it to the real
    // file.
    std::string link = tier_dir("tcc") + "/" + kShard;
    make_private_dirs(tier_dir("tcc"));
    fs::create_symlink(outside / kShard, link);
    EXPECT_EQ(overlay_loader_prepare_published(link.c_str()), nullptr);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("outside the cache root"), std::string::npos)
        << overlay_loader_last_msg();
    overlay_loader_set_load_freeze(1);
    PreparedShard *frozen = overlay_loader_prepare_published(inside.c_str());
    EXPECT_EQ(overlay_loader_commit_published(frozen), 0);
    overlay_loader_set_load_freeze(0);
}

}  // namespace
