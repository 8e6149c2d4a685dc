// The dirty-RAM commands: the break and its dispatch hook, the watch
// settings, the call/return watch over interpreted JALR calls, the empty and
// filled logs with their dump files, and overlay_dump's confined page files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_server.h"
#include "disc/hash/crc32.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "tests/runtime/interp_fixture.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ask;
using psx_test::Json;
using namespace mips;

// Gives each test a reset dirty-RAM watch and break and a folder of its own as the current one,
// because the dump commands write relative to it. The folder name contains the process id and the
// test name, so tests running at the same time do not share files.
class DebugDirtyTest : public psx_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        dirty_ram_watch_reset();
        debug_dirty_break_reset();
        old_ = std::filesystem::current_path();
        dir_ =
            std::filesystem::temp_directory_path() / ("debug_dirty_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would put stale files into the
        // checks.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the folder before deleting it.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        dirty_ram_watch_reset();
        debug_dirty_break_reset();
        // The overlay test marks many pages dirty in global state, so this is reset before the
        // next test runs.
        dirty_ram_reset_for_boot();
        InterpTest::TearDown();
    }
    std::filesystem::path old_, dir_;
};

TEST_F(DebugDirtyTest, BreakFiresOnceLatchesAndRefusesBadRanges) {
    // A valid range is armed first, so the refusals below can be shown to leave it untouched.
    ASSERT_TRUE(ask(R"({"cmd":"dirty_break_range","lo":"0x80100000","hi":"0x80100100"})")["ok"]);
    struct Case {
        const char *request, *error;
    } refusals[] = {
        {R"({"cmd":"dirty_break_range","hi":"0x10"})", "missing lo"},
        {R"({"cmd":"dirty_break_range","lo":"0x10"})", "missing hi"},
        {R"({"cmd":"dirty_break_range","lo":"0x80100000","hi":"0x80100000"})", "invalid range"},
        {R"({"cmd":"dirty_break_range","lo":"0x80100004","hi":"0x80100000"})", "invalid range"},
    };
    // Both bounds are required and hi must be above lo; an equal pair would be an empty range.
    for (const Case &c : refusals) {
        const Json a = ask(c.request);
        EXPECT_FALSE(a["ok"]) << c.request;
        EXPECT_EQ(a["error"], c.error) << c.request;
    }
    Json s = ask(R"({"cmd":"dirty_break_state"})");
    EXPECT_TRUE(s["active"]) << "a refused range keeps the old break";
    EXPECT_EQ(s["lo"], "0x80100000");
    EXPECT_EQ(s["hi"], "0x80100100");

    EXPECT_EQ(0, debug_server_dirty_break_maybe_pause(0x80100100, &ctx)) << "hi is excluded";
    // Distinct values make it visible if a register were latched into the wrong field.
    ctx.r[31] = 0x80012345, ctx.r[4] = 4, ctx.r[5] = 5, ctx.r[6] = 6, ctx.r[7] = 7, ctx.r[29] = 0x801FFE00;
    EXPECT_EQ(1, debug_server_dirty_break_maybe_pause(0x80100010, &ctx));
    // If the second call latched again, ra would read 0 below instead of 0x80012345.
    ctx.r[31] = 0;
    EXPECT_EQ(0, debug_server_dirty_break_maybe_pause(0x80100020, &ctx)) << "fires once per arming";
    s = ask(R"({"cmd":"dirty_break_state"})");
    EXPECT_FALSE(s["active"]);
    EXPECT_EQ(s["hits"], 1);
    EXPECT_EQ(s["target"], "0x80100010");
    EXPECT_EQ(s["ra"], "0x80012345");
    EXPECT_EQ(s["a3"], "0x00000007");
    EXPECT_EQ(s["sp"], "0x801FFE00");
    EXPECT_FALSE(s["paused"]);

    ask(R"({"cmd":"dirty_break_range","lo":"0x80100000","hi":"0x80100100"})");
    EXPECT_EQ(ask(R"({"cmd":"dirty_break_state"})")["ra"], "0x00000000") << "arming clears the latched values";
    EXPECT_EQ(1, debug_server_dirty_break_maybe_pause(0x80100000, nullptr));
    s = ask(R"({"cmd":"dirty_break_state"})");
    // Arming clears the latched registers but not the hit count, which goes on from 1 to 2.
    EXPECT_EQ(s["hits"], 2);
    EXPECT_EQ(s["target"], "0x80100000");
    EXPECT_EQ(s["ra"], "0x00000000") << "without a CPU record the registers latch as zeros";
    EXPECT_EQ(s["sp"], "0x00000000");

    ask(R"({"cmd":"dirty_break_range","lo":"0x80100000","hi":"0x80100100"})");
    EXPECT_TRUE(ask(R"({"cmd":"dirty_break_clear"})")["ok"]);
    // This address lies inside the range that was just armed, so the 0 comes from the clear.
    EXPECT_EQ(0, debug_server_dirty_break_maybe_pause(0x80100000, nullptr));
}

