// The dispatch observer hub: its rings (recent dispatches, stack switches, the
// armed entry trace), the game start with its actions, the instruction-log
// freeze, and the function-trace commands over them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diagnostics/commands/debug_fn_trace.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/traces/fntrace.h"
#include "diagnostics/traces/fntrace_ring.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/psx_dispatch_record.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask_text;

// Feeds dispatches to the hub as the runtime would and checks what each ring keeps. Each call of
// dispatch() sets the stack pointer and records one address. The hub then notes it in the recent
// list, compares its stack region, looks for the game's entry and, if armed, adds it to the entry
// trace. The rings, the switches and the capture service are shared by the process, so the fixture
// resets them and puts the service back. The last test reads the function-trace rings through
// their commands.
std::vector<std::string> s_capture_log;
// Takes the place of the capture service and writes down what it saw, so the test can check both
// the order of the actions and how often they ran. The test fills low memory with 0xAB first, so a
// zero there means the clearing came earlier.
void capture_recorder(CPUState *) {
    // The three earlier actions have run when the capture is asked for.
    s_capture_log.push_back(memory_get_ram_ptr()[4] == 0 ? "capture after the scratch was cleared"
                                                         : "capture too early");
}

// Starts each test with empty rings, no armed target and a recorder in place of the boot capture.
class FntraceHub : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        fntrace_reset();
        fntrace_clear();
        dirty_ram_watch_reset();
        s_capture_log.clear();
        // Saved before it is replaced: the service table is global, and TearDown has to give the
        // real function back.
        saved_capture_ = g_psx_services.boot_state_trigger_capture;
        g_psx_services.boot_state_trigger_capture = capture_recorder;
    }
    void TearDown() override {
        g_psx_services.boot_state_trigger_capture = saved_capture_;
        fntrace_reset();
        // Some tests set this variable. Left in place, it would arm the trace in whatever reads
        // the environment next.
        unsetenv("PSX_FNTRACE_ARM");
    }
    void dispatch(uint32_t address, uint32_t sp = 0x801FFF00) {
        // Register 29 is the MIPS stack pointer; the hub reads it from the context, so it must be
        // set before the record call.
        ctx.r[29] = sp;
        fntrace_record(&ctx, address);
    }
    void (*saved_capture_)(CPUState *) = nullptr;
};

// A switch is a change in the upper 16 bits of the stack pointer. The move to 0x801F0004 keeps
// 0x801F and is not recorded, nor is it remembered: the entry made at 0x800E0000 still names
// 0x801FFF00 as the previous value.
TEST_F(FntraceHub, RecentDispatchesAndStackSwitches) {
    dispatch(0x80010000, 0x801FFF00);  // the first switch only remembers the sp
    EXPECT_EQ(0u, g_spdom_seq);
    EXPECT_EQ(0x801FFF00u, s_spdom_prev_sp);
    dispatch(0x80010010, 0x801F0004);  // the same 64 KiB region
    EXPECT_EQ(0u, g_spdom_seq);
    dispatch(0x80010020, 0x800E0000);
    ASSERT_EQ(1u, g_spdom_seq);
    EXPECT_EQ(0x801FFF00u, g_spdom_ring[0].prev_sp) << "the previous switch's sp";
    EXPECT_EQ(0x800E0000u, g_spdom_ring[0].new_sp);
    EXPECT_EQ(0x80010020u, g_spdom_ring[0].addr);
    EXPECT_EQ(3u, g_disp_tail_seq);
    EXPECT_EQ(0x80010010u, g_disp_tail[1].addr);
    for (int i = 0; i < 200; i++) dispatch(0x80020000 + 4 * i, 0x800E0000);
    // The sequence counts on without limit, so the newest slot is the last number taken modulo the
    // ring size.
    EXPECT_EQ(0x80020000u + 4 * 199, g_disp_tail[(g_disp_tail_seq - 1) % kDispatchTailSize].addr) << "wraps";
}

