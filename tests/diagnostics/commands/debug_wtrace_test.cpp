// The write-trace, watch, I/O-trace, cycle-watch, PC-probe and xprobe
// commands over stores of small capacities, filled as a recording hook would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/commands/debug_trace_ranges.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_xprobe.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;
using psx_test::keys;

// Eight slots per store let eleven appends show wrapping: the rings then hold sequence numbers 3
// to 10, while the boot store keeps 0 to 7.
constexpr DebugTraceCapacities kSmallTrace{8, 8, 8, 8, 8, 8};

// Reduces an answer to its sequence numbers in listed order, so one comparison checks both which
// entries were selected and the direction of the list.
std::vector<uint64_t> seqs(const Json &answer) {
    std::vector<uint64_t> out;
    for (const Json &e : answer["entries"]) out.push_back(e["seq"].get<uint64_t>());
    return out;
}

// Each test starts with empty eight-slot stores, the default ranges and no armed probe or watch.
// Tests fill the stores directly or through commands, then check the JSON answers, so the
// recording hooks need not run.
class DebugWtraceTest : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        debug_trace_stores_init(kSmallTrace);
        debug_trace_ranges_install_defaults();
        pc_probe_clear();
        // Clearing keeps the hit limit, as the cycle-watch test shows, so arming comes first to
        // set the limit to 16 and the clear then removes the anchor.
        cyc_watch_arm(0, 0, 16);
        cyc_watch_clear();
        g_capture_freeze_frame = 0;
        debug_hooks_reset();
    }
    // Default capacities return the stores to their state before the server starts, where the
    // dumps answer with an error.
    void TearDown() override {
        debug_trace_stores_init(DebugTraceCapacities{});
        dirty_ram_xprobe_reset();
    }
    // Writes of addresses base + 4 n, frames n, for n below `count`.
    static void fill(int count, uint32_t base = 0x1000) {
        // One pass feeds every store, so from an empty state entry n has sequence number n and
        // frame n in each of them, and the same expectations fit all the dumps.
        for (int n = 0; n < count; n++) {
            const uint32_t a = base + 4 * (uint32_t)n, f = (uint32_t)n;
            WtraceEntry w{};
            // The channel is set to -1 explicitly, because the zero from the initialiser would
            // itself be a channel number.
            w.addr = a, w.new_ = (uint32_t)n, w.frame = f, w.dma_ch = -1;
            // The same entry goes to the ring and to the boot store, which lets the tests compare
            // what each keeps once it is full.
            debug_wtrace_append(w);
            debug_wtrace_boot_append(w);
            debug_wtrace_all_append(WtraceAllEntry{0, a, (uint32_t)n, 0, 0, f, 4});
            WtraceTransEntry t{};
            t.addr = a, t.frame = f;
            debug_wtrace_trans_append(t);
            CallFocusEntry c{};
            // Even entries get function 0x80020000 and odd ones 0x80020010, so a function filter
            // picks every second sequence number. The I/O addresses below alternate in the same
            // way.
            c.func = 0x80020000u + 0x10 * (uint32_t)(n % 2), c.frame = f;
            debug_call_focus_append(c);
            MmioEntry m{};
            m.addr = 0x1F801800u + (uint32_t)(n % 2), m.frame = f;
            debug_mmio_append(s_mmio_trace, m);
            debug_mmio_append(s_mmio_rtrace, m);
        }
    }
};

// The order matters: the test of uninitialised stores pairs each name with the error message at
// the same index.
const char *const kDumps[] = {"wtrace_dump",     "wtrace_all_dump", "wtrace_trans_dump", "wtrace_boot_dump",
                              "call_focus_dump", "rtrace_dump",     "mmio_dump"};

