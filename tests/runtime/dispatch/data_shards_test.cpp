// Data shards: a guest routine recorded through the interpreter, replayed to
// the same memory effects (also from its file in a new session), the poison
// causes, and shard files refused with a message.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "disc/cdrom/data_shards.h"
#include "disc/cdrom/data_shards_internal.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/runtime/interp_fixture.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

using namespace mips;

// Runs one small guest routine under the data shard recorder and compares memory, registers,
// cycles and files on disk. When psx_datashard_enter returns 1 it has already applied a recorded
// result; after 0 the routine still has to run, and psx_datashard_ret closes the capture. The
// recorder's state is global, so the fixture calls ds_reset, ds_init and ds_set_enabled in that
// order, and tests repeat the sequence to act as a new session.
constexpr uint32_t kKey = 0x00C0FFEE;
constexpr uint32_t kIn = 0x80180000, kOut = 0x80180100;
const char kGame[] = "GAME";

// out[0] = in[0] + in[1]; out byte 4 = 7; then reads back its own output.
const std::vector<uint32_t> kRoutine = {
    lw(t0, 0, a0), lw(t1, 4, a0), addu(v0, t0, t1), sw(v0, 0, a1), addiu(t2, zero, 7),
    sb(t2, 4, a1), lw(t3, 0, a1), jr(ra),           nop(),
};

class DataShards : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Process id and test name keep parallel test processes out of each other's folders;
        // clearing the folder ahead of ds_init stops leftovers from being loaded as shards.
        tmp =
            std::filesystem::temp_directory_path() / ("psx_ds_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(tmp);
        ds_reset();
        ASSERT_EQ(ds_init(tmp.string().c_str(), kGame), 1);
        ds_set_enabled(1);
        place(kCode, kRoutine);
        put_word(kIn, 40);
        put_word(kIn + 4, 2);
    }
    void TearDown() override {
        ds_reset();
        std::filesystem::remove_all(tmp);
        InterpTest::TearDown();
    }
    std::filesystem::path folder() const { return tmp / kGame / "datashards"; }
    void call_setup(uint32_t ra) {
        ctx.r[4] = kIn;
        ctx.r[5] = kOut;
        ctx.r[31] = ra;
    }
    // Records the routine: enter, run it interpreted, return.
    void record() {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        call_setup(0);
        ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0) << "nothing to replay yet: a capture is armed";
        ASSERT_EQ(g_ds_recording, 1);
        ASSERT_TRUE(dirty_ram_dispatch(&ctx, kCode, 0));
        psx_datashard_ret(&ctx);
        ASSERT_EQ(g_ds_recording, 0);
    }
    static nlohmann::json stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        // ds_stats_json writes bare members without enclosing braces, so they are added before
        // parsing.
        return nlohmann::json::parse(std::string("{") + buf + "}");
    }
    // Directory order is unspecified, so element 0 is meaningful only after checking that there is
    // exactly one file. The iterator throws when the folder is missing, so ds_init must have
    // created it even if nothing was recorded.
    std::vector<std::filesystem::path> shard_files() const {
        std::vector<std::filesystem::path> out;
        for (const auto &e : std::filesystem::directory_iterator(folder())) out.push_back(e.path());
        return out;
    }
    // Overwrites the output and each register the routine writes (v0, t0 to t3), so matching
    // values afterwards must come from the replay. For r = 8 the filler is 0xDEAD0008.
    void clobber() {
        put_word(kOut, 0);
        put_word(kOut + 4, 0);
        for (int r : {2, 8, 9, 10, 11}) ctx.r[r] = 0xDEAD0000u + r;
    }
    std::filesystem::path tmp;
};

