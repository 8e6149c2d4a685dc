// The cache scan, the ABI sweep and load_one_dll with real shards built by
// tcc and gcc.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "gpu/gte/gte.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_path_canon.h"
#include "runtime/cpu_state.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/support/case_name.h"

namespace {

using namespace psx_test;

// Only the file's own name is fixed here. Whether a function counts as valid is decided by the
// manifest's records, so the same name serves every shard variant in these tests.
const char kLoadShard[] = "00012000_0a0b0c0d.so";
// Each Fn is an entry address and its list of {address, length in bytes} ranges. The lengths match
// the words SetUp() writes: eight words are 0x20 bytes, four words are 0x10.
const Fn kGte{0x80012340, {{0x80012340, 0x20}}};
const Fn kLoadAdd{0x80012380, {{0x80012380, 0x10}}};

// Base of the suites below: guest code in RAM and a loader started before a test publishes
// anything. A test that needs the start-up scan to see its shard must therefore reset and start
// the loader again, or call scan_cache_dir() itself.
class ShardLoad : public OverlayCacheTest {
protected:
    void SetUp() override {
        OverlayCacheTest::SetUp();
        // Guest code the manifests cover: no branches, so any words pass the shape rule.
        put_words(0x12340, {0x24020001, 0x24030002, 0x00431021, 0x00000000, 0x24040003, 0x24050004, 0, 0});
        // These words have to be in RAM before a test calls manifest_for(), because a manifest
        // describes the bytes as they are at that moment.
        put_words(0x12380, {0x00851021, 0x03E00008, 0x00000000, 0x00000000});
        init_loader();
    }
    std::string last_msg() const { return overlay_loader_last_msg(); }
    // Candidates of an entry, chain order.
    std::vector<int32_t> chain(uint32_t phys) const {
        // Takes the physical address, 0x12340 for the entry 0x80012340. A negative index ends the
        // chain, so an entry without candidates gives an empty vector.
        std::vector<int32_t> out;
        for (int32_t c = ovl_entry_first(phys); c >= 0; c = g_ovl.cands[c].next_same_entry) out.push_back(c);
        return out;
    }
};

// The load's return value is the number of candidates registered. The shard exports one function
// more than the manifest lists, and that one is counted but gets no candidate and no exact entry.
TEST_F(ShardLoad, RegistersManifestFunctionsAndCountsUnlistedExports) {
    std::string path = publish("gcc", kLoadShard, "basic", manifest_for({kGte, kLoadAdd}));
    ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 2) << last_msg();
    EXPECT_EQ(g_ovl.no_manifest_fns, 1u);  // func_8001A000
    EXPECT_EQ(g_ovl.valid_count, 2);
    EXPECT_EQ(overlay_loader_registered_count(), 2u);
    ASSERT_EQ(chain(0x12340).size(), 1u);
    const OverlayCandidate &c = g_ovl.cands[chain(0x12340)[0]];
    EXPECT_EQ(c.state, CAND_VALID);
    EXPECT_EQ(c.flavour, OVERLAY_FLAVOUR_GCC);
    EXPECT_EQ(c.starts[0], 0x12340u);
    EXPECT_TRUE(ovl_exact_test(0x12380));
    EXPECT_FALSE(ovl_exact_test(0x1A000));
    EXPECT_NE(last_msg().find("-> 2 candidates (1 no-manifest)"), std::string::npos) << last_msg();
    uint64_t total = 0, max = 0, last = 0;
    overlay_loader_get_load_timing(&total, &max, &last);
    // Only the relation between the figures is checked, since the times themselves depend on the
    // machine.
    EXPECT_GE(total, last);
}

TEST_F(ShardLoad, CandidateWhoseBytesDifferStartsStale) {
    // The order matters: the manifest is taken from the old bytes and the word is changed
    // afterwards. 0x12384 lies in kLoadAdd's range (0x12380 to 0x1238F) and outside kGte's
    // (0x12340 to 0x1235F), so exactly one of the two candidates goes stale.
    std::string text = manifest_for({kGte, kLoadAdd});
    put_words(0x12384, {0x03E00009});  // changed after the manifest was written
    std::string path = publish("gcc", kLoadShard, "basic", text);
    ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 2);
    // A mismatch in the bytes does not refuse the candidate: it is registered, counted in the 2
    // returned above, and only left out of valid_count.
    EXPECT_EQ(g_ovl.cands[chain(0x12380)[0]].state, CAND_STALE);
    EXPECT_EQ(g_ovl.valid_count, 1);
}

