// The thread, restore, saved-register and probe traces over synthetic ring
// contents (windows, clamps, filters, wrap-around), the execution core's
// context rings and the unknown-dispatch log.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/commands/debug_thread_rings.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// Every expected number below follows from these sizes: the thread ring holds 4096 entries, the
// restore and saved-register rings 64 each and the probe ring 16. Appending 5000 thread entries,
// for example, leaves 5000 - 4096 = 904 as the oldest sequence number.
constexpr ThreadRingCapacities kSmall{4096, 64, 64, 16};

// Each test appends entries straight to the stores, then reads them back as JSON answers through
// ask(). The rings are set up afresh before each test, so the first append gets sequence number 0
// and sequence numbers can be predicted from the append order.
class DebugThreadsTest : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        debug_thread_rings_init(kSmall);
    }
    // Default capacities leave the rings uninitialised; the probe test relies on the same call to
    // provoke the "not initialized" error.
    void TearDown() override { debug_thread_rings_init(ThreadRingCapacities{}); }
    // Into an empty ring, entry i gets both sequence number i and frame i, so a frame filter
    // selects the same numbers as a sequence filter. With tcb_every at 0 the test short-circuits,
    // which also avoids a modulo by zero.
    static void threads(int n, uint32_t tcb_every = 0) {
        for (int i = 0; i < n; i++) {
            ThreadTraceEntry e{};
            e.kind = 8;
            e.current_tcb = tcb_every && i % tcb_every == 0 ? 0x1234 : 0x100;
            e.target_tcb = 0x200;
            e.frame = (uint32_t)i;
            debug_trace_store_append(s_thread_trace, e);
        }
    }
    // The kind cycles through 0 to 5 and byte_seq equals the append index, so a test can work out
    // the name and position of an entry from its sequence number.
    static void restores(int n) {
        for (int i = 0; i < n; i++) {
            RestoreTraceEntry e{};
            e.kind = (uint32_t)(i % 6);
            e.byte_seq = (uint32_t)i;
            debug_trace_store_append(s_restore_trace, e);
        }
    }
    // Only s0 can be set here; s1 keeps the zero from the initialiser. An entry with the default
    // s0 therefore meets the zero condition of sreg_trace_find, and its function address decides
    // the rest.
    static void sreg(uint32_t func, uint32_t frame, uint32_t s0 = 0, uint32_t tcb = 0x300) {
        SregTraceEntry e{};
        e.func = func;
        e.frame = frame;
        e.s0 = s0;
        e.tcb = tcb;
        debug_trace_store_append(s_sreg_trace, e);
    }
};