TEST_F(DebugDirtyTest, WatchSettingsAreStoredAndEchoed) {
    struct Case {
        const char *request, *key;
        Json expected;
    } cases[] = {
        {R"({"cmd":"dirty_insn_gate","lo":"0x80010000"})", "gate_lo", "0x80010000"},
        {R"({"cmd":"dirty_insn_gate","hi":"0x80020000"})", "gate_lo", "0x80010000"},  // an absent key keeps its value
        {R"({"cmd":"dirty_insn_gate"})", "gate_hi", "0x80020000"},
        {R"({"cmd":"insn_freeze","addr":"0x80101234","nth":3})", "freeze_addr", "0x00101234"},  // masked
        {R"({"cmd":"insn_freeze","nth":2})", "freeze_addr", "0x00101234"},
        {R"({"cmd":"insn_freeze_status"})", "nth", 2},
        {R"({"cmd":"insn_freeze_target","target":"0x80030000"})", "freeze_on_target", "0x80030000"},
        {R"({"cmd":"insn_freeze_snapshot"})", "target", "0x80030000"},
        {R"({"cmd":"insn_freeze_snapshot"})", "valid", 0},
        {R"({"cmd":"ra_load_watch","value":"0x80044444"})", "watch", "0x80044444"},
        {R"({"cmd":"ra_load_watch"})", "valid", 0},
        {R"({"cmd":"s3_smear_watch","lo":"0x80100000","hi":"0x80100010","excl":"0x80100008"})", "armed", true},
        {R"({"cmd":"s3_smear_watch"})", "excl", "0x80100008"},
        {R"({"cmd":"s3_smear_watch","lo":"0x80100000"})", "armed", false},  // hi defaults to 0
    };
    // Every row is one request, with one key of its answer checked.
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_TRUE(a["ok"]) << c.request;
        EXPECT_EQ(a[c.key], c.expected) << c.request;
    }
    // The echoed values must also have reached the globals themselves, not just the answer.
    EXPECT_EQ(0x80010000u, g_insn_gate_lo);
    EXPECT_EQ(0x80020000u, g_insn_gate_hi);
    EXPECT_EQ(0x00101234u, g_insn_freeze_addr);
    EXPECT_EQ(0x80044444u, g_ra_load_watch);
    const Json regs = ask(R"({"cmd":"ra_load_watch"})")["regs"];
    ASSERT_EQ(32u, regs.size());
    // Registers are listed by name in hardware order, from zero to ra.
    EXPECT_EQ(regs.begin().key(), "zero");
    EXPECT_EQ((--regs.end()).key(), "ra");
    EXPECT_TRUE(regs.contains("fp") && regs.contains("s3") && regs.contains("k1"));

    // The freeze is reached at the nth dispatch and cleared by insn_freeze_target.
    dirty_ram_freeze_note(0x00101234);
    // The last insn_freeze asked for nth 2, so the first dispatch only counts and the second
    // freezes.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status"})")["frozen"], 0);
    dirty_ram_freeze_note(0x00101234);
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status"})")["frozen"], 1);
    ask(R"({"cmd":"insn_freeze_target"})");
    EXPECT_EQ(0u, g_insn_log_frozen);
    EXPECT_EQ(0x80030000u, g_insn_freeze_on_target) << "an absent target keeps the old one";
}