TEST_F(DebugWtraceTest, EveryDumpOfAnEmptyStoreIsAnEmptyList) {
    for (const char *cmd : kDumps) {
        // The id of 3 checks that the request's own id comes back, not a constant.
        const Json a = ask(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}");
        EXPECT_EQ(a["id"], 3) << cmd;
        EXPECT_TRUE(a["entries"].empty()) << cmd;
        EXPECT_EQ(a["emitted"], 0) << cmd;
        EXPECT_EQ(keys(a).back(), "emitted") << cmd;
    }
    debug_trace_stores_init(DebugTraceCapacities{});  // the server never started
    const char *const errors[] = {"trace not initialized",        "wtrace_all not initialized",
                                  "wtrace_trans not initialized", "boot trace not initialized",
                                  "call_focus not initialized",   "rtrace not initialized",
                                  "mmio trace not initialized"};
    // With no stores at all, each dump must refuse with its own message, where an empty store
    // gives an empty list.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + kDumps[i] + "\"}")["error"], errors[i]) << kDumps[i];
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_summary"})")["error"], "boot trace not initialized");
}

TEST_F(DebugWtraceTest, RingsWrapAndDumpOldestOrNewestFirst) {
    fill(11);  // eight held: 3 .. 10
    // The boot dump is left out because it keeps the first entries instead of the last, and is
    // checked separately below.
    for (const char *cmd :
         {"wtrace_dump", "wtrace_all_dump", "wtrace_trans_dump", "call_focus_dump", "rtrace_dump", "mmio_dump"}) {
        const std::string c = std::string("{\"cmd\":\"") + cmd + "\"";
        const Json all = ask(c + "}");
        EXPECT_EQ(all["total"], 11) << cmd;
        EXPECT_EQ(all["available"], 8) << cmd;
        EXPECT_EQ(seqs(all), (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10})) << cmd;
        // With newest set, the list runs backwards from the latest entry, so two entries come as
        // 10 and 9.
        EXPECT_EQ(seqs(ask(c + ",\"newest\":1,\"count\":2}")), (std::vector<uint64_t>{10, 9})) << cmd;
        EXPECT_EQ(ask(c + ",\"count\":0}")["emitted"], 1) << cmd << ": count 0 clamps to 1";
    }
    // The boot store stops storing once it is full but goes on counting, so total reaches 11 while
    // stored stays at 8.
    const Json boot = ask(R"({"cmd":"wtrace_boot_dump"})");
    EXPECT_EQ(boot["total"], 11);
    EXPECT_EQ(boot["stored"], 8);
    EXPECT_EQ(seqs(boot), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "filled from the front, kept";
    const Json stats = ask(R"({"cmd":"wtrace_boot_stats"})");
    EXPECT_EQ(keys(stats),
              (std::vector<std::string>{"id", "ok", "total", "stored", "capacity", "newest_seq", "ranges", "full"}));
    EXPECT_EQ(stats["full"], true);
    EXPECT_EQ(stats["ranges"], 12);
    const Json w = ask(R"({"cmd":"wtrace_stats"})");
    EXPECT_EQ(keys(w),
              (std::vector<std::string>{"id", "ok", "total", "capacity", "oldest_seq", "newest_seq", "ranges"}));
    // The reported capacity is a fixed figure and does not follow the eight slots the fixture set
    // up, so it cannot be used to tell how many entries are held.
    EXPECT_EQ(w["capacity"], 262144);
    EXPECT_EQ(w["newest_seq"], 10);
    EXPECT_EQ(w["ranges"], 32);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_trans_stats"})")["ranges"], 10);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_all_stats"})")["capacity"], 4194304);
    // Every reset answers with the same bare success, including wtrace_clear, which runs on a
    // store that wtrace_reset has just emptied.
    for (const char *reset : {"wtrace_reset", "wtrace_clear", "wtrace_all_reset", "wtrace_trans_reset",
                              "wtrace_boot_reset", "call_focus_reset", "rtrace_clear", "mmio_clear"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + reset + "\"}"), Json::parse(R"({"id":0,"ok":true})")) << reset;
    for (const char *cmd : kDumps) EXPECT_TRUE(ask(std::string("{\"cmd\":\"") + cmd + "\"}")["entries"].empty()) << cmd;
    // On an empty store newest_seq reads 0, the same as with one entry, so total is needed to tell
    // the two apart.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["newest_seq"], 0);
}