TEST_F(DebugThreadsTest, ThreadTraceWindowsAndFilters) {
    // An empty ring is a normal answer with an empty list, not an error. The key comparison also
    // fixes the order in which the members are written.
    const Json empty = ask(R"({"cmd":"thread_trace"})");
    EXPECT_EQ(psx_test::keys(empty),
              (std::vector<std::string>{"id", "ok", "total", "available", "entries", "emitted", "oldest_seq"}));
    EXPECT_EQ(empty["total"], 0);
    EXPECT_TRUE(empty["entries"].empty());
    EXPECT_EQ(empty["emitted"], 0);

    threads(5000, 1000);  // wraps the 4,096-slot ring; current_tcb 0x1234 at 0, 1000, ... 4000
    // Each row gives the number of entries listed and the sequence number of the first. Rows that
    // list nothing carry -1, which is never compared.
    struct Case {
        const char *request;
        int emitted;
        long long first_seq;
    } cases[] = {
        {R"({"cmd":"thread_trace"})", 200, 4800},
        {R"({"cmd":"thread_trace","count":5000})", 2048, 5000 - 2048},
        {R"({"cmd":"thread_trace","count":3,"seq_lo":"4998"})", 2, 4998},
        {R"({"cmd":"thread_trace","seq_lo":"9000"})", 0, -1},
        {R"({"cmd":"thread_trace","seq_lo":"10"})", 200, 904},  // raised to the oldest held
        {R"({"cmd":"thread_trace","tcb":"0x1234"})", 4, 1000},  // from the oldest: 0 has aged out
        {R"({"cmd":"thread_trace","target_tcb":"0x1234"})", 0, -1},
        {R"({"cmd":"thread_trace","tcb":"0x1234","newest":1})", 4, 4000},
        {R"({"cmd":"thread_trace","count":2,"newest":1})", 2, 4999},
        {R"({"cmd":"thread_trace","frame_lo":"2000","frame_hi":"2002"})", 3, 2000},
        {R"({"cmd":"thread_trace","kind":"9"})", 0, -1},
    };
    // The total, the number held and the oldest sequence number describe the ring itself, so they
    // must stay the same whatever the filters of a request select.
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_EQ(a["total"], 5000) << c.request;
        EXPECT_EQ(a["available"], 4096) << c.request;
        EXPECT_EQ(a["oldest_seq"], 904) << c.request;
        EXPECT_EQ(a["emitted"], c.emitted) << c.request;
        // This has to be an ASSERT, because the next check indexes the first entry.
        ASSERT_EQ(a["entries"].size(), (std::size_t)c.emitted) << c.request;
        if (c.emitted) {
            EXPECT_EQ(a["entries"][0]["seq"], c.first_seq) << c.request;
        }
    }
    EXPECT_EQ(ask(R"({"cmd":"thread_trace","count":1})")["entries"][0]["name"], "switch_to");
    EXPECT_EQ(ask(R"({"cmd":"thread_trace_clear","id":4})"), Json::parse(R"({"id":4,"ok":true})"));
    EXPECT_EQ(ask(R"({"cmd":"thread_trace"})")["total"], 0);
}

TEST_F(DebugThreadsTest, RestoreTraceAndWindow) {
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window"})")["error"], "missing byte_seq");
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window","byte_seq":-2})")["error"], "missing byte_seq");
    restores(40);
    // The window is inclusive at both ends and clipped at zero: 5 - 8 would be -3, so it runs from
    // 0 to 5 + 16 = 21.
    Json a = ask(R"({"cmd":"restore_trace_window","byte_seq":5,"before":8,"after":16})");
    ASSERT_EQ(a["emitted"], 22) << "byte_seq 0 to 21";
    EXPECT_EQ(a["entries"][0]["byte_seq"], 0);
    EXPECT_EQ(a["entries"][21]["byte_seq"], 21);
    // Negative widths act as zero, so only the entry with byte_seq 30 itself is left.
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window","byte_seq":30,"before":-4,"after":-1})")["emitted"], 1);
    // Without other filters, count selects the newest entries but lists them oldest first: 37, 38
    // and 39 of the 40.
    a = ask(R"({"cmd":"restore_trace","count":3})");
    ASSERT_EQ(a["entries"].size(), 3u);
    EXPECT_EQ(a["entries"][0]["seq"], 37);
    EXPECT_EQ(a["entries"][0]["name"], "restore_escape");  // kind 37 % 6 = 1
    EXPECT_EQ(a["entries"][1]["name"], "rfe_escape");
    // An oversized count is harmless here: the 40 entries fit in the 64 slots, so all of them come
    // back.
    EXPECT_EQ(ask(R"({"cmd":"restore_trace","count":99999})")["entries"].size(), 40u);
    ask(R"({"cmd":"restore_trace_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"restore_trace"})")["available"], 0);
}

