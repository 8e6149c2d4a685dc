// bioscall_dump over the BIOS-call record and hle_dump over the execution
// core's shortcut ring: empty answers, filters, the tail and since windows.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/commands/debug_bioscall.h"
#include "diagnostics/server/debug_commands.h"
#include "runtime/bios_hle/bios_hle_ring.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// Both records are global to the process, so they are emptied before each test, which lets counts
// and sequence numbers start at 0, and again afterwards so that nothing reaches later tests.
class DebugBiosTest : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        psx_bioscall_reset();
        psx_hle_ring_reset();
    }
    void TearDown() override {
        psx_bioscall_reset();
        psx_hle_ring_reset();
    }
    // `n` distinct calls of B0 function `fn` (a0 counts up, so none fold).
    void hle_calls(int n, uint32_t fn = 0x3D) {
        for (int i = 0; i < n; i++)
            hle_record(0xB0, fn, &ctx, PsxHleCall{{(uint32_t)i, 0, 0, 0}, 0x80010000}, 0, PSX_HLE_PASSED);
    }
};

TEST_F(DebugBiosTest, BioscallDumpCountsAndLists) {
    const Json empty = ask(R"({"cmd":"bioscall_dump"})");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(empty["unique"], 0);
    EXPECT_TRUE(empty["counts"].empty());

    // Three calls get sequence numbers 0 to 2. The first and last are the same function of the
    // same table, so they share one line in the counts while staying separate entries.
    psx_bioscall_record(0xB0, 0x3D, 0xBFC01000, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xA0, 0x3F, 0xBFC02000, 5, 6, 7, 8, 0x80010004);
    psx_bioscall_record(0xB0, 0x3D, 0xBFC01000, 9, 0, 0, 0, 0x80010008);
    struct Case {
        const char *request;
        const char *list;
        std::size_t size;
    } cases[] = {
        {R"({"cmd":"bioscall_dump"})", "counts", 2},
        {R"({"cmd":"bioscall_dump","index":63})", "counts", 1},
        {R"({"cmd":"bioscall_dump","table":"0xA0"})", "counts", 1},
        {R"({"cmd":"bioscall_dump","tail":2})", "entries", 2},
        {R"({"cmd":"bioscall_dump","tail":99,"table":"0xB0"})", "entries", 2},
        {R"({"cmd":"bioscall_dump","tail":99,"index":1})", "entries", 0},
    };
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        // Filters narrow the list only; the total stays at all three calls. Without a tail the
        // answer has counts, with one it has entries. Index 63 is 0x3F, which one call matches.
        EXPECT_EQ(a["total"], 3) << c.request;
        EXPECT_EQ(a[c.list].size(), c.size) << c.request;
    }
    const Json counted = ask(R"({"cmd":"bioscall_dump","table":"0xB0"})")["counts"][0];
    // The differing argument a0 does not split the count.
    EXPECT_EQ(counted["count"], 2);
    EXPECT_EQ(counted["table"], "0x000000B0");
    const Json tail = ask(R"({"cmd":"bioscall_dump","tail":2})");
    EXPECT_EQ(tail["tail"], 2);
    EXPECT_EQ(tail["entries"][0]["seq"], 1) << "the newest two, oldest first";
    EXPECT_EQ(tail["entries"][1]["a0"], "0x00000009");
}

TEST_F(DebugBiosTest, HleDumpWindows) {
    const Json summary = ask(R"({"cmd":"hle_dump"})");
    EXPECT_EQ(summary["total"], 0);
    EXPECT_TRUE(summary.contains("backend") && summary.contains("boot_turbo_active"));

    hle_calls(50);
    // A tail longer than the record is cut to the 50 calls held, starting at sequence 0.
    Json a = ask(R"({"cmd":"hle_dump","tail":100})");
    EXPECT_EQ(a["start"], 0);
    ASSERT_EQ(50u, a["entries"].size());
    EXPECT_EQ(a["entries"][0]["seq"], 0);
    EXPECT_EQ(a["entries"][0]["fn"], "0x3D");
    EXPECT_EQ(a["entries"][0]["vec"], "0xB0");
    EXPECT_EQ(a["truncated"], 0);
    hle_calls(1, 0x17);
    // The filter is decimal: 23 is the 0x17 of the one extra call.
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","tail":100,"fn":23})")["entries"].size(), 1u);
    // These calls were all recorded as PSX_HLE_PASSED, which route 1 does not match.
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","tail":100,"route":1})")["entries"].size(), 0u);

    psx_hle_ring_reset();
    hle_calls(20000);
    a = ask(R"({"cmd":"hle_dump","since":0})");
    // The ring holds 16384 entries, so after 20000 calls the oldest one left is 20000 - 16384 =
    // 3616.
    EXPECT_EQ(a["start"], 3616) << "since is raised to the oldest entry held";
    EXPECT_EQ(a["entries"].size(), 16384u);
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","since":19990})")["entries"].size(), 10u);
}

}  // namespace