TEST_F(DataShards, RecordedRoutineReplaysToTheSameEffects) {
    record();
    const uint32_t out0 = word_at(kOut), out1 = word_at(kOut + 4);
    const uint32_t v0 = ctx.r[2], t3 = ctx.r[11];
    EXPECT_EQ(out0, 42u);
    EXPECT_EQ(out1 & 0xFF, 7u);
    EXPECT_EQ(stats()["captures_ok"], 1);
    ASSERT_EQ(shard_files().size(), 1u);

    DsShard shard;
    std::string error;
    ASSERT_TRUE(ds_read_shard_file(shard_files()[0].string(), kKey, shard, error)) << error;
    ASSERT_EQ(shard.reads.size(), 1u) << "the read-back of its own output is not a read";
    EXPECT_EQ(shard.reads[0].offset, kIn & 0x1FFFFF);
    // The adjacent word loads at offsets 0x180000 and 0x180004 merge into one range of 4 + 4
    // bytes; the word and byte stores below merge likewise into 4 + 1 = 5.
    EXPECT_EQ(shard.reads[0].length, 8u);
    ASSERT_EQ(shard.writes.size(), 1u);
    EXPECT_EQ(shard.writes[0].offset, kOut & 0x1FFFFF);
    EXPECT_EQ(shard.writes[0].length, 5u);
    EXPECT_GT(shard.cycles, 0u);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, shard.crc);
    EXPECT_EQ(shard_files()[0].filename().string(), name);

    // The same call again: replayed, the routine does not run. Its writes
    // count as code loaded at run time, like a DMA's, so no translation of
    // what stood there before runs over them.
    clobber();
    call_setup(0x80001000);
    dirty_ram_reset_for_boot();
    // One bit per 4 KiB page, 32 pages to a bitmap word: kOut has offset 0x180100, giving word
    // 0x180100 >> 17 = 12 and bit 0x180 & 31 = 0. The reset above comes after clobber, so the
    // test's own stores cannot account for a bit seen later.
    const auto marked = [] { return (dirty_ram_bitmap[(kOut & 0x1FFFFF) >> 17] >> ((kOut >> 12) & 31)) & 1; };
    ASSERT_EQ(marked(), 0u);
    const uint64_t before = cycles();
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 1);
    EXPECT_EQ(marked(), 1u);
    EXPECT_EQ(word_at(kOut), out0);
    // The routine stored only the low byte; the other three bytes of this word are not in the
    // shard, so they are masked off.
    EXPECT_EQ(word_at(kOut + 4) & 0xFF, out1 & 0xFF);
    EXPECT_EQ(ctx.r[2], v0);
    EXPECT_EQ(ctx.r[11], t3);
    EXPECT_EQ(ctx.pc, 0x80001000u);
    EXPECT_EQ(cycles() - before, shard.cycles);

    // A new session finds the shard in its file.
    ds_reset();
    // Nothing is recorded between the reset and the next enter, so a replay there must come from
    // the folder.
    ASSERT_EQ(ds_init(tmp.string().c_str(), kGame), 1);
    ds_set_enabled(1);
    clobber();
    call_setup(0x80001000);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 1);
    EXPECT_EQ(word_at(kOut), out0);
    EXPECT_EQ(stats()["shards"], 1);

    // Changed input: the recorded reads no longer hold, a new capture starts.
    put_word(kIn, 41);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    EXPECT_EQ(stats()["verify_fail"], 1);
    EXPECT_EQ(g_ds_recording, 1);
}