TEST_F(FntraceHub, GameStartsOnceAtItsEntryWithItsActionsInOrder) {
    uint8_t *ram = memory_get_ram_ptr();
    // A non-zero pattern makes the clearing visible; memory that was already zero would prove
    // nothing.
    std::memset(ram, 0xAB, 16);
    fntrace_record(&ctx, 0x80030000);
    EXPECT_EQ(0, fntrace_is_game_started()) << "no entry known: never starts";
    fntrace_set_game_range(0x80030000, 0x80040000);
    fntrace_record(&ctx, 0x80029FFC);
    EXPECT_EQ(0, fntrace_is_game_started());
    // 0xA0030000 and 0x80030000 name the same physical address, so the entry must be recognised
    // through either segment. The address below the entry did not start the game.
    fntrace_record(&ctx, 0xA0030000);  // the entry in another segment
    EXPECT_EQ(1, fntrace_is_game_started());
    EXPECT_EQ(0, ram[0] | ram[15]) << "the low boot scratch cleared";
    ASSERT_EQ(1u, s_capture_log.size());
    EXPECT_EQ("capture after the scratch was cleared", s_capture_log[0]);
    // The pattern is written again, so a repeated clearing would show up as well as a second
    // capture.
    std::memset(ram, 0xAB, 16);
    fntrace_record(&ctx, 0x80030000);
    fntrace_maybe_mark_game_started(&ctx, 0x80030000);
    EXPECT_EQ(1u, s_capture_log.size()) << "once";
    EXPECT_EQ(0xAB, ram[0]);
    // Setting a range forgets the start, even with the same entry, and the segment-less form of
    // the address then starts the game again.
    fntrace_set_game_range(0x80030000, 0);
    EXPECT_EQ(0, fntrace_is_game_started()) << "a new range starts over";
    fntrace_maybe_mark_game_started(&ctx, 0x00030000);
    EXPECT_EQ(1, fntrace_is_game_started());
}

TEST_F(FntraceHub, ArmedTraceTargetsFreezeAndDumpOrders) {
    // 33 different addresses against room for 32: the surplus target is dropped without disturbing
    // the others.
    for (uint32_t i = 1; i <= 33; i++) fntrace_arm(0x80010000 + 4 * i);
    EXPECT_EQ(32, fntrace_arm_count()) << "a 33rd target is ignored";
    fntrace_arm_clear();
    fntrace_arm(0x80010000);
    fntrace_arm(0x80010000);
    EXPECT_EQ(1, fntrace_arm_count()) << "a target armed twice is kept once";
    // This low address is armed so that the jump to it is kept in the trace. Reaching it also sets
    // the freeze, in that order: the count goes from 12 to 13 and then stands still.
    fntrace_arm(0x0000003C);
    for (int i = 0; i < 12; i++) dispatch(0x80010000);
    dispatch(0x80020000);  // not armed
    EXPECT_EQ(12u, g_fntrace_seq);
    dispatch(0x0000003C);  // a wild jump: recorded, and the trace freezes
    EXPECT_EQ(1u, g_insn_log_frozen);
    EXPECT_EQ(13u, g_fntrace_seq);
    dispatch(0x80010000);
    EXPECT_EQ(13u, g_fntrace_seq) << "nothing after the freeze";

    const std::string newest = ask_text(R"({"cmd":"fntrace_dump","count":2})");
    EXPECT_NE(newest.find("\"total\":13,\"available\":13,\"seq_lo\":0,\"seq_hi\":0,"), std::string::npos) << newest;
    // Without a sequence key the dump runs backwards from the newest entry, so asking for 2 of 13
    // gives 12 and then 11.
    EXPECT_LT(newest.find("{\"seq\":12,"), newest.find("{\"seq\":11,")) << "newest first without seq keys";
    EXPECT_NE(newest.find("\"emitted\":2}\n"), std::string::npos);
    // Giving seq_lo turns the order round even when it is 0, so the presence of the key decides
    // and not its value.
    const std::string oldest = ask_text(R"({"cmd":"fntrace_dump","seq_lo":0,"count":10})");
    EXPECT_LT(oldest.find("{\"seq\":0,"), oldest.find("{\"seq\":1,")) << "oldest first with them";
    EXPECT_NE(oldest.find("\"emitted\":10}"), std::string::npos);
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"count\":2,\"targets\":[\"0x80010000\",\"0x0000003C\"]}\n",
              ask_text(R"({"cmd":"fntrace_armed"})"));
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"missing target\"}\n", ask_text(R"({"cmd":"fntrace_arm"})"));
    // Target 0 is a request to empty the list, while a missing target is an error that leaves the
    // list alone.
    EXPECT_EQ("{\"id\":0,\"ok\":true}\n", ask_text(R"({"cmd":"fntrace_arm","target":"0"})"));
    EXPECT_EQ(0, fntrace_arm_count());
}

