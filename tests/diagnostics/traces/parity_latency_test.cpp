// The parity trace (watched-word writers, thread filter, trigger freeze,
// dump with collapsed transitions) and the latency ring (marks, statistics,
// frame list) on a steered host clock, through their commands.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/traces/latency_ring.h"
#include "diagnostics/traces/parity_trace.h"
#include "platform/host_clock.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask_text;

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Guest words by physical address, read the way the dispatch observer reads them.
std::map<uint32_t, uint32_t> g_words;
// Masking with 0x1FFFFFFF drops the segment bits, so 0x80000200 and 0x200 find the same entry. An
// address missing from the map reads as 0, so a test lists only the words it needs. The CPU
// pointer is ignored, which is why the tests can pass nullptr.
uint32_t read_word(CPUState *, uint32_t address) {
    auto it = g_words.find(address & 0x1FFFFFFFu);
    return it == g_words.end() ? 0 : it->second;
}

// These keep their segment bits because the trace compares and reports them that way; only the
// keys of g_words are masked.
constexpr uint32_t kTcb = 0xA000E35Cu, kOtherTcb = 0xA000E400u, kTrigger = 0x80050000u;
// The position in this list is the slot index used by w, wwpc and wwt in an entry. The 0 in the
// middle leaves slot 1 empty, which shows that slot 2 keeps its own index instead of moving up.
constexpr uint32_t kWatch[] = {0x80010000u, 0, 0x80010010u};

class ParityTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current thread is found through two pointers: the word at 0x108 holds 0x80000200,
        // and the word there holds the thread block's address. The block's first word is its
        // state, and the word 136 bytes in is the epc. 0x10000 and 0x10010 back watch slots 0 and
        // 2.
        g_words = {{0x108, 0x80000200u},         {0x200, kTcb}, {(kTcb + 136) & 0x1FFFFFFFu, 0x80011234u},
                   {kTcb & 0x1FFFFFFFu, 0x4000}, {0x10000, 7},  {0x10010, 9}};
        // The trace is shared by the whole process, so records, writers and a freeze left by an
        // earlier test go first. Arming comes last, once the thread, trigger and watch list are in
        // place.
        parity_trace_reset();
        parity_trace_config(kTcb, kTrigger, 136, 0, kWatch, 3);
        parity_trace_arm(1);
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_reset();
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
    }
    // Passes the address both as the pc and as the fifth argument, the one matched against the
    // trigger. The trigger test calls parity_trace_record directly because it needs the two to
    // differ.
    static void dispatch(uint32_t address) {
        parity_trace_record(kParityDispatch, address, 1, 2, address, read_word, nullptr);
    }
    static ParityEntry newest() {
        ParityEntry e{};
        parity_trace_get(&e, 1);
        return e;
    }
};

TEST_F(ParityTraceTest, AWriteCountsWhenItsBytesOverlapTheWatchedWord) {
    // A write of n bytes at a covers a to a + n - 1, and the watched word covers 0x10000 to
    // 0x10003. Four bytes at 0xFFFD end at 0x10000 and touch it; four at 0xFFFC end at 0xFFFF and
    // miss.
    struct Case {
        uint32_t address, size;
        bool counts;
    } cases[] = {
        {0x00010000, 0, true},   // size 0 at the first byte counts as one byte
        {0x0000FFFD, 4, true},   // a word at watch - 3 reaches its first byte
        {0x0000FFFC, 4, false},  // a word just below
        {0x00010003, 1, true},   // its last byte
        {0x00010004, 4, false},  // the word after
        {0x80010002, 2, true},   // a kernel-segment address names the same bytes
        {0xA0010001, 1, true},
    };
    for (const Case &c : cases) {
        // Clears the writer noted by the previous case. Without this, a case that must not count
        // would still show 0x80020000 from the one before it.
        SetUp();
        parity_trace_note_write(c.address, c.size, 0x80020000u);
        // A noted write becomes visible only through a record, which copies the last writer of
        // each slot.
        dispatch(0x80030000u);
        EXPECT_EQ(newest().wwpc[0], c.counts ? 0x80020000u : 0u) << std::hex << c.address << " size " << c.size;
    }
}

TEST_F(ParityTraceTest, RecordsOnlyTheWatchedThreadWithItsWordsAndWriters) {
    // Redirects the current-thread pointer, so the dispatch is seen but not stored. The trace
    // still remembers this thread, and the later wwt check depends on that.
    g_words[0x200] = kOtherTcb;
    dispatch(0x80030000u);
    EXPECT_EQ(0u, parity_trace_total()) << "another thread runs";
    parity_trace_note_write(0x10010, 4, 0x80020004u);  // stored while the other thread ran
    g_words[0x200] = kTcb;
    dispatch(0x80030010u);
    ASSERT_EQ(1u, parity_trace_total());
    const ParityEntry e = newest();
    EXPECT_EQ(e.cur_tcb, kTcb);
    EXPECT_EQ(e.epc, 0x80011234u) << "the word at the block + 136";
    EXPECT_EQ(e.state, 0x4000u);
    EXPECT_EQ(e.w[0], 7u);
    EXPECT_EQ(e.w[1], 0u) << "an empty watch slot";
    EXPECT_EQ(e.w[2], 9u);
    EXPECT_EQ(e.wwpc[2], 0x80020004u);
    EXPECT_EQ(e.wwt[2], kOtherTcb) << "the thread seen at the last record";
    EXPECT_STREQ("dispatch", parity_kind_str(e.kind));
    EXPECT_STREQ("?", parity_kind_str(7));
}