TEST_F(DebugThreadsTest, SavedRegisterDumpAndFind) {
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_find"})"),
              Json::parse(R"({"id":0,"ok":true,"found":false,"total":0,"entries":[]})"));
    // These five entries get sequence numbers 0 to 4, which the checks below refer to. Numbers 3
    // and 4 share a function address and differ in s0.
    sreg(0x80010000, 1, 5);
    sreg(0x80020000, 2, 0);
    sreg(0x8001FFFC, 3, 0, 0x400);
    sreg(0x800171D4, 4, 7);
    sreg(0x800171D4, 5, 0);
    // The function range is half open, so the entry at 0x80020000 drops out and sequence numbers
    // 0, 2, 3 and 4 remain. That makes 0x8001FFFC the second one listed.
    Json a = ask(R"({"cmd":"sreg_trace_dump","func_lo":"0x80010000","func_hi":"0x80020000"})");
    ASSERT_EQ(a["emitted"], 4) << "all but func_hi itself";
    EXPECT_EQ(a["entries"][1]["func"], "0x8001FFFC");
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_dump","tcb":"400"})")["emitted"], 1) << "tcb is hexadecimal";
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_dump","count":2,"newest":1})")["entries"][0]["seq"], 4);

    // Setting yield_only and zero to 0 switches off the two conditions that apply by default.
    // Frame 2 then matches at sequence number 1, and a window of 1 adds a neighbour on each side,
    // giving three entries.
    a = ask(R"({"cmd":"sreg_trace_find","yield_only":0,"zero":0,"frame_lo":"2","window":1})");
    EXPECT_EQ(a["found"], true);
    EXPECT_EQ(a["match_seq"], 1) << "the first valid entry in the frame range";
    EXPECT_EQ(a["entries"].size(), 3u);
    // With the default conditions, sequence number 3 is passed over because its s0 is 7, and
    // number 4 matches.
    a = ask(R"({"cmd":"sreg_trace_find"})");
    EXPECT_EQ(a["match_seq"], 4) << "a yield function with s0 and s1 zero";
    EXPECT_EQ(a["match_frame"], 5);
    a = ask(R"({"cmd":"sreg_trace_find","tcb":"999"})");
    EXPECT_EQ(a["found"], false);
    EXPECT_TRUE(a["entries"].empty());

    // Five entries plus 100 make 105, of which the ring keeps the last 64, so the oldest is 105 -
    // 64 = 41.
    for (int i = 0; i < 100; i++) sreg(0x80030000, 10 + i);  // wraps the 64-slot ring
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})"),
              Json::parse(R"({"id":0,"ok":true,"total":105,"available":64,"capacity":64})"));
    a = ask(R"({"cmd":"sreg_trace_dump","count":5000,"seq_lo":"0"})");
    EXPECT_EQ(a["oldest_seq"], 41);
    EXPECT_EQ(a["emitted"], 64);
    EXPECT_EQ(a["entries"][0]["seq"], 41);
    ask(R"({"cmd":"sreg_trace_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})")["total"], 0);
}

TEST_F(DebugThreadsTest, ProbeTraceIsOneDocumentOverLines) {
    // Twenty entries in 16 slots leave pc values 4 to 19, so the last one listed is 19, or 0x13.
    for (int i = 0; i < 20; i++) debug_trace_store_append(s_probe_trace, ProbeTraceEntry{0, (uint32_t)i});
    // The raw text is needed to count line breaks, since parsing discards them.
    const std::string raw = debug_server_run_request(R"({"cmd":"probe_trace","count":3})");
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 6) << "a line each, and an empty one after ]}: " << raw;
    const Json a = ask(R"({"cmd":"probe_trace","count":3})");
    EXPECT_EQ(a["available"], 16);
    ASSERT_EQ(a["entries"].size(), 3u);
    EXPECT_EQ(a["entries"][2]["pc"], "0x00000013");
    ask(R"({"cmd":"probe_clear"})");
    EXPECT_TRUE(ask(R"({"cmd":"probe_trace"})")["entries"].empty());
    debug_thread_rings_init(ThreadRingCapacities{});
    EXPECT_EQ(ask(R"({"cmd":"probe_trace"})")["error"], "not initialized");
}