TEST_F(DebugWtraceTest, EntriesKeepTheirKeyOrderAndFormats) {
    fill(1);
    // The exact key order is part of the format these tests hold fixed; for the longer entries
    // below only the number of keys is compared.
    const Json w = ask(R"({"cmd":"wtrace_dump"})")["entries"][0];
    EXPECT_EQ(keys(w), (std::vector<std::string>{"seq", "addr", "old", "new", "ra", "func",  "pc", "cpu_pc", "sp",
                                                 "v0",  "v1",   "a0",  "a1",  "a2", "a3",    "t0", "t1",     "s0",
                                                 "s1",  "s2",   "s3",  "s4",  "s5", "frame", "w",  "dma_ch"}));
    EXPECT_EQ(w["addr"], "0x00001000");
    EXPECT_EQ(w["dma_ch"], -1);
    EXPECT_EQ(keys(ask(R"({"cmd":"wtrace_all_dump"})")["entries"][0]),
              (std::vector<std::string>{"seq", "addr", "new", "pc", "ra", "frame", "w"}));
    EXPECT_EQ(keys(ask(R"({"cmd":"wtrace_boot_dump"})")["entries"][0]).size(), 19u);
    EXPECT_EQ(keys(ask(R"({"cmd":"wtrace_trans_dump"})")["entries"][0]).size(), 16u);
    const Json c = ask(R"({"cmd":"call_focus_dump"})");
    EXPECT_EQ(keys(c), (std::vector<std::string>{"id", "ok", "total", "available", "oldest", "seq_lo", "seq_hi",
                                                 "entries", "emitted"}));
    EXPECT_EQ(keys(c["entries"][0]).size(), 51u);
    EXPECT_EQ(c["entries"][0]["obje9"], 0) << "bytes print as numbers";
    EXPECT_EQ(keys(ask(R"({"cmd":"mmio_dump"})")["entries"][0]).back(), "w");
}

TEST_F(DebugWtraceTest, DumpFilters) {
    // Six entries cover addresses 0x1000 to 0x1014 in steps of 4, with frames and sequence numbers
    // 0 to 5.
    fill(6);
    // Upper bounds differ by kind. Address, function and sequence bounds are exclusive, so 0x1004
    // to 0x100C selects entries 1 and 2, while frame bounds are inclusive, so frames 2 to 3 select
    // both.
    struct Case {
        const char *request;
        std::vector<uint64_t> seqs;
    } cases[] = {
        {R"({"cmd":"wtrace_dump","addr_lo":"0x80001004","addr_hi":"100C"})", {1, 2}},  // masked when given
        {R"({"cmd":"wtrace_dump","frame_lo":2,"frame_hi":3})", {2, 3}},
        {R"({"cmd":"wtrace_all_dump","addr_lo":"1010"})", {4, 5}},
        {R"({"cmd":"wtrace_trans_dump","seq_lo":"4"})", {4, 5}},
        {R"({"cmd":"wtrace_trans_dump","seq_lo":"4","newest":1,"count":2})", {5, 4}},
        {R"({"cmd":"wtrace_boot_dump","addr_hi":"1008"})", {0, 1}},
        {R"({"cmd":"call_focus_dump","seq_lo":"1","seq_hi":"0x4"})", {1, 2, 3}},
        {R"({"cmd":"call_focus_dump","func":"80020010"})", {1, 3, 5}},
        {R"({"cmd":"call_focus_dump","func_lo":"80020000","func_hi":"80020010","frame_lo":"2"})", {2, 4}},
        {R"({"cmd":"mmio_dump","addr":"1F801801","frame_hi":3})", {1, 3}},
        {R"({"cmd":"rtrace_dump","addr":"9F801800"})", {}},  // not masked
    };
    for (const Case &c : cases) EXPECT_EQ(seqs(ask(c.request)), c.seqs) << c.request;
    // A seq_hi beyond the end is cut to the total of 6, which is one past the last sequence number
    // because the bound is exclusive.
    const Json focus = ask(R"({"cmd":"call_focus_dump","seq_lo":"0","seq_hi":"99"})");
    EXPECT_EQ(focus["seq_hi"], 6) << "limited to the total";
}