TEST_F(DebugDirtyTest, CallretWatchArmsDisarmsRefusesAndDumpsInterpretedCalls) {
    // A lower bound alone is refused, because it does not define a window.
    const Json lo_only = ask(R"({"cmd":"callret_watch","lo":"0x80010000"})");
    EXPECT_FALSE(lo_only["ok"]);
    EXPECT_EQ(lo_only["error"], "lo without hi");
    EXPECT_FALSE(lo_only["armed"]);

    // An empty window answers the note and records nothing.
    const Json empty = ask(R"({"cmd":"callret_watch","lo":"0x80100010","hi":"0x80100000"})");
    EXPECT_FALSE(empty["armed"]);
    EXPECT_EQ(empty["note"], "empty window (hi <= lo) - NOT recording");
    // The target just returns, so each run makes one JALR call from kCode and comes back.
    place(kCode + 0x100, {jr(ra), nop()});
    ctx.r[t9] = kCode + 0x100;
    run({jalr(ra, t9), nop(), nop()});
    // Without parameters the command dumps the log. The call above ran while no window was armed,
    // so the total is still 0.
    EXPECT_EQ(ask(R"({"cmd":"callret_watch"})")["total"], 0);

    // The window covers four instructions from 0x80100000, which includes the JALR at the start of
    // the code but not its target at 0x80100100.
    const Json armed = ask(R"({"cmd":"callret_watch","lo":"0x80100000","hi":"0x80100010"})");
    EXPECT_TRUE(armed["armed"]);
    EXPECT_FALSE(armed.contains("note"));
    const Json kept = ask(R"({"cmd":"callret_watch","lo":"0x80010000"})");
    EXPECT_FALSE(kept["ok"]);
    EXPECT_TRUE(kept["armed"]) << "a refused lo keeps the window";
    EXPECT_EQ(kept["lo"], "0x80100000");

    // The register t9 holds the call target and is loaded again before each run, so the two runs
    // do not depend on what the previous one left in it.
    ctx.r[t9] = kCode + 0x100;
    run({jalr(ra, t9), nop(), nop()});
    ctx.r[t9] = kCode + 0x100;
    run({jalr(ra, t9), nop(), nop()});
    const Json dump = ask(R"({"cmd":"callret_watch"})");
    EXPECT_TRUE(dump["armed"]);
    EXPECT_EQ(dump["total"], 2);
    ASSERT_EQ(2u, dump["entries"].size());
    // Both calls must give the same entry: the address of the JALR, where it went, the path that
    // recorded it and the stack pointer.
    for (const Json &e : dump["entries"]) {
        EXPECT_EQ(e["pc"], "0x80100000");
        EXPECT_EQ(e["tgt"], "0x80100100");
        EXPECT_EQ(e["path"], CALLRET_RUN_LOOP);
        EXPECT_EQ(e["sp_b"], "0x801FFF00");
    }

    struct Case {
        const char *request;
        bool has_note;
    } disarms[] = {
        {R"({"cmd":"callret_watch","disarm":true})", false},
        {R"({"cmd":"callret_watch","disarm":1})", false},
        {R"({"cmd":"callret_watch","lo":"0"})", true},
    };
    // The window is armed again for each case, so an unarmed answer can only come from the request
    // under test. A lo of 0 without hi counts as a way to disarm and not as the error above, but
    // it carries a note.
    for (const Case &c : disarms) {
        ask(R"({"cmd":"callret_watch","lo":"0x80100000","hi":"0x80100010"})");
        const Json a = ask(c.request);
        EXPECT_TRUE(a["ok"]) << c.request;
        EXPECT_FALSE(a["armed"]) << c.request;
        EXPECT_EQ(a["lo"], "0x00000000") << c.request;
        EXPECT_EQ(a["hi"], "0x00000000") << c.request;
        EXPECT_EQ(a.contains("note"), c.has_note) << c.request;
        EXPECT_EQ(0, callret_armed());
    }
    EXPECT_TRUE(ask(R"({"cmd":"callret_watch","disarm":false})")["ok"]) << "disarm false is a dump";
}

