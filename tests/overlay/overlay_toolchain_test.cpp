// The overlay toolchain's compile command run on capture files written here:
// its output against the protocol (publication lines only for complete shards,
// the result line last), manifests the loader accepts, functions it must
// leave out, windows already published, and captures it cannot read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/game/game_config.h"
#include "config/game/overlay_config_hash.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "overlay/autocompile/autocompile_protocol.h"
#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_manifest.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Instruction words. In the windows below kJrRa is always followed by kNop, which fills its delay
// slot.
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008, kBreak = 0x0000000D;
// Written into game.toml, and also used for the expected folder and by the loader; all three must
// agree or the shards are looked for in the wrong place.
constexpr const char *kGameId = "TOOL-00001";

// One capture window: its words at `load` (KSEG0), every word executed, the
// first one entered by a call.
std::string window_json(uint32_t load, const std::vector<uint32_t> &words) {
    std::string bytes;
    // Low byte first, as the console stores words: 0x03E00008 becomes 08 00 E0 03.
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) bytes += char(w >> (8 * i));
    // Counted in size but absent from executed_pcs: three words give a size of 16 and three
    // executed addresses.
    bytes.append(4, '\0');  // the guard word
    static const char *b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Three bytes become four characters. With 16 bytes the last group holds a single byte and
    // gives two characters and "==", 24 in all.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast matters where char is signed: a byte such as 0xE0 would otherwise be
        // sign-extended and spoil the bits above it.
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        encoded += b64[v >> 18 & 63];
        encoded += b64[v >> 12 & 63];
        encoded += i + 1 < bytes.size() ? b64[v >> 6 & 63] : '=';
        encoded += i + 2 < bytes.size() ? b64[v & 63] : '=';
    }
    // A quoted address such as "0x80100000" takes 12 characters and the terminating zero.
    char item[16];
    std::string executed;
    for (size_t i = 0; i < words.size(); i++) {
        std::snprintf(item, sizeof item, "\"0x%08X\"", load + uint32_t(4 * i));
        executed += (i ? ", " : "") + std::string(item);
    }
    // The loop left the last word's address in item. It is set back to load because
    // dispatch_entry_pcs and seeds below both print it.
    std::snprintf(item, sizeof item, "\"0x%08X\"", load);
    std::ostringstream w;
    w << "  {\n    \"schema\": \"psxtovrel overlay capture v2\",\n";
    char head[64];
    std::snprintf(head, sizeof head, "    \"load_addr\": \"0x%08X\",\n", load);
    w << head << "    \"size\": " << bytes.size() << ",\n    \"guard_bytes\": 4,\n";
    w << "    \"bytes_b64\": \"" << encoded << "\",\n";
    w << "    \"executed_pcs\": [" << executed << "],\n";
    w << "    \"dispatch_entry_pcs\": [" << item << "],\n    \"function_entry_pcs\": [],\n";
    w << "    \"seeds\": [" << item << "]\n  }";
    return w.str();
}

// code stays -1 when the command could not be started or did not exit normally.
struct ToolRun {
    int code = -1;
    std::vector<std::string> lines;  // stdout
    std::string errors;              // stderr
};