TEST_F(DebugWtraceTest, BootSummaryPerAddress) {
    // The repeated 0xFF makes writes and transitions differ: five writes give four transitions,
    // since a value equal to the one before it adds none. The leading zero counts as the first
    // transition.
    const uint32_t values[] = {0, 0xFF, 0xFF, 0x10, 0xFFFF};
    uint32_t n = 0;
    for (uint32_t v : values) {
        WtraceEntry e{};
        // The pc advances by 4 with each write, so the first nonzero value, the second write, is
        // recorded at 0x80010004.
        e.addr = 0x2000, e.new_ = v, e.pc = 0x80010000u + 4 * n++;
        debug_wtrace_boot_append(e);
    }
    WtraceEntry other{};
    // The new value stays zero here, which produces an address without any nonzero write.
    other.addr = 0x3000;
    debug_wtrace_boot_append(other);
    const Json all = ask(R"({"cmd":"wtrace_boot_summary"})");
    EXPECT_EQ(all["distinct"], 2);
    EXPECT_EQ(all["overflow"], false);
    const Json r = all["entries"][0];
    EXPECT_EQ(r["writes"], 5);
    EXPECT_EQ(r["transitions"], Json::parse(R"(["0x00000000","0x000000FF","0x00000010","0x0000FFFF"])"));
    EXPECT_EQ(r["transition_count"], 4);
    EXPECT_EQ(r["nonzero_writes"], 4);
    EXPECT_EQ(r["first_nonzero_pc"], "0x80010004");
    EXPECT_EQ(r["or_new"], "0x0000FFFF");
    EXPECT_EQ(r["min_new"], "0x00000000");
    EXPECT_EQ(r["has_ff"], true);
    EXPECT_EQ(r["has_ffff"], true);
    EXPECT_EQ(keys(r).back(), "transition_count");
    EXPECT_FALSE(all["entries"][1].contains("first_nonzero_seq")) << "no nonzero write";
    // With room for one address, the second is dropped and the overflow flag reports that the list
    // is incomplete.
    const Json one = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
    EXPECT_EQ(one["distinct"], 1);
    EXPECT_EQ(one["overflow"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_summary","addr_lo":"3000"})")["distinct"], 1);
}

TEST_F(DebugWtraceTest, TheRangeTable) {
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["count"], 32) << "the defaults after start";
    // The 32 defaults occupy slots 0 to 31, so the new range lands in 32. Both bounds are stored
    // as physical addresses.
    const Json added = ask(R"({"cmd":"wtrace_add","lo":"80100000","hi":"0x80100010"})");
    EXPECT_EQ(added, Json::parse(R"({"id":0,"ok":true,"slot":32,"lo":"0x00100000","hi":"0x00100010"})"));
    // A range whose two ends are equal is empty; setting it clears the whole table, defaults
    // included, as the next answer shows.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_range","lo":"10","hi":"10"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})"), Json::parse(R"({"id":0,"ok":true,"count":0,"ranges":[]})"));
    for (const char *lo : {"100", "200", "300"})
        ask(std::string("{\"cmd\":\"wtrace_arm\",\"lo\":\"") + lo + "\",\"hi\":\"400\"}");
    // Deleting a slot moves the later ranges down, so 0x200 and 0x300 end up in slots 0 and 1. A
    // slot number noted before a deletion may therefore name another range afterwards.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":0})")["ok"], true);
    const Json after = ask(R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(after["ranges"], Json::parse(R"([{"slot":0,"lo":"0x00000200","hi":"0x00000400"},
                                               {"slot":1,"lo":"0x00000300","hi":"0x00000400"}])"));
    // Each row is refused without changing the tables. Slot 2 is invalid because only two ranges
    // are left after the deletion above.
    struct Refusal {
        const char *request, *error;
    } refusals[] = {
        {R"({"cmd":"wtrace_disarm","slot":2})", "invalid slot"},
        {R"({"cmd":"wtrace_disarm"})", "invalid slot"},
        {R"({"cmd":"wtrace_add","hi":"1"})", "missing lo"},
        {R"({"cmd":"wtrace_range","lo":"1"})", "missing hi"},
        {R"({"cmd":"watch"})", "missing addr"},
        {R"({"cmd":"unwatch","addr":"80000000"})", "watchpoint not found"},
        {R"({"cmd":"cyc_watch"})", "cyc_watch requires pc"},
        {R"({"cmd":"pc_probe_arm","pcs":"0"})", "pc_probe_arm needs pcs=... and/or kv_intro=1..5"},
        {R"({"cmd":"rtrace_arm","lo":"1"})", "missing hi"},
    };
    for (const Refusal &r : refusals) EXPECT_EQ(ask(r.request)["error"], r.error) << r.request;
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all"})")["ok"], true);
    // Identical ranges are not merged, so 64 requests for the same one fill all 64 slots, and the
    // next is refused.
    for (int i = 0; i < 64; i++) EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"0","hi":"4"})")["slot"], i);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["ranges"].size(), 64u);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"0","hi":"4"})")["ok"], false) << "the table is full";
    // The read-trace table: two defaults, room for six more; its list comes in lines.
    const std::string lines = debug_server_run_request(R"({"cmd":"rtrace_ranges"})");
    // The full text is compared because this list is split over lines, with the separating comma
    // on a line of its own, which parsing would hide.
    EXPECT_EQ(
        lines,
        "{\"id\":0,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
        "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // The two defaults hold slots 0 and 1, so six more ranges fill the eight slots.
    for (int i = 2; i < 8; i++) EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"1F801810","hi":"1F801814"})")["slot"], i);
    EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"0","hi":"4"})")["error"], "max ranges reached");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_stats"})")["ranges"], 8);
}

