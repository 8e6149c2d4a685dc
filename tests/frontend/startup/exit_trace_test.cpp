// The exit trace: a JSON document with the newest function-trace entries,
// oldest first, and the forty stack words around sp; never written through a
// planted link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "diagnostics/traces/fntrace_ring.h"
#include "frontend/startup/exit_trace.h"
#include "runtime/cpu_state.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace psx_test {
namespace {

// Writes exit traces from a made-up CPU state and trace ring, then reads them back, as parsed JSON
// for the values and as raw text for the punctuation. This function stands in for guest memory:
// each word is its own address XORed with a constant, so reading a wrong address gives a wrong
// value. The ring is process-wide, so the fixture clears it around each test, and push derives the
// fields from the entry's number so that expectations can be computed.
uint32_t word_at(uint32_t addr) { return addr ^ 0xA5A50000u; }

class ExitTraceTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fntrace_clear();
        cpu_.pc = 0x80012340u;
        cpu_.r[31] = 0x80011110u;
        cpu_.r[29] = 0x801FFF00u;
        cpu_.read_word = word_at;
    }
    void TearDown() override {
        fntrace_clear();
        TempDirTest::TearDown();
    }
    static void push(uint64_t count) {
        for (uint64_t i = 0; i < count; i++) {
            const auto n = uint32_t(i);
            // Entry 3, for example, gets frame 1, target 0x8001000C, ra 0x80020003, a0 3, a1 4 and
            // sp 0x801F0003.
            fntrace_ring_push({n / 2, 0x80010000u + 4 * n, 0x80020000u + n, n, n + 1, 0, 0, 0, 0x801F0000u + n});
        }
    }
    json written() {
        // The writer gets the bare name and the reader dir() / name, so the two meet only while
        // the test's folder is the working directory. EXPECT is used because ASSERT cannot return
        // from a function with a result.
        EXPECT_TRUE(write_exit_trace(kExitTraceFile, cpu_));
        return json::parse(read_text(dir() / kExitTraceFile));
    }
    CPUState cpu_{};
};

TEST_F(ExitTraceTest, TailHoldsTheNewestEntriesOldestFirst) {
    struct Case {
        // The tail holds at most 128 entries. After 1000 pushes it starts at 1000 - 128 = 872; 128
        // is the largest count that still starts at 0.
        uint64_t seq, first, count;
    } cases[] = {{0, 0, 0}, {5, 0, 5}, {128, 0, 128}, {1000, 872, 128}};
    for (const Case &c : cases) {
        fntrace_clear();
        push(c.seq);
        const json j = written();
        EXPECT_EQ(j["fntrace_seq"], c.seq);
        EXPECT_EQ(j["final_pc"], "0x80012340");
        EXPECT_EQ(j["final_ra"], "0x80011110");
        EXPECT_EQ(j["final_sp"], "0x801FFF00");
        ASSERT_EQ(j["tail"].size(), c.count) << c.seq;
        for (uint64_t i = 0; i < c.count; i++) {
            const json &e = j["tail"][i];
            const uint64_t seq = c.first + i;
            EXPECT_EQ(e["seq"], seq);
            EXPECT_EQ(e["frame"], seq / 2);
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08X", unsigned(0x80010000u + 4 * seq));
            EXPECT_EQ(e["target"], hex);
            snprintf(hex, sizeof hex, "0x%08X", unsigned(seq + 1));
            EXPECT_EQ(e["a1"], hex);
        }
    }
}

TEST_F(ExitTraceTest, CommasSeparateEntriesButNoneFollowsTheLast) {
    push(5);
    ASSERT_TRUE(write_exit_trace(kExitTraceFile, cpu_));
    const std::string text = read_text(dir() / kExitTraceFile);
    // Of five entries, number 3 is the last that needs a comma; number 4, whose a1 is 5, must
    // close the array without one.
    EXPECT_NE(text.find("{\"seq\":3,\"frame\":1,\"target\":\"0x8001000C\",\"ra\":\"0x80020003\",\"sp\":\"0x801F0003\","
                        "\"a0\":\"0x00000003\",\"a1\":\"0x00000004\"},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"a1\":\"0x00000005\"}\n  ],\n  \"stack\": [\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "  ]\n}\n");
}

TEST_F(ExitTraceTest, StackWindowIsFortyWordsFromSpMinus64) {
    for (uint32_t sp : {0x801FFF00u, 0x801FFF02u}) {  // an unaligned sp rounds down
        cpu_.r[29] = sp;
        const json j = written();
        // Both values of sp give the same base: 0x801FFF02 - 64 is 0x801FFEC2, rounded down to
        // 0x801FFEC0. Word 39 is then at 0x801FFEC0 + 156 = 0x801FFF5C.
        const uint32_t base = (sp - 64) & ~3u;
        ASSERT_EQ(j["stack"].size(), 40u);
        for (uint32_t i = 0; i < 40; i++) {
            char addr[16], val[16];
            snprintf(addr, sizeof addr, "0x%08X", base + 4 * i);
            snprintf(val, sizeof val, "0x%08X", word_at(base + 4 * i));
            EXPECT_EQ(j["stack"][i]["addr"], addr);
            EXPECT_EQ(j["stack"][i]["val"], val);
        }
        EXPECT_EQ(j["stack"][39]["addr"], sp == 0x801FFF00u ? "0x801FFF5C" : "0x801FFF5C");
    }
}

TEST_F(ExitTraceTest, APlantedLinkIsNotFollowed) {
    write_text(dir() / "victim.txt", "keep");
    // The link takes the trace's own name, so a writer that followed it would overwrite "keep" in
    // the victim file.
    std::filesystem::create_symlink(dir() / "victim.txt", dir() / kExitTraceFile);
    EXPECT_FALSE(write_exit_trace(kExitTraceFile, cpu_));
    EXPECT_EQ(read_text(dir() / "victim.txt"), "keep");
}

TEST_F(ExitTraceTest, AnUnopenableFolderWritesNothing) {
    // The parent folder does not exist and is not created, so the open fails and the result is
    // false.
    EXPECT_FALSE(write_exit_trace(dir() / "missing" / kExitTraceFile, cpu_));
}

}  // namespace
}  // namespace psx_test