struct RefusalCase {
    const char *name;
    const char *variant;
    std::string head;  // lines before the F records
    bool extra_entry;  // a manifest entry the shard does not export
    const char *message;
};

class ShardRefusal : public ShardLoad, public ::testing::WithParamInterface<RefusalCase> {};

// One fault anywhere refuses every function of the shard, including those whose records are good,
// so no candidate may remain. The refused path must not be noted as loaded either, and both files
// stay on disk.
TEST_P(ShardRefusal, RefusesWholeShardAndDeletesNothing) {
    const RefusalCase &c = GetParam();
    std::vector<Fn> fns{kGte, kLoadAdd};
    // The extra entry starts right behind kLoadAdd's 0x10 bytes, so it overlaps no other range and
    // the missing export is the only thing wrong with it.
    if (c.extra_entry) fns.push_back({0x80012390, {{0x80012390, 4}}});
    std::string path = publish("gcc", kLoadShard, c.variant, manifest_for(fns, c.head));
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(g_ovl.cand_count, 0);
    EXPECT_NE(last_msg().find(c.message), std::string::npos) << last_msg();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(overlay_manifest_path(path)));
    EXPECT_FALSE(ovl_path_loaded(path));
}

// The pair id must agree on both sides: a P line without an exported id, an exported id without a
// P line, and ids that differ only in their last digit are all a mismatch. In the malformed case
// the short F line comes before two good records and still spoils the whole manifest.
INSTANTIATE_TEST_SUITE_P(
    Table, ShardRefusal,
    ::testing::Values(RefusalCase{"export_missing", "basic", "", true, "missing func_80012390"},
                      RefusalCase{"pair_line_without_export", "basic", "P 1122334455667788\n", false, "pair mismatch"},
                      RefusalCase{"export_without_pair_line", "paired", "", false, "pair mismatch"},
                      RefusalCase{"other_pair_id", "paired", "P 1122334455667789\n", false, "pair mismatch"},
                      RefusalCase{"old_abi", "old_abi", "", false, "ABI/flavor mismatch"},
                      RefusalCase{"no_init", "no_init", "", false, "no overlay_init"},
                      RefusalCase{"malformed_manifest", "basic", "F 1\n", false, "no/empty manifest"}),
    case_name<RefusalCase>);

TEST_F(ShardLoad, SamePairUnderSecondPathIsAnAlias) {
    const std::string text =
        manifest_for({kGte, kLoadAdd}, "# psxtovrel overlay provenance hosted-v1\nP 1122334455667788\n");
    std::string first = publish("gcc", kLoadShard, "paired", text);
    std::string second = publish("gcc", "00012000_0a0b0c0d_00000002.so", "paired", text);
    ASSERT_EQ(load_one_dll(first.c_str(), nullptr), 2) << last_msg();
    // An alias returns -1, which sets it apart from a refusal (0) and from a load (the candidate
    // count). The second path is noted as loaded, yet it adds neither candidates nor a module.
    EXPECT_EQ(load_one_dll(second.c_str(), nullptr), -1);
    EXPECT_EQ(g_ovl.cand_count, 2);
    EXPECT_EQ(g_ovl.pair_aliases, 1u);
    EXPECT_EQ(g_ovl.loaded_dll_count, 1);
    EXPECT_TRUE(ovl_path_loaded(second));
    EXPECT_NE(last_msg().find("validated duplicate overlay pair"), std::string::npos);
}

class FlavourOrder : public ShardLoad, public ::testing::WithParamInterface<bool> {};