TEST_F(ParityTraceTest, TheTriggerFreezesTheTraceUntilAReset) {
    dispatch(0x80030000u);
    // The kind passed in is a yield, but the fifth argument equals the configured trigger, so the
    // entry is stored as a trigger. The triggering record itself is kept, which makes the total 2.
    parity_trace_record(kParityYield, 0x80030004u, 1, 2, kTrigger, read_word, nullptr);
    EXPECT_TRUE(parity_trace_is_frozen());
    EXPECT_EQ(newest().kind, (uint32_t)kParityTrigger);
    dispatch(0x80030008u);
    parity_trace_note_write(0x10000, 4, 0x80029999u);
    EXPECT_EQ(2u, parity_trace_total()) << "frozen: later records are ignored";
    EXPECT_EQ("{\"id\":4,\"ok\":true,\"armed\":1,\"frozen\":1,\"total\":2}\n\n",
              ask_text(R"({"cmd":"parity_ctl","id":4,"arm":1})"))
        << "arming does not unfreeze";
    // With count 1 the dump starts at the newest entry. Sequence numbers begin at 0, so the second
    // record has seq 1.
    const std::string dump = ask_text(R"({"cmd":"parity_dump","count":1})");
    EXPECT_TRUE(has(dump, "\"total\":2,\"armed\":1,\"frozen\":1,\"count\":1,\"entries\":[{\"seq\":1,")) << dump;
    EXPECT_TRUE(has(dump, "\"reps\":1,\"kind\":\"trigger\",\"cur_tcb\":\"0xA000E35C\",\"pc\":\"0x80030004\""));
    // Only three slots were configured, yet the arrays are printed at full width, with zeros in
    // the empty and unconfigured places.
    EXPECT_TRUE(has(dump, "\"w\":[\"0x00000007\",\"0x00000000\",\"0x00000009\",\"0x00000000\","));
    EXPECT_TRUE(has(dump, "\"wwcy\":[0,0,0,0,0,0],\"wwf\":[0,0,0,0,0,0],\"wwt\":["));
    EXPECT_TRUE(has(dump, "}],\"emitted\":1}\n\n")) << dump;
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n",
              ask_text(R"({"cmd":"parity_ctl","reset":1,"arm":0})"));
}

TEST_F(ParityTraceTest, TransitionsCollapseRepeatedDispatches) {
    // The pc differs in each of these records, but a pc change alone does not end a run. The three
    // collapse into one entry that carries the last pc, 0x80030008.
    for (uint32_t pc : {0x80030000u, 0x80030004u, 0x80030008u}) dispatch(pc);
    // Slot 0 goes from 7 to 8, which starts a new run. The next two dispatches share the new
    // value, so they form the second run, with reps 2.
    g_words[0x10000] = 8;  // a watched value changes
    dispatch(0x8003000Cu);
    dispatch(0x80030010u);
    const std::string all = ask_text(R"({"cmd":"parity_dump"})");
    EXPECT_TRUE(has(all, "\"emitted\":5}")) << all;
    const std::string runs = ask_text(R"({"cmd":"parity_dump","transitions":1})");
    EXPECT_TRUE(has(runs, "\"reps\":3,\"kind\":\"dispatch\",\"cur_tcb\":\"0xA000E35C\",\"pc\":\"0x80030008\"")) << runs;
    EXPECT_TRUE(has(runs, "\"reps\":2,\"kind\":\"dispatch\",\"cur_tcb\":\"0xA000E35C\",\"pc\":\"0x80030010\""));
    EXPECT_TRUE(has(runs, "\"emitted\":2}"));
}

// A host clock the test moves by hand: one tick per microsecond.
uint64_t g_now;
// The callbacks return the current tick, the tick rate of 1,000,000 and, for the third, nothing.
// Time therefore moves only when a test changes g_now.
const HostClock kClock{[](void *) { return g_now; }, [](void *) { return uint64_t(1000000); }, [](void *, uint32_t) {},
                       nullptr};

class LatencyRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_clock_set(&kClock);
        latency_ring_reset();
        g_now = 1000;
    }
    void TearDown() override {
        host_clock_set(nullptr);
        latency_ring_reset();
    }
    // Frames whose periods are 1, 2, .. n ms apart, each with all three marks.
    static void frames_with_rising_periods(int n) {
        // Frame i begins i ms after the one before it, and i = 0 adds nothing, so n + 1 frames
        // give n periods. The marks fall 100, 300 and 350 us after the begin.
        for (int i = 0; i <= n; i++) {
            g_now += (uint64_t)i * 1000;
            latency_ring_frame_begin();
            g_now += 100;
            latency_ring_mark(1);
            g_now += 200;
            latency_ring_mark(2);
            g_now += 50;
            latency_ring_mark(3);
            // Takes back the 100 + 200 + 50 us spent on the marks, so the next step is measured
            // from this frame's begin and the period is exact.
            g_now -= 350;
        }
    }
};

TEST_F(LatencyRingTest, ASingleFrameZeroHasNoPeriod) {
    // The name is cut to 15 characters in the answer.
    latency_ring_set_backend("a-very-long-backend-name");
    latency_ring_set_present_mode(0);
    latency_ring_mark(1);  // no frame yet: ignored
    latency_ring_frame_begin();
    g_now += 40;
    latency_ring_mark(2);
    latency_ring_mark(4);  // not a mark
    // The ignored marks leave no trace: paced and swap_end stay at -1.0, the value for a mark that
    // was not made. A statistic without samples prints zeros and n 0, while input_to_swap has the
    // single 40 us sample.
    EXPECT_EQ(
        "{\"id\":0,\"ok\":true,\"summary\":{\"backend\":\"a-very-long-bac\",\"present_mode\":0,\"frames\":1,"
        "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
        "\"input_to_swap\":{\"mean_us\":40.0,\"min_us\":40.0,\"max_us\":40.0,\"p50_us\":40.0,\"p95_us\":40.0,\"n\":1},"
        "\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0},"
        "\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}},"
        "\"frames\":[{\"f\":0,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":40.0,\"swap_end\":-1.0}]}\n",
        ask_text(R"({"cmd":"latency","raw":1})"));
}

TEST_F(LatencyRingTest, PercentilesPickTheFlooredIndex) {
    // The periods are 1 to n ms, so their mean is (n + 1) / 2 ms. A percentile is the sorted value
    // at index floor(n * p), counted from 0: for n = 100, p95 is index 95, which holds 96 ms.
    struct Case {
        int periods;
        const char *period_stat;
    } cases[] = {
        // p50 at index 10, p95 at index 19: the largest of 20
        {20,
         "\"frame_period\":{\"mean_us\":10500.0,\"min_us\":1000.0,\"max_us\":20000.0,\"p50_us\":11000.0,"
         "\"p95_us\":20000.0,\"n\":20}"},
        // p95 of 100 is the 96th smallest
        {100,
         "\"frame_period\":{\"mean_us\":50500.0,\"min_us\":1000.0,\"max_us\":100000.0,\"p50_us\":51000.0,"
         "\"p95_us\":96000.0,\"n\":100}"},
    };
    for (const Case &c : cases) {
        // Empties the ring, so frames count from 0 again. The checks after the loop rely on this:
        // they see only the frames 0 to 100 of the last case.
        SetUp();
        frames_with_rising_periods(c.periods);
        const std::string answer = ask_text(R"({"cmd":"latency"})");
        EXPECT_TRUE(has(answer, c.period_stat)) << answer;
        EXPECT_TRUE(has(answer, "\"input_to_paced\":{\"mean_us\":100.0,")) << answer;
        EXPECT_TRUE(has(answer, "\"swap_block\":{\"mean_us\":50.0,")) << answer;
        EXPECT_FALSE(has(answer, "\"frames\":[")) << "raw 0: no frame list";
    }
    // A window of 5 frames: four periods inside, one from the frame before it.
    EXPECT_TRUE(has(ask_text(R"({"cmd":"latency","window":5})"), "\"p95_us\":100000.0,\"n\":5}")) << "";
    // Times in the list are relative to the input of the first listed frame. Frame 99 therefore
    // starts at 0.0 and frame 100, whose period is 100 ms, at 100000.0.
    const std::string listed = ask_text(R"({"cmd":"latency","raw":1,"count":2})");
    EXPECT_TRUE(has(listed,
                    "\"frames\":[{\"f\":99,\"input\":0.0,\"paced\":100.0,\"swap_begin\":300.0,"
                    "\"swap_end\":350.0},{\"f\":100,\"input\":100000.0,"))
        << listed;
}

TEST_F(LatencyRingTest, OnlyTheHeldFramesCount) {
    // Begins kLatencyRingSize + 11 frames, and the call below adds one more. With a ring of 4,096
    // that makes 4,108, the count of frames begun rather than held.
    frames_with_rising_periods(kLatencyRingSize + 10);
    latency_ring_frame_begin();
    latency_ring_restamp_input();
    // A window larger than the ring is cut to the frames still held.
    const std::string answer = ask_text(R"({"cmd":"latency","window":100000})");
    EXPECT_TRUE(has(answer, "\"frames\":4108,")) << answer;
    EXPECT_TRUE(has(answer, "\"n\":4095}")) << "4,096 frames held, the oldest without its predecessor";
}

}  // namespace