TEST_F(DebugWtraceTest, WatchpointsTakeTheByteNowAtTheirAddress) {
    // The byte must be written before the watches are set, because each one takes the current byte
    // as its last seen value.
    psx_write_byte(0x80001234, 0x5A);
    // Watching one address repeatedly takes a new slot each time, which is a simple way to fill
    // all eight.
    for (int i = 0; i < 8; i++) EXPECT_EQ(ask(R"({"cmd":"watch","addr":"80001234"})")["slot"], i);
    EXPECT_EQ(s_watchpoints[7].last, 0x5A);
    EXPECT_EQ(ask(R"({"cmd":"watch","addr":"80001234"})")["error"], "all watchpoint slots full (max 8)");
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"80001234"})"), Json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(ask(R"({"cmd":"watch","addr":4096})")["slot"], 0) << "the first free slot; a decimal number works too";
    EXPECT_EQ(s_watchpoints[0].addr, 0x1000u);
}

TEST_F(DebugWtraceTest, CycleWatch) {
    // The hit limit is kept between 1 and 1024: the request for 0 gives 1 here, and 5000 gives
    // 1024 below.
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80010000","n":0})")["max_hits"], 1);
    // The end is reported as given, with its segment bits, and also as a physical address. Giving
    // an end is what turns on region mode.
    const Json armed = ask(R"({"cmd":"cyc_watch","pc":"80010000","end":"A0010100","n":5000})");
    EXPECT_EQ(armed, Json::parse(R"({"id":0,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000",
        "end":"0xA0010100","end_phys":"0x00010100","region":1,"max_hits":1024})"));
    // Region timing: from the anchor to the end.
    const uint64_t start = psx_get_cycle_count();
    // In region mode the anchor only starts the timing; the hit is recorded when the end is
    // reached, with the cycles passed in between.
    cyc_watch_step(0x80010000);
    // The clock is advanced by hand, so the measured region is exactly 100 cycles.
    psx_cycle_count += 100;
    // The end was given as 0xA0010100 and is reached as 0x80010100; they match because the
    // comparison uses physical addresses.
    cyc_watch_step(0x80010100);
    cyc_watch_step(0x80010100);  // same place and cycle: ignored
    Json dump = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(dump["hits"], 1);
    EXPECT_EQ(dump["entries"], Json::parse(R"([{"hit_index":0,"pc":"0x00010100","cycles":100}])"));
    (void)start;
    // Without an end: every anchor dispatch is a hit, up to the limit.
    ask(R"({"cmd":"cyc_watch","pc":"80010000","n":2})");
    // The third dispatch comes after the limit of two and must not be recorded. Moving the clock
    // each time keeps the dispatches from being ignored as repeats at the same cycle.
    for (int i = 0; i < 3; i++) {
        psx_cycle_count += 7;
        cyc_watch_step(0x80010000);
    }
    dump = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(dump["hits"], 2);
    EXPECT_EQ(dump["armed"], 0) << "disarmed at the limit";
    EXPECT_EQ(keys(dump), (std::vector<std::string>{"id", "ok", "anchor", "anchor_phys", "end", "end_phys", "region",
                                                    "armed", "max_hits", "hits", "entries"}));
    // Clearing removes the anchor and the hits but not the limit, the behaviour SetUp has to allow
    // for.
    ask(R"({"cmd":"cyc_watch_clear"})");
    dump = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(dump["hits"], 0);
    EXPECT_EQ(dump["anchor"], "0x00000000");
    EXPECT_EQ(dump["max_hits"], 2) << "the limit stays";
}