// The order of loading must not decide which tier is found first: a gcc candidate goes ahead of a
// tcc one already in the chain, and a tcc candidate goes behind a gcc one.
TEST_P(FlavourOrder, GccCandidateHeadsTheChain) {
    const std::string text = manifest_for({kGte, kLoadAdd});
    std::string gcc = publish("gcc", kLoadShard, "basic", text);
    std::string tcc = publish("tcc", kLoadShard, "basic", text);
    const bool tcc_first = GetParam();
    ASSERT_EQ(load_one_dll((tcc_first ? tcc : gcc).c_str(), nullptr), 2);
    ASSERT_EQ(load_one_dll((tcc_first ? gcc : tcc).c_str(), nullptr), 2);
    std::vector<int32_t> c = chain(0x12340);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(g_ovl.cands[c[0]].flavour, OVERLAY_FLAVOUR_GCC);
    EXPECT_EQ(g_ovl.cands[c[1]].flavour, OVERLAY_FLAVOUR_TCC);
    // Two modules, each with its own code (the second load reused no earlier module).
    EXPECT_NE(g_ovl.cands[c[0]].fn, g_ovl.cands[c[1]].fn);
    EXPECT_EQ(g_ovl.loaded_dll_count, 2);
}

INSTANTIATE_TEST_SUITE_P(Orders, FlavourOrder, ::testing::Bool());

class GteThroughTable : public ShardLoad, public ::testing::WithParamInterface<const char *> {};

// The shard's func_80012340 hands a0 to slot 4: the GTE ends as the
// generated code's own call leaves it.
TEST_P(GteThroughTable, MatchesGeneratedCode) {
    std::string path = publish(GetParam(), kLoadShard, "basic", manifest_for({kGte, kLoadAdd}));
    ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 2) << last_msg();
    CPUState ctx{};
    ctx.gte_data[9] = 0x1234;   // IR1
    ctx.gte_data[10] = 0xF00D;  // IR2 (negative)
    ctx.gte_data[11] = 0x0777;  // IR3
    ctx.r[4] = 0x00A00428;      // SQR with sf
    ctx.r[31] = 0x80012500;
    // Copied before either call, so that the direct GTE call and the shard start from the same
    // registers and any difference comes from the shard's way through the table.
    CPUState expected = ctx;
    gte_execute_at(&expected, ctx.r[4], 0x80012348);
    g_ovl.cands[chain(0x12340)[0]].fn(&ctx);
    EXPECT_EQ(0, std::memcmp(ctx.gte_data, expected.gte_data, sizeof ctx.gte_data));
    EXPECT_EQ(0, std::memcmp(ctx.gte_ctrl, expected.gte_ctrl, sizeof ctx.gte_ctrl));
    // The busy time is compared too: a shard that passed a wrong time or charge could leave the
    // right data and still fail here.
    EXPECT_EQ(ctx.gte_busy_until, expected.gte_busy_until);
    // The function returns to its caller by leaving ra in pc; ra was set to 0x80012500 above.
    EXPECT_EQ(ctx.pc, 0x80012500u);
    // The comparisons alone would also hold if both calls had done nothing. A nonzero MAC1 shows
    // that the command ran.
    EXPECT_NE(ctx.gte_data[25], 0u);  // MAC1 holds IR1 squared

    // The second function adds a0 and a1 into v0: 40 + 2 = 42. It reuses the context, so both
    // arguments are set anew.
    ctx.r[4] = 40;
    ctx.r[5] = 2;
    g_ovl.cands[chain(0x12380)[0]].fn(&ctx);
    EXPECT_EQ(ctx.r[2], 42u);
}

INSTANTIATE_TEST_SUITE_P(Tiers, GteThroughTable, ::testing::Values("gcc", "tcc"));

TEST_F(ShardLoad, EmptyFlavourFoldersGetTheAbiMarker) {
    make_private_dirs(tier_dir("gcc"));
    make_private_dirs(tier_dir("tcc"));
    scan_cache_dir();
    EXPECT_TRUE(fs::exists(tier_dir("gcc") + "/.abi_00000016.ok"));
    EXPECT_TRUE(fs::exists(tier_dir("tcc") + "/.abi_00000016.ok"));
}