TEST_F(DebugDirtyTest, LogsEmptyAndFilledWithTheirFiles) {
    // None of the logs has entries yet, and each still answers with its counts and an empty list.
    for (const char *cmd : {"dirty_block_log", "dirty_flow_log", "dirty_insn_log"}) {
        const Json a = ask(std::string("{\"cmd\":\"") + cmd + "\"}");
        EXPECT_EQ(a["available"], 0) << cmd;
        EXPECT_EQ(a["emitted"], 0) << cmd;
        EXPECT_TRUE(a["entries"].empty()) << cmd;
    }
    g_dirty_ram_insn_log = DirtyInsnLogRecord{};
    // The record is filled by hand, without running code. Its s0 is the same before and after,
    // which the changed_only case relies on.
    g_dirty_ram_insn_log.seq = 7, g_dirty_ram_insn_log.pc = 0x80100008, g_dirty_ram_insn_log.before_s0 = 1;
    g_dirty_ram_insn_log.after_s0 = 1;
    // The counter holds the next sequence number, one more than the record's 7, so total reads 8
    // although only one entry is available.
    g_dirty_ram_insn_log_seq = 8;
    struct Case {
        const char *request;
        int emitted;
    } cases[] = {
        {R"({"cmd":"dirty_insn_log"})", 1},
        {R"({"cmd":"dirty_insn_log","pc_lo":"0x80100008","pc_hi":"0x80100009"})", 1},
        {R"({"cmd":"dirty_insn_log","pc_hi":"0x80100008"})", 0},  // pc_hi excluded
        {R"({"cmd":"dirty_insn_log","changed_only":1})", 0},      // s0 did not change
    };
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_EQ(a["available"], 1) << c.request;
        EXPECT_EQ(a["total"], 8) << c.request;
        // The filters affect only what is emitted, while available and total stay the same. The pc
        // window includes pc_lo and excludes pc_hi, so 0x80100008 matches the range up to
        // 0x80100009 but not the one up to 0x80100008.
        EXPECT_EQ(a["emitted"], c.emitted) << c.request;
    }
    const Json entry = ask(R"({"cmd":"dirty_insn_log"})")["entries"][0];
    EXPECT_EQ(entry["seq"], 7);
    EXPECT_EQ(entry["pc"], "0x80100008");
    EXPECT_TRUE(entry.contains("task_submode") && entry.contains("transferred"));

    // Without a path the command uses its default file name in the current folder.
    const Json f = ask(R"({"cmd":"dirty_insn_dump_file"})");
    EXPECT_EQ(f["file"], "dirty_insn_log.json");
    EXPECT_EQ(f["entries"], 1);
    const Json file = Json::parse(psx_test::read_text(dir_ / "dirty_insn_log.json"));
    ASSERT_EQ(1u, file.size());
    EXPECT_FALSE(file[0].contains("k0")) << "the file holds the shorter entry";
    const Json b = ask(R"({"cmd":"dirty_block_dump_file","path":"blocks.json"})");
    EXPECT_EQ(b["entries"], 0);
    // An empty log still produces a file, and that file is valid JSON.
    EXPECT_EQ(psx_test::read_text(dir_ / "blocks.json"), "[]\n");
    // Each of these names points outside the current folder or at a folder, and none is opened.
    for (const char *bad : {"../x.json", "/tmp/x.json", ".."}) {
        const Json a = ask(std::string(R"({"cmd":"dirty_block_dump_file","path":")") + bad + "\"}");
        EXPECT_FALSE(a["ok"]) << bad;
        EXPECT_EQ(a["error"], "open failed") << bad;
    }
}