// A test writes its windows with capture(), calls run() and reads the counts with result_of().
// SetUp prepares the paths they share in tc_ and the folder where shards are expected.
class CompileCommand : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        tc_ = overlay_toolchain_at(OVERLAY_TOOLCHAIN_PARENT);
        // Returns from SetUp at once, and gtest then does not run the test body, so the members
        // left unset below are never used.
        if (!fs::exists(tc_.interpreter)) GTEST_SKIP() << "no overlay toolchain beside the programs";
        tc_.game_toml = dir() / "game.toml";
        // Has to exist before load_game_config reads it below for the folder's hash.
        psx_test::write_text(tc_.game_toml, std::string("[game]\nname = \"tool\"\nid = \"") + kGameId +
                                                "\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                                "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                                "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"tool\"\n");
        tc_.captures = dir() / "overlay_captures.json";
        tc_.cache = dir() / "cache";
        // The folder depends on the game id, the compiler and the configuration hash. "gcc" must
        // match the compiler that run() asks for.
        folder_ =
            overlay_flavour_dir(tc_.cache.string(), kGameId, "gcc",
                                PSXTovrelV4::overlay_codegen_config_hash(PSXTovrelV4::load_game_config(tc_.game_toml)));
    }
    void capture(const std::vector<std::string> &windows) {
        std::string text = "[\n";
        // The separator goes before every window but the first, since JSON allows no trailing
        // comma.
        for (size_t i = 0; i < windows.size(); i++) text += (i ? ",\n" : "") + windows[i];
        psx_test::write_text(tc_.captures, text + "\n]\n");
    }
    // The default gcc command, as the worker builds it, in a live run.
    ToolRun run() {
        std::string cmd = "PSX_OVERLAY_LIVE_AUTOCOMPILE=1";
        // The quotes keep spaces and dollar signs in a path away from the shell; an argument must
        // not contain a single quote itself.
        for (const std::string &arg : build_overlay_compile_command(tc_, "gcc").argv) cmd += " '" + arg + "'";
        // popen reads only standard output. Sending errors to a file keeps them out of lines,
        // where the result line has to be the last.
        cmd += " 2>" + (dir() / "stderr.txt").string();
        ToolRun r;
        FILE *p = popen(cmd.c_str(), "r");
        char buf[1024];
        while (p && std::fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            // fgets keeps the newline, which would otherwise end up in the shard path cut from a
            // publication line.
            if (!line.empty() && line.back() == '\n') line.pop_back();
            r.lines.push_back(line);
        }
        // pclose waits for the command, so stderr.txt is complete when it is read below. The -1
        // used for a failed popen does not count as a normal exit, so code becomes -1.
        const int status = p ? pclose(p) : -1;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.errors = psx_test::read_text(dir() / "stderr.txt");
        return r;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. The emptiness
    // test guards back(), which is undefined on an empty vector.
    static ShardCounts result_of(const ToolRun &r) {
        ShardCounts counts;
        EXPECT_FALSE(r.lines.empty());
        if (!r.lines.empty()) {
            EXPECT_EQ(shard_result_values(r.lines.back().c_str(), &counts), 1) << r.lines.back();
        }
        return counts;
    }
    OverlayToolchain tc_;
    std::string folder_;
};

TEST_F(CompileCommand, PublishesCompleteShardsAndLeavesOutWhatNeedsAMissingService) {
    capture({window_json(0x80100000, {0x00851021, kJrRa, kNop}),  // addu v0, a0, a1
             window_json(0x80120000, {kBreak, kJrRa, kNop})});
    ToolRun r = run();
    EXPECT_EQ(r.code, 0) << r.errors;
    const ShardCounts counts = result_of(r);
    EXPECT_EQ(counts.ok, 1u);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.skipped, 1u) << "the window whose one function holds a BREAK";
    EXPECT_NE(r.errors.find("function 0x80120000 left out: BREAK at 0x80120000"), std::string::npos) << r.errors;
    // One publication line and the result line; the window left out gets no line on standard
    // output.
    ASSERT_EQ(r.lines.size(), 2u);
    ASSERT_EQ(r.lines[0].rfind(kShardPublishedPrefix, 0), 0u) << r.lines[0];
    const std::string shard = r.lines[0].substr(kShardPublishedPrefixLen);
    // canonical() resolves links in the temporary path, as the published path is expected to be
    // resolved. It throws if the folder was never created.
    EXPECT_EQ(fs::path(shard).parent_path(), fs::canonical(folder_));
    EXPECT_TRUE(fs::is_regular_file(shard));
    ParsedManifest m;
    ASSERT_EQ(parse_manifest(overlay_manifest_path(shard).c_str(), &m), 1);
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].entry, 0x80100000u);
    EXPECT_EQ(m.kind, MANIFEST_KIND_HOSTED);
    EXPECT_EQ(m.has_pair, 1);
    size_t files = 0;
    for (const auto &f : fs::directory_iterator(folder_)) files += f.path().filename().string()[0] != '.';
    EXPECT_EQ(files, 2u) << "one shard and its manifest, no temporary left";

    // The same capture again: already published, nothing is written.
    r = run();
    EXPECT_EQ(r.code, 0);
    const ShardCounts again = result_of(r);
    EXPECT_EQ(again.ok, 0u);
    // The window published before now counts as skipped, beside the BREAK window that is skipped
    // on every run.
    EXPECT_EQ(again.skipped, 2u);
    EXPECT_EQ(r.lines.size(), 1u);
}