TEST_F(ShardLoad, SweepDropsStaleShardsAndWritesNoMarker) {
    const std::string text = manifest_for({kGte, kLoadAdd});
    std::string good = publish("gcc", kLoadShard, "basic", text);
    std::string stale = publish("gcc", "00013000_0a0b0c0d.so", "old_abi", text);
    // SetUp() started the loader before these shards were published, so the scan is called by
    // hand.
    scan_cache_dir();
    ASSERT_EQ(g_ovl.row_count, 1);
    // Rows hold the canonical form of the path, so a comparison with the path as published could
    // fail.
    EXPECT_EQ(std::string(g_ovl.rows[0].path), overlay_path_canonical_shard(good));
    EXPECT_EQ(g_ovl.rows[0].manifest_count, 2);
    EXPECT_EQ(g_ovl.rows[0].registered_count, 2);
    EXPECT_EQ(g_ovl.rows[0].flavour, OVERLAY_FLAVOUR_GCC);
    EXPECT_FALSE(fs::exists(tier_dir("gcc") + "/.abi_00000016.ok"));
    EXPECT_TRUE(fs::exists(stale));  // rejected, never deleted
    // The entry is known from the scan alone; this test never calls load_one_dll().
    EXPECT_TRUE(ovl_exact_test(0x12340));

    // Only the shard file goes and its manifest stays behind, which does not keep the folder from
    // getting its marker on the next scan.
    fs::remove(stale);
    scan_cache_dir();
    EXPECT_EQ(g_ovl.row_count, 1);  // the scan keeps its rows
    EXPECT_TRUE(fs::exists(tier_dir("gcc") + "/.abi_00000016.ok"));
}

// The folder differs from the one this loader reads only in its configuration hash. The scan must
// take no row from it, but has to name both folders, since otherwise an empty result would look
// like an empty cache.
TEST_F(ShardLoad, ShardsOnlyUnderAnotherTagAreReported) {
    std::string other = overlay_flavour_dir(root(), kGameId, "tcc", 0xdeadbeef);
    make_private_dirs(other);
    // No manifest is copied along: the shard file by itself is enough for the report.
    fs::copy_file(fixture_shard("tcc", "basic"), other + "/" + kLoadShard);
    scan_cache_dir();
    EXPECT_EQ(g_ovl.row_count, 0);
    EXPECT_NE(last_msg().find("HASH MISMATCH: this build reads tcc/cg10_01fb86e9_gc1234abcd_f0 but shards exist under "
                              "tcc/cg10_01fb86e9_gcdeadbeef_f0"),
              std::string::npos)
        << last_msg();
}

TEST_F(ShardLoad, BiosResidentShardsLoadAtStartUp) {
    std::string path = publish("tcc", kLoadShard, "basic", manifest_for({kGte, kLoadAdd}));
    // The file beside the shard marks it as resident. It must exist before the loader starts,
    // hence the reset and second start below; the candidates then appear without a call to
    // load_one_dll().
    write_text(overlay_resident_path(path), "psxtovrel bios resident shard v1\n");
    overlay_loader_reset();
    init_loader();
    EXPECT_EQ(g_ovl.cand_count, 2);
    EXPECT_TRUE(ovl_path_loaded(overlay_path_canonical_shard(path)));
    EXPECT_NE(last_msg().find("preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates"), std::string::npos)
        << last_msg();
}

// Damaged shard files: each is refused before the dynamic loader sees it, in a
// load and in the sweep (where a refused file counts as stale).
struct DamageCase {
    const char *name;
    int what;  // 0 truncated, 1 program headers past the end, 2 section headers past the end,
               // 3 a loadable segment past the end, 4 the dynamic section outside every loaded segment
    const char *message;
};

// Patches the fixture shard at `path` as the case says.
void damage_shard(const std::string &path, int what) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A failed ASSERT in a helper returns from the helper only, and the calling test goes on with
    // an undamaged file.
    ASSERT_GT(bytes.size(), 4096u);
    auto *eh = reinterpret_cast<Elf64_Ehdr *>(bytes.data());
    auto *ph = reinterpret_cast<Elf64_Phdr *>(bytes.data() + eh->e_phoff);
    auto first = [&](uint32_t type) {
        for (int i = 0; i < eh->e_phnum; ++i)
            if (ph[i].p_type == type) return &ph[i];
        return static_cast<Elf64_Phdr *>(nullptr);
    };
    switch (what) {
        // More than 4096 bytes were required above, so at least 819 remain: the 64-byte ELF header
        // survives, and what it points to is cut off.
        case 0: bytes.resize(bytes.size() / 5); break;
        // 65,520 program headers of 56 bytes each would need about 3.7 MB.
        case 1: eh->e_phnum = 0xfff0; break;
        // The table's offset is still inside the file, but only 8 bytes follow it and one section
        // header takes 64. A check of the offset alone would miss this.
        case 2: eh->e_shoff = bytes.size() - 8; break;
        case 3: {
            Elf64_Phdr *last = nullptr;
            for (int i = 0; i < eh->e_phnum; ++i)
                if (ph[i].p_type == PT_LOAD) last = &ph[i];
            // Offset plus size now ends 0x100000 bytes past the end of the file. p_memsz is raised
            // along with p_filesz because a segment's memory size may not be smaller than its file
            // size, which would be a different fault.
            last->p_filesz = last->p_memsz = bytes.size() + 0x100000 - last->p_offset;
            break;
        }
        // Only the address moves, by 1 GiB; the file offset stays valid, so the fault shows only
        // when the address is held against the loaded segments.
        case 4: first(PT_DYNAMIC)->p_vaddr += 0x40000000; break;
    }
    f.close();
    // The file is written afresh with trunc, since writing over it in place would leave the old
    // tail and undo the truncated case.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