TEST_F(DataShards, CapturesArePoisonedByWhatTheyCannotHold) {
    call_setup(0);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    EXPECT_EQ(psx_datashard_enter(&ctx, kKey + 1), 0) << "a nested routine is ignored";
    ds_note_read(0x1FC00000, 4);  // BIOS: not memory the capture keeps, ignored
    EXPECT_EQ(stats()["captures_poisoned"], 0);
    // The GPU status register is device state rather than memory, so reading it poisons the open
    // capture, unlike the ROM read above.
    ds_note_read(0x1F801814, 4);
    ds_note_dma_write();  // already poisoned: not counted again
    psx_datashard_ret(&ctx);
    nlohmann::json s = stats();
    EXPECT_EQ(s["poison_mmio"], 1);
    EXPECT_EQ(s["poison_dma"], 0);
    EXPECT_EQ(s["captures_ok"], 0);
    EXPECT_EQ(s["last_poison_key"], "0x00C0FFEE");
    EXPECT_TRUE(shard_files().empty());

    const struct {
        void (*cause)();
        const char *counter;
    } causes[] = {
        {[] { ds_note_dma_write(); }, "poison_dma"},
        {[] { ds_note_thread_switch(); }, "poison_thread"},
        {[] { ds_note_mmio(); }, "poison_mmio"},
        {[] {
             // Reading and writing all 2 MiB of RAM and the 1 KiB scratchpad adds up to 2 *
             // (0x200000 + 0x400) = 0x400800 bytes, more than one capture may hold.
             ds_note_read(0x80000000, 0x200000);
             ds_note_read(0x1F800000, 0x400);
             ds_note_write(0x80000000, 0x200000);
             ds_note_write(0x1F800000, 0x400);
         },
         "poison_budget"},
    };
    for (const auto &c : causes) {
        SCOPED_TRACE(c.counter);
        // Counters accumulate across captures, and poison_mmio is already 1 from the part above,
        // so each cause is measured as a difference.
        const uint64_t before = stats()[c.counter];
        ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
        c.cause();
        psx_datashard_ret(&ctx);
        EXPECT_EQ(stats()[c.counter].get<uint64_t>(), before + 1);
    }
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0) << "the same routine again inside its own capture";
    EXPECT_EQ(stats()["poison_stale"], 1);
    psx_datashard_ret(&ctx);
    EXPECT_TRUE(shard_files().empty());
}

TEST_F(DataShards, MalformedFilesAreRefusedWithAMessage) {
    record();
    ASSERT_EQ(shard_files().size(), 1u);
    std::ifstream in(shard_files()[0], std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The name carries kKey, so entering that key brings the file up for loading; crc here only
    // keeps the names distinct.
    const auto write = [&](const char *crc, std::string bytes) {
        std::ofstream(folder() / (std::string("00C0FFEE_") + crc + ".dss"), std::ios::binary) << bytes;
    };
    std::string bad_magic = good;
    bad_magic[3] = '9';
    write("00000001", bad_magic);
    // The first range record starts at byte 124, so 60 bytes end inside the header.
    write("00000002", good.substr(0, 60));
    std::string other_key = good;
    other_key[4] ^= 1;
    write("00000003", other_key);
    std::string far_range = good;
    // Changing byte 2 of the little-endian offset turns 0x180000 into 0x7F0000, past the 0x200000
    // bytes of RAM.
    far_range[124 + 2] = 0x7F;  // the read range's offset beyond guest memory
    write("00000004", far_range);
    std::string short_range = good;
    short_range[124 + 4] = 7;  // the read range covers 7 of the 8 read bytes
    write("00000005", short_range);
    write("00000006", good + "x");

    ds_reset();
    ASSERT_EQ(ds_init(tmp.string().c_str(), kGame), 1);
    ds_set_enabled(1);
    clobber();
    call_setup(0x80001000);
    ::testing::internal::CaptureStderr();
    // The refusals are printed by this call and not by ds_init, so the stderr capture has to
    // surround it. Six bad files with the same key must not stop the good one from replaying.
    const int replayed = psx_datashard_enter(&ctx, kKey);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(replayed, 1) << "the good file still loads";
    EXPECT_EQ(stats()["shards"], 1);
    for (const char *reason :
         {"00000001.dss refused: not a shard file", "00000002.dss refused: shorter than its header",
          "00000003.dss refused: holds another key", "00000004.dss refused: a read range lies outside guest memory",
          "00000005.dss refused: its ranges do not add up to its byte totals",
          "00000006.dss refused: its counts do not match its size"})
        EXPECT_NE(messages.find(reason), std::string::npos) << reason << "\n" << messages;
}

TEST_F(DataShards, GameIdMustBeOnePlainFolderName) {
    // An empty id or a single dot would name the root itself, two dots its parent, and either
    // slash a nested path.
    for (const char *id : {"", "..", "a/b", "a\\b", "."}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ds_init(tmp.string().c_str(), id), 0) << id;
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
    // Without a folder shards still work in memory; nothing is written.
    record();
    EXPECT_EQ(stats()["captures_ok"], 1);
}

}  // namespace
}  // namespace psx_test