TEST_F(DebugWtraceTest, PcProbeAndMarkers) {
    // The repeated address and the 0 are dropped, leaving one, and both commas and spaces separate
    // the list. The sample count of 99 is cut to 64.
    const Json one = ask(R"({"cmd":"pc_probe_arm","pcs":"0x80010000, 0x80010000 0","n":99})");
    EXPECT_EQ(one, Json::parse(R"({"id":0,"ok":true,"armed":1,"n_pcs":1,"sample_max":64,"kv_intro":0})"));
    const Json nine = ask(R"({"cmd":"pc_probe_arm","kv_intro":9})");
    EXPECT_EQ(nine["n_pcs"], 9);
    const Json dump9 = ask(R"({"cmd":"pc_probe_dump"})");
    // Values 9 and 1 must select the same nine addresses, so the slots of the two dumps are
    // compared as a whole.
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_arm","kv_intro":1})")["n_pcs"], 9);
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_dump"})")["slots"], dump9["slots"]) << "any other value: the same list";
    EXPECT_EQ(dump9["slots"][0]["pc"], "0x00044580");
    EXPECT_EQ(keys(dump9),
              (std::vector<std::string>{"id", "ok", "armed", "n_pcs", "sample_max", "samples_n", "slots", "samples"}));
    // List 2 has eight addresses and already contains 0x80044580 in physical form, so only
    // 0x80010000 is new, which makes nine.
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_arm","kv_intro":2,"pcs":"0x80044580,0x80010000"})")["n_pcs"], 9) << "8 + 1 new";
    ask(R"({"cmd":"pc_probe_clear"})");
    const Json cleared = ask(R"({"cmd":"pc_probe_dump"})");
    EXPECT_EQ(cleared["armed"], 0);
    // The first request set the limit to 64; a later arm without n put it back to 32, and clearing
    // leaves it there.
    EXPECT_EQ(cleared["sample_max"], 32) << "the limit stays";

    g_capture_freeze_frame = 0;
    // Only a request that names a frame changes the setting, so the second one can be used to poll
    // it.
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","frame":5})")["freeze_frame"], 5);
    const Json kept = ask(R"({"cmd":"capture_freeze"})");
    EXPECT_EQ(kept["freeze_frame"], 5) << "no frame: reported, unchanged";
    EXPECT_EQ(keys(kept), (std::vector<std::string>{"id", "ok", "freeze_frame", "cur_frame", "frozen"}));
    g_capture_freeze_frame = 0;
}

TEST_F(DebugWtraceTest, XprobeSettings) {
    // The watch list outlives a test unless it is reset, so it is emptied before the check that
    // expects no targets.
    dirty_ram_xprobe_reset();
    const Json none = ask(R"({"cmd":"xprobe_watch"})");
    EXPECT_EQ(none["count"], 0);
    EXPECT_TRUE(none.contains("note"));
    EXPECT_EQ(ask(R"({"cmd":"xprobe_watch","targets":"0x80010000,0x80020000"})")["watching"],
              Json::parse(R"(["0x00010000","0x00020000"])"))
        << "kept physical";
    // An empty request is a query, not a way to clear the list. The note member appears only while
    // nothing is watched.
    const Json kept = ask(R"({"cmd":"xprobe_watch"})");
    EXPECT_EQ(kept["count"], 2) << "no targets: the list stays";
    EXPECT_FALSE(kept.contains("note"));
    // The omitted stk_kb is reported as 0, and the answer repeats the two values that were given.
    EXPECT_EQ(ask(R"({"cmd":"xprobe_arm","frame_trip":3,"warmup":2})"),
              Json::parse(R"({"id":0,"ok":true,"frame_trip":3,"stk_kb":0,"warmup":2})"));
    EXPECT_TRUE(ask(R"({"cmd":"xprobe"})")["xprobe"].is_object());
}

}  // namespace