class ShardDamage : public ShardLoad, public ::testing::WithParamInterface<DamageCase> {};

// How often `name` stands in `text`: a refusal names its shard once.
int times_named(const std::string &text, const std::string &name) {
    int n = 0;
    // The search goes on behind each match, so matches do not overlap. `name` must not be empty,
    // or the search would never advance.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + name.size())) ++n;
    return n;
}

// The first line of `text` that holds `what` (empty when none does).
std::string line_with(const std::string &text, const std::string &what) {
    // For "a\nbc\nd" and "c": the match is at 3, the newlines around it at 1 and 4, so the line is
    // the 2 characters from 2, "bc". A first or last line has no newline on one side and runs to
    // that end of the text.
    const size_t at = text.find(what);
    if (at == std::string::npos) return {};
    const size_t before = text.rfind('\n', at), end = text.find('\n', at);
    const size_t begin = before == std::string::npos ? 0 : before + 1;
    return text.substr(begin, end == std::string::npos ? end : end - begin);
}

// The same damaged file goes through both ways in: a direct load, then a fresh start of the loader
// whose sweep also finds a good shard. The good one must still get its row, so one bad file does
// not cost the folder its other shards.
TEST_P(ShardDamage, RefusedBeforeLoadingAndStaleForTheSweep) {
    const DamageCase &c = GetParam();
    const std::string text = manifest_for({kGte, kLoadAdd});
    std::string path = publish("gcc", kLoadShard, "basic", text);
    damage_shard(path, c.what);
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(g_ovl.cand_count, 0);
    EXPECT_NE(last_msg().find(c.message), std::string::npos) << last_msg();
    EXPECT_EQ(times_named(last_msg(), kLoadShard), 1) << last_msg();

    std::string good = publish("gcc", "00013000_0a0b0c0d.so", "basic", manifest_for({kLoadAdd}));
    overlay_loader_reset();
    // The reason for a skipped shard is read from stderr, as the last message after the start
    // holds only the totals.
    testing::internal::CaptureStderr();
    init_loader();
    const std::string sweep = testing::internal::GetCapturedStderr();
    const std::string skip = line_with(sweep, "abi preflight: skipping");
    EXPECT_NE(skip.find(c.message), std::string::npos) << sweep;
    EXPECT_EQ(times_named(skip, kLoadShard), 1) << skip;
    ASSERT_EQ(g_ovl.row_count, 1);
    EXPECT_EQ(std::string(g_ovl.rows[0].path), overlay_path_canonical_shard(good));
    EXPECT_NE(last_msg().find("rejected 1 stale shard(s), kept 1"), std::string::npos) << last_msg();
    EXPECT_FALSE(fs::exists(tier_dir("gcc") + "/.abi_00000016.ok"));
    EXPECT_TRUE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShardDamage,
    ::testing::Values(DamageCase{"truncated", 0, "outside the file"},
                      DamageCase{"program_headers_past_the_end", 1, "program headers outside the file"},
                      DamageCase{"section_headers_past_the_end", 2, "section headers outside the file"},
                      DamageCase{"segment_past_the_end", 3, "loadable segment outside the file"},
                      DamageCase{"dynamic_outside_loaded_segments", 4, "dynamic section outside"}),
    case_name<DamageCase>);