// Code in the kernel's first 64 KiB is the BIOS's own: its shard gets the
// .resident marker, which the loader takes as "load at start-up"; a shard of
// code above it gets none.
TEST_F(CompileCommand, MarksShardsOfKernelCodeResident) {
    // 80002000 lies below the 64 KiB boundary at 80010000, and 80100000 lies above it. The code is
    // the same in both, so only the address can decide the marker.
    capture({window_json(0x80002000, {0x00851021, kJrRa, kNop}), window_json(0x80100000, {0x00851021, kJrRa, kNop})});
    const ToolRun r = run();
    EXPECT_EQ(r.code, 0) << r.errors;
    ASSERT_EQ(r.lines.size(), 3u);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(r.lines[i].rfind(kShardPublishedPrefix, 0), 0u) << r.lines[i];
        const std::string shard = r.lines[i].substr(kShardPublishedPrefixLen);
        // Shard names start with the physical address, so 80002000 shows up as 00002000_. Telling
        // the two apart by name leaves the order of publication open.
        const bool kernel = fs::path(shard).filename().string().rfind("00002000_", 0) == 0;
        SCOPED_TRACE(shard);
        EXPECT_EQ(fs::exists(overlay_resident_path(shard)), kernel);
        EXPECT_EQ(cache_path_is_bios_resident(shard.c_str()), kernel ? 1 : 0);
    }
    // Starts from an empty loader, so the counts in the message come from this cache alone. The id
    // and hash must be those the compile used.
    overlay_loader_reset();
    overlay_loader_init(tc_.cache.c_str(), kGameId,
                        PSXTovrelV4::overlay_codegen_config_hash(PSXTovrelV4::load_game_config(tc_.game_toml)));
    EXPECT_NE(
        std::string(overlay_loader_last_msg()).find("preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates"),
        std::string::npos)
        << overlay_loader_last_msg();
    overlay_loader_reset();
}

// A compile killed while it wrote (the program ends the whole group when it
// exits) leaves its temporary; the next compile into the folder removes the
// temporaries of writers that are gone and keeps a live writer's. A
// temporary names its writer's process group: one whose leader ended while
// a member still runs is live.
TEST_F(CompileCommand, TemporariesOfKilledCompilesAreRemoved) {
    capture({window_json(0x80100000, {0x00851021, kJrRa, kNop})});
    fs::create_directories(folder_);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Reaps the child. Until then it would remain as a zombie and its number would still name a
    // process.
    waitpid(gone, nullptr, 0);
    pid_t leader = fork();
    if (leader == 0) {
        // Makes the child leader of a new group numbered like its own pid. This comes before the
        // inner fork so that the grandchild inherits the group.
        setpgid(0, 0);
        if (fork() == 0) {
            // Keeps the group alive after its leader has exited, until the kill below.
            pause();
            _exit(0);
        }
        _exit(0);
    }
    // Once this returns the group has been set up and its leader is gone, so the number survives
    // only as a process group.
    waitpid(leader, nullptr, 0);
    const std::string dead = folder_ + "/.publish-" + std::to_string(gone) + "-abc123";
    // This name carries no writer's number at all, and such a temporary is removed.
    const std::string old_style = folder_ + "/.publish-k2j4h1";
    const std::string live = folder_ + "/.publish-" + std::to_string(getpid()) + "-def456";
    const std::string group_lives = folder_ + "/.publish-" + std::to_string(leader) + "-ghi789";
    const std::string no_such = folder_ + "/.publish-99999999999-jkl012";
    for (const std::string &f : {dead, old_style, live, group_lives, no_such}) psx_test::write_text(f, "partial");
    const ToolRun r = run();
    // A negative pid signals the whole group and so ends the paused grandchild. It must come after
    // run(), which needs the group alive, and before any check that could leave the test early.
    kill(-leader, SIGKILL);
    EXPECT_EQ(r.code, 0) << r.errors;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(old_style));
    EXPECT_FALSE(fs::exists(no_such)) << "a number no process or group can have";
    EXPECT_TRUE(fs::exists(live)) << "a writer still running";
    EXPECT_TRUE(fs::exists(group_lives)) << "the writer's group still runs";
}

TEST_F(CompileCommand, ACaptureItCannotReadFailsTheRun) {
    psx_test::write_text(tc_.captures,
                         "[\n  {\"schema\": \"psxtovrel overlay capture v2\", \"load_addr\": \"nonsense\"}\n]\n");
    const ToolRun r = run();
    EXPECT_EQ(r.code, 1);
    const ShardCounts counts = result_of(r);
    EXPECT_EQ(counts.ok, 0u);
    EXPECT_EQ(counts.failed, 1u);
    // Even a failed run prints its result line, so the one line here is the result with failed at
    // 1.
    EXPECT_EQ(r.lines.size(), 1u) << "no publication line";
    EXPECT_NE(r.errors.find("unreadable"), std::string::npos) << r.errors;
}

}  // namespace