TEST_F(DebugDirtyTest, StatsAndUnsupportedParse) {
    const Json s = ask(R"({"cmd":"dirty_ram_stats"})");
    EXPECT_TRUE(s["ok"]);
    // 16 words of 32 bits give 512 pages of 4 KiB, which is the whole 2 MiB of RAM.
    EXPECT_EQ(16u, s["dirty_bitmap_words"].size());
    EXPECT_EQ(16u, s["text_diverged_bitmap_words"].size());
    EXPECT_TRUE(s["per_pc"].is_array());
    // The quotes in this text must be escaped in the answer, or it could not be parsed back to the
    // same string.
    g_dirty_ram_last_unsupported.reason = "cop2 \"x\"";
    const Json u = ask(R"({"cmd":"dirty_ram_unsupported"})");
    EXPECT_EQ(u["reason"], "cop2 \"x\"");
    // The record is global, so the reason is put back to null for later tests.
    g_dirty_ram_last_unsupported.reason = nullptr;
}

TEST_F(DebugDirtyTest, OverlayDumpWritesDirtyRunsIntoItsConfinedFolder) {
    uint8_t *ram = memory_get_ram_ptr();
    // The content depends on the offset and the page number, so a dump taken from a wrong place is
    // likely to have a different checksum.
    for (uint32_t i = 0; i < 0x200000; i++) ram[i] = (uint8_t)(i * 7 + (i >> 12));
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> bits(words, 0);
    bits[0] = 0x3u << 1;  // pages 1 and 2: before the default start page
    // One bit stands for one 4 KiB page. Page 0x98 is bit 24 of word 4, and from there every page
    // up to the end of RAM is marked.
    for (uint32_t p = 0x98; p < words * 32; p++) bits[p >> 5] |= 1u << (p & 31);
    dirty_ram_set_bitmap_words(bits.data(), words);

    const Json a = ask(R"({"cmd":"overlay_dump"})");
    ASSERT_TRUE(a["ok"]);
    ASSERT_EQ(1u, a["regions"].size()) << "all pages dirty from the start page make one region";
    const Json r = a["regions"][0];
    // Page 0x98 starts at 0x98000. The neighbouring dirty pages are joined into one region of 360
    // pages, and pages 1 and 2 are left out because they lie before the default start.
    EXPECT_EQ(r["addr"], "0x00098000");
    EXPECT_EQ(r["size"], 0x200000 - 0x98000);
    char crc[16];
    // The reported checksum is recomputed from RAM over the same range.
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(ram + 0x98000, 0x200000 - 0x98000));
    EXPECT_EQ(r["crc32"], crc);
    const std::filesystem::path file = dir_ / "overlays" / r["file"].get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0x200000u - 0x98000u);

    // Starting at 0 brings in pages 1 and 2 as a region of their own, 0x1000 to 0x3000, since
    // clean pages separate them from the large one.
    const Json low = ask(R"({"cmd":"overlay_dump","lo":0,"dir":"pages"})");
    ASSERT_EQ(2u, low["regions"].size());
    EXPECT_EQ(low["regions"][0]["addr"], "0x00001000");
    EXPECT_EQ(low["regions"][0]["size"], 0x2000);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "pages"));

    std::filesystem::create_directories(dir_ / "elsewhere");
    // The link has a plain name inside the folder but leads to another one, so checking the name
    // alone would not be enough to refuse it.
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "linked");
    for (const char *bad : {"..", "/tmp", "a/b", "linked"}) {
        const Json refused = ask(std::string(R"({"cmd":"overlay_dump","dir":")") + bad + "\"}");
        EXPECT_FALSE(refused["ok"]) << bad;
    }
    // The refusal must come before any page file is written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
}

}  // namespace