// The dispatch looks at the armed trace only when one of its switches is on:
// each way of arming it is seen from the next dispatch on, also once the
// environment was read, and a clear takes it back.
TEST_F(FntraceHub, EachWayOfArmingIsSeenByTheNextDispatch) {
    const struct {
        const char *way;
        // The ways capture nothing, so plain function pointers can hold them.
        void (*arm)();
    } ways[] = {
        {"a target", [] { fntrace_arm(0x80010000); }},
        {"every dispatch", [] { fntrace_arm(0xFFFFFFFFu); }},
        {"the environment",
         [] {
             setenv("PSX_FNTRACE_ARM", "all", 1);
             fntrace_arm_from_env();
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        // The first dispatch settles the switch read from the environment. Arming must still work
        // after that, which the later steps of the loop check.
        dispatch(0x80010000);  // reads PSX_FNTRACE_ALL; nothing armed
        // The ring is not emptied between the ways, so each one is measured from the count it
        // finds.
        const uint64_t seq = g_fntrace_seq;
        dispatch(0x80010000);
        EXPECT_EQ(g_fntrace_seq, seq);
        w.arm();
        dispatch(0x80010000);
        EXPECT_EQ(g_fntrace_seq, seq + 1);
        // One clear call must undo a single target and the record-all switch alike; otherwise the
        // next dispatch would still be counted.
        fntrace_arm_clear();
        dispatch(0x80010000);
        EXPECT_EQ(g_fntrace_seq, seq + 1);
    }
}

TEST_F(FntraceHub, ArmFromTheEnvironment) {
    // The word all is accepted in either case and can stand beside addresses, which are still
    // added to the list.
    setenv("PSX_FNTRACE_ARM", "ALL,0x80010000", 1);
    fntrace_arm_from_env();
    EXPECT_EQ(1, fntrace_arm_record_all());
    EXPECT_EQ(1, fntrace_arm_count());
    dispatch(0x80055555);
    EXPECT_EQ(1u, g_fntrace_seq) << "every dispatch recorded";
    fntrace_arm_clear();
    // Blanks, commas and semicolons separate the words. x12 and allx are neither numbers nor the
    // word all and are skipped, and the rest is still read: 0x10 as hexadecimal and 20 as decimal.
    setenv("PSX_FNTRACE_ARM", "x12 0x10;allx 20", 1);
    fntrace_arm_from_env();
    EXPECT_EQ(0, fntrace_arm_record_all()) << "\"allx\" is not the word all";
    EXPECT_EQ(2, fntrace_arm_count());
    EXPECT_EQ(0x10u, fntrace_arm_get(0));
    EXPECT_EQ(20u, fntrace_arm_get(1));
}

TEST_F(FntraceHub, FunctionTraceAndDispatchCommands) {
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n\n",
              ask_text(R"({"cmd":"dispatch_check","addr":0})"));
    EXPECT_NE(ask_text(R"({"cmd":"dispatch_check","addr":"0x80010000"})").find("\"found\":false"), std::string::npos);
    EXPECT_EQ("{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n",
              ask_text(R"({"cmd":"dispatch_tail","id":4})"));
    EXPECT_NE(ask_text(R"({"cmd":"dispatch_stats"})").find("\"static_hits\":"), std::string::npos);
    // Sets up the entry and exit rings whose capacities the next answer reports; the entries below
    // are written straight into one of them.
    debug_fn_trace_init();
    EXPECT_NE(ask_text(R"({"cmd":"fn_stats"})")
                  .find("\"entry_capacity\":262144,\"exit_capacity\":262144,\"filter_lo\":"
                        "\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"),
              std::string::npos);
    // The bound is read as hexadecimal without a prefix. A missing upper bound means the top of
    // the address space, and setting a filter also turns the trace on.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n",
              ask_text(R"({"cmd":"fn_filter","lo":"80010000"})"));
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"active\":0}\n\n", ask_text(R"({"cmd":"fn_disable"})"));
    // Five entries 16 bytes apart, from 0x80010000 to 0x80010040. The sequence is set by hand
    // afterwards, because the commands take the number of held entries from it.
    for (uint64_t s = 0; s < 5; s++) s_fn_entry[s] = FnEntryRecord{s, 0, 0x80010000u + (uint32_t)s * 16};
    s_fn_entry_seq = 5;
    const std::string tail = ask_text(R"({"cmd":"fn_entry_tail","count":2})");
    // The tail picks the newest two of five but lists them oldest first, so it begins with 3.
    EXPECT_NE(tail.find("\"total\":5,\"entries\":[{\"seq\":3,"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"emitted\":2}"), std::string::npos);
    // The upper address is exclusive: the range takes the entries at 0x80010010 and 0x80010020 and
    // leaves out the one at 0x80010030, hence two emitted, starting with sequence 1.
    const std::string dump = ask_text(R"({"cmd":"fn_entry_dump","addr_lo":"80010010","addr_hi":"80010030"})");
    EXPECT_NE(dump.find("\"oldest\":0,\"seq_lo\":0,\"seq_hi\":5,\"entries\":[{\"seq\":1,"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"emitted\":2}"), std::string::npos);
    // The exit ring was not filled, and an empty ring still gives a complete answer with a count
    // of 0.
    EXPECT_NE(ask_text(R"({"cmd":"fn_exit_dump"})").find("\"entries\":[],\"emitted\":0}"), std::string::npos);
    EXPECT_EQ("{\"id\":0,\"ok\":true}\n", ask_text(R"({"cmd":"fn_clear"})"));
    EXPECT_NE(ask_text(R"({"cmd":"fn_stats"})").find("\"entry_total\":0,"), std::string::npos);
}

}  // namespace