struct TrustCase {
    const char *name;
    int what;  // 0 group-writable shard folder, 1 world-writable root, 2 symlinked shard, 3 group-writable file
    const char *message;
};

class ShardTrust : public ShardLoad, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(ShardTrust, RefusesBeforeLoading) {
    const TrustCase &c = GetParam();
    std::string path = publish("gcc", kLoadShard, "basic", manifest_for({kGte, kLoadAdd}));
    switch (c.what) {
        case 0: chmod(tier_dir("gcc").c_str(), 0775); break;
        // The shard's own folder keeps its private mode here, so the refusal shows that the check
        // reaches up to the cache root.
        case 1: chmod(root().c_str(), 0777); break;
        case 2: {
            // The link's target lies in the same private folder and is an unchanged shard: the
            // link itself is the reason for the refusal.
            std::string real = tier_dir("gcc") + "/real.so";
            fs::rename(path, real);
            fs::create_symlink(real, path);
            break;
        }
        case 3: chmod(path.c_str(), 0664); break;
    }
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(g_ovl.cand_count, 0);
    EXPECT_NE(last_msg().find(c.message), std::string::npos) << last_msg();
}

INSTANTIATE_TEST_SUITE_P(Table, ShardTrust,
                         ::testing::Values(TrustCase{"group_writable_folder", 0, "writable by group or others"},
                                           TrustCase{"world_writable_root", 1, "writable by group or others"},
                                           TrustCase{"symlinked_shard", 2, "symbolic link"},
                                           TrustCase{"group_writable_shard", 3, "writable by group or others"}),
                         case_name<TrustCase>);

// 32,760 candidates from one shard leave eight slots: a nine-function shard
// is refused whole, and one with a cache row is suppressed for good.
TEST_F(ShardLoad, FullCandidateTableRefusesShardsWhole) {
    // One-word functions, 4 bytes apart, so that none of the ranges overlap; the last entry is
    // 0x8011FFDC.
    std::vector<Fn> bulk;
    for (uint32_t i = 0; i < 32760; ++i) bulk.push_back({0x80100000 + 4 * i, {{0x80100000 + 4 * i, 4}}});
    // This folder is under the root but is not a tier folder, so the scan below makes no row for
    // the shards in it and row_count ends at 1.
    fs::path extra = fs::path(root()) / "extra";
    make_private_dirs(extra);
    std::string bulk_path = (extra / "00100000_00000000.so").string();
    fs::copy_file(fixture_shard("tcc", "bulk"), bulk_path);
    write_text(overlay_manifest_path(bulk_path), manifest_for(bulk));
    ASSERT_EQ(load_one_dll(bulk_path.c_str(), nullptr), 32760) << last_msg();

    std::vector<Fn> nine;
    for (uint32_t i = 0; i < 9; ++i) nine.push_back({0x80030000 + 4 * i, {{0x80030000 + 4 * i, 4}}});
    std::string loose = (extra / "00030000_00000000.so").string();
    fs::copy_file(fixture_shard("gcc", "nine"), loose);
    write_text(overlay_manifest_path(loose), manifest_for(nine));
    EXPECT_EQ(load_one_dll(loose.c_str(), nullptr), 0);
    EXPECT_NE(last_msg().find("rejecting complete"), std::string::npos) << last_msg();
    EXPECT_EQ(g_ovl.cand_count, 32760);
    // All nine functions count as overflow, not just the one that did not fit.
    EXPECT_EQ(g_ovl.cand_overflow, 9u);

    // The same shard again, now in the gcc folder, where the scan gives it a row that can hold the
    // suppressed flag.
    std::string cached = publish("gcc", "00030000_00000000.so", "nine", manifest_for(nine));
    scan_cache_dir();
    ASSERT_EQ(g_ovl.row_count, 1);
    // The second attempt must end like the first: the flag stays set and the table is left as it
    // was.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(load_one_dll(cached.c_str(), nullptr), 0);
        EXPECT_EQ(g_ovl.rows[0].suppressed, 1);
        EXPECT_NE(last_msg().find("suppressing"), std::string::npos) << last_msg();
    }
    EXPECT_EQ(g_ovl.cand_count, 32760);
}

}  // namespace