TEST_F(DebugThreadsTest, ExecutionCoreRings) {
    g_irqctx_seq = 0;
    // The frames run from 95 to 104, so frame and sequence number differ by 95 and cannot be
    // confused in the checks.
    for (uint32_t i = 0; i < 10; i++) g_irqctx_ring[i] = IrqCtxRecord{i, 0, 95 + i};
    g_irqctx_seq = 10;
    Json a = ask(R"({"cmd":"irqctx_ring","count":0})");
    ASSERT_EQ(a["emitted"], 1) << "count 0 lists one";
    EXPECT_EQ(a["entries"][0]["seq"], 9);
    a = ask(R"({"cmd":"irqctx_ring","count":4,"frame_lo":100})");
    EXPECT_EQ(a["emitted"], 4) << "the last four (frames 101 to 104) all pass";
    // Both frame bounds are inclusive, so frames 100 and 101 pass.
    a = ask(R"({"cmd":"irqctx_ring","count":8,"frame_lo":100,"frame_hi":101})");
    EXPECT_EQ(a["emitted"], 2);

    // Raising the counter alone makes the ring look full; the contents do not matter because only
    // the list length is checked. The count is limited to 1 at the bottom and 512 at the top.
    g_spdom_seq = 600;
    EXPECT_EQ(ask(R"({"cmd":"sp_ring","count":9999})")["entries"].size(), 512u);
    EXPECT_EQ(ask(R"({"cmd":"sp_ring","count":-3})")["entries"].size(), 1u);
    g_d44_seq = 40;
    EXPECT_EQ(ask(R"({"cmd":"d44_ring"})")["entries"].size(), 32u);
    g_thread_ctx_ring_seq = 3;
    g_thread_ctx_ring[2].kind = 1;
    a = ask(R"({"cmd":"thread_ctx_ring"})");
    ASSERT_EQ(a["entries"].size(), 3u);
    EXPECT_EQ(a["entries"][2]["op"], "restore");
    // Unlike irqctx_ring, this command takes a count of 0 literally and lists nothing.
    EXPECT_TRUE(ask(R"({"cmd":"thread_ctx_ring","count":0})")["entries"].empty());
    // These are globals, so the test puts them back itself; a leftover counter would make a later
    // reader list records it never wrote.
    g_thread_ctx_ring[2].kind = 0;
    fntrace_reset();
    g_irqctx_seq = 0;
    g_d44_seq = 0;
    g_thread_ctx_ring_seq = 0;
}

TEST_F(DebugThreadsTest, UnknownDispatchLogKeepsTheStoredCounts) {
    crash_trace_unknown_reset();
    for (int i = 0; i < 3; i++) psx_unknown_dispatch_record(0x80100000, 0x00100000, 0, 0, 0);
    psx_unknown_dispatch_record(0x80200000, 0x00200000, 0, 0, 0);
    // A tail longer than the log is cut to the four calls recorded, repeats included, whereas the
    // summary below merges them into two addresses.
    Json a = ask(R"({"cmd":"unknown_dispatch_log","tail":10})");
    EXPECT_EQ(a["tail"], 4);
    EXPECT_EQ(a["entries"].size(), 4u);
    // Asking twice shows that building the summary does not alter the table it reads: a count
    // changed by the first answer would show up in the second.
    for (int round = 0; round < 2; round++) {
        a = ask(R"({"cmd":"unknown_dispatch_log"})");
        EXPECT_EQ(a["unique"], 2);
        ASSERT_EQ(a["summary"].size(), 2u);
        EXPECT_EQ(a["summary"][0], Json::parse(R"({"phys":"0x00100000","count":3})")) << round;
    }
    EXPECT_EQ(crash_trace_unknown_hits(0x00100000, nullptr), 3u) << "the stored table is unchanged";
    crash_trace_unknown_reset();
}

}  // namespace
