// Precise slicing decisions and slices on real interpreter runs, and the
// load/store lockstep (shadow comparison and the two debug modes) against
// host functions standing in for compiled code.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>

#include "diagnostics/server/debug_commands.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/lockstep.h"
#include "tests/runtime/interp_fixture.h"

namespace {

using namespace mips;
using psx_test::InterpTest;

// Drives the slicer directly on a registered 13-instruction function and checks when it takes a
// block over, where it delivers VBlank and where it stops. The lockstep half records the memory
// accesses of a host function, replays guest words against that trace and expects the first
// differing access to be reported. Replays go from the bare record and replay calls up to the
// frame window, the per-function window and the debug command. Slicer settings, trace and windows
// are global, so the tests reset them between passes.
constexpr uint32_t kFn = 0x80020000;  // game text

// Eleven increments of t0, then "jr ra; nop": a 13-instruction block.
std::vector<uint32_t> counting_block() {
    // The return sits at byte offset 44, after the eleven increments, and the whole block is 52
    // bytes long.
    std::vector<uint32_t> w(11, addiu(t0, t0, 1));
    w.push_back(jr(ra));
    w.push_back(nop());
    return w;
}

// Registered so that kFn counts as a function entry, while a call to it fails the test.
void compiled_never_runs(CPUState *) { FAIL() << "the block was sliced, not run compiled"; }

// The ROM exception vector (SR.BEV) as a host handler: acknowledges VBlank.
void ack_vblank(CPUState *c) {
    // Clearing bit 0 drops the request; left set, VBlank would still be pending when the handler
    // is done.
    i_stat &= ~1u;
    c->pc = 0;
}

class PreciseSlice : public InterpTest {
protected:
    // The slicing switch and its margin are globals and would otherwise carry over into the next
    // test.
    void TearDown() override {
        g_psx_precise_slice = 0;
        psx_precise_slice_configure(0, 0);
        InterpTest::TearDown();
    }
    // VBlank enabled and due `due` cycles from now; interrupts on in SR when `enabled`.
    void arm_vblank(uint32_t due, bool enabled) {
        // Static, so the row and the words stay valid after this function returns. The row's
        // address is the exception vector selected by bit 22 of SR.
        static const PsxBiosDispatchRow rows[] = {{0x1FC00180, 0, ack_vblank}};
        static const std::vector<uint32_t> block = counting_block();
        psx_fixture::install_bios();
        psx_dispatch_set_bios_table(rows, 1);
        psx_fixture::install_game_function(kFn, compiled_never_runs, block.data(), (uint32_t)block.size());
        g_event_step_conservative = 1;  // devices see every charge at once
        i_stat = 0;
        i_mask = 1;
        // Bit 10 unmasks the hardware interrupt line and bit 0 enables interrupts. With `enabled`
        // false, VBlank can still rise in i_stat but is not delivered.
        ctx.cop0[PSX_COP0_SR] = (enabled ? 0x401u : 0x400u) | (1u << 22);
        ctx.r[t0] = 0;
        // The block returns to its own entry, which gives a slice a dispatchable address to stop
        // at.
        ctx.r[ra] = kFn;
        // Sets the clock back from the end of the VBlank period, so a `due` of 5 leaves five
        // cycles until it rises.
        interrupts_set_cycles_since_vblank(vblank_cycles - due);
    }
};

TEST_F(PreciseSlice, BlocksRunNativelyUnlessAnInterruptIsDueInside) {
    g_psx_precise_slice = 1;
    arm_vblank(10000, true);
    EXPECT_EQ(0, psx_slice_block_impl(&ctx, kFn, 13, 0)) << "the next event is 10,000 cycles away";
    // A margin of 10,000 cycles reaches the event that was just judged too far away.
    psx_precise_slice_configure(0, 10000);
    EXPECT_EQ(1, psx_slice_block_impl(&ctx, kFn, 13, 0)) << "the margin brings the event inside the block";
    // Without this, the checks below could return 1 because of the margin and not because of the
    // pending interrupt.
    psx_precise_slice_configure(0, 0);

    // The slice above ran guest code, so registers, clock and interrupt state are set up afresh.
    arm_vblank(10000, true);
    i_stat = 1;  // already pending and deliverable
    g_psx_precise_slice = 0;
    EXPECT_EQ(0, psx_slice_block_impl(&ctx, kFn, 13, 0)) << "slicing off";
    g_psx_precise_slice = 1;
    in_exception = 1;
    EXPECT_EQ(0, psx_slice_block_impl(&ctx, kFn, 13, 0)) << "never inside a guest handler";
    in_exception = 0;
    // The slice taken for the margin may already have counted, so only the difference is checked.
    const uint64_t fired = g_slice_fired;
    EXPECT_EQ(1, psx_slice_block_impl(&ctx, kFn, 13, 0));
    EXPECT_EQ(fired + 1, g_slice_fired);
    EXPECT_EQ(1u, g_slice_entry_deliverable);
    EXPECT_EQ(kFn, g_slice_last_committed) << "taken before the first instruction";
}

// Finds the expected boundary by single-stepping, then repeats the block from the same starting
// state as a slice and compares where the interrupt was taken.
TEST_F(PreciseSlice, InterruptDueInsideTheBlockIsTakenAtTheNextInstructionBoundary) {
    // Where VBlank rises: step the block by hand with interrupts off in SR.
    arm_vblank(5, false);
    uint32_t boundary = 0;
    // Stops before offset 44, so only the increments are stepped and the return never runs.
    for (uint32_t x = kFn; !boundary && x < kFn + 44; x += 4) {
        uint32_t next = 0;
        exec_one_fetched(&ctx, x, word_at(x), &next);
        // The instruction at x has completed by now, so the next boundary is the address after it.
        if (i_stat & 1) boundary = x + 4;
    }
    ASSERT_GT(boundary, kFn) << "VBlank rises inside the block";

    // Stepping advanced the clock and the registers. Both runs must start alike for VBlank to rise
    // at the same instruction.
    psx_test::reset_execution_core(ctx);
    SetUp();
    arm_vblank(5, true);
    g_psx_precise_slice = 1;
    ASSERT_EQ(1, psx_slice_block_impl(&ctx, kFn, 13, 0));
    EXPECT_EQ(1u, g_slice_irq_taken);
    EXPECT_EQ(boundary, g_slice_last_committed) << "the first instruction boundary after VBlank rose";
    EXPECT_EQ(1u, g_slice_last_istat & 1);
    // Nothing was pending on entry, unlike the case where the interrupt is taken before the first
    // instruction.
    EXPECT_EQ(0u, g_slice_entry_deliverable);
    // After the delivery the slice runs on, unchecked, to the next function entry.
    EXPECT_EQ(11u, ctx.r[t0]);
    // The return goes to kFn, a registered entry, so the slice hands control back there with
    // eleven increments done, none lost or repeated by the interrupt.
    EXPECT_EQ((uint32_t)SLICE_EXIT_HANDOFF, g_slice_exit_reason);
    EXPECT_EQ(kFn, ctx.pc);
    EXPECT_EQ(kFn, g_slice_exit_pc);
    EXPECT_EQ(1u, g_slice_exit_dispatchable);
    EXPECT_EQ(0, g_precise_mode) << "restored after the slice";
}

TEST_F(PreciseSlice, SliceFromTheMiddleOfAFunctionRunsToAnEntryOrTheCap) {
    arm_vblank(100000, true);
    g_psx_precise_slice = 1;
    // Starting at kFn + 8 skips two increments: nine remain, and with the return and its nop that
    // makes 11 instructions. The last argument is 1, and the slice runs although VBlank is 100,000
    // cycles away.
    ASSERT_EQ(1, psx_slice_block_impl(&ctx, kFn + 8, 11, 1));
    EXPECT_EQ(9u, ctx.r[t0]);
    EXPECT_EQ(kFn, ctx.pc) << "ran through the return into the function entry";
    EXPECT_EQ(10u, g_slice_exit_iter) << "nine increments and the return with its delay slot";

    // A return into text that is neither an entry nor dirty: zero words run
    // as nops up to the instruction cap.
    arm_vblank(100000, true);
    // With the mask clear, no VBlank is delivered during the long run to the cap.
    i_mask = 0;
    ctx.r[ra] = kFn + 0x100;
    ASSERT_EQ(1, psx_slice_block_impl(&ctx, kFn, 13, 1));
    EXPECT_EQ((uint32_t)SLICE_EXIT_CAP, g_slice_exit_reason);
    EXPECT_EQ(PSX_SLICE_INSN_CAP, g_slice_exit_iter);
}

// --- lockstep ---------------------------------------------------------------

// "lw t0,0(a0); addiu t0,t0,1; sw t0,4(a0); jr ra; nop" and its compiled form.
const uint32_t kLoadAddStore[] = {lw(t0, 0, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()};
// The same with the load deliberately moved to 8(a0).
const uint32_t kAlteredLoad[] = {lw(t0, 8, a0), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()};
constexpr uint32_t kData0 = 0x80180000;

// Reads offset 0 whichever words are installed, so it agrees with kLoadAddStore and differs from
// kAlteredLoad in the load address. Setting the PC to 0 reports a normal return.
void compiled_load_add_store(CPUState *c) {
    c->r[t0] = c->read_word(c->r[a0]) + 1;
    c->write_word(c->r[a0] + 4, c->r[t0]);
    c->pc = 0;
}

class Lockstep : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // 41 is the value the compiled function loads, so it stores 42. The altered load points at
        // 99 instead.
        put_word(kData0, 41);
        put_word(kData0 + 8, 99);
        ctx.r[a0] = kData0;
        // The address after a call at kCode and its delay slot.
        ctx.r[ra] = kCode + 8;
    }
    void install(const uint32_t *words) { psx_fixture::install_game_function(kFn, compiled_load_add_store, words, 5); }
};

TEST_F(Lockstep, ReplayComparesEveryAccessWithTheTrace) {
    ASSERT_TRUE(ls_shadow_record_begin());
    EXPECT_FALSE(ls_shadow_record_begin()) << "one owner at a time";
    EXPECT_EQ(41u, psx_read_word(kData0));
    psx_write_word(kData0 + 4, 42);
    ASSERT_TRUE(ls_shadow_record_end(nullptr, nullptr));

    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_FALSE(ls_shadow_record_begin()) << "no recording while a replay runs";
    // The trace begins with a read of kData0, so this address mismatches and the replay gets 0
    // rather than the 99 in RAM.
    EXPECT_EQ(0u, psx_read_word(kData0 + 8)) << "a read the trace does not hold";
    psx_write_word(kData0 + 4, 42);
    uint32_t index = 0, kind = 0, pc = 0, address = 0, expected = 0, actual = 0;
    EXPECT_FALSE(ls_shadow_replay_end(&index, &kind, &pc, &address, &expected, &actual));
    // The read is reported although a write followed it. `expected` holds the address the replay
    // asked for and `actual` the one in the trace.
    EXPECT_EQ((uint32_t)LS_MISMATCH_READ_ADDR, kind);
    EXPECT_EQ(kData0 + 8, expected);
    EXPECT_EQ(kData0, actual);

    // Past the end of the trace.
    ASSERT_TRUE(ls_shadow_replay_begin());
    psx_read_word(kData0);
    psx_write_word(kData0 + 4, 42);
    // The trace holds one read and one write, so this third access finds nothing left and gets 0.
    EXPECT_EQ(0u, psx_read_word(kData0));
    EXPECT_TRUE(ls_replay_exhausted());
    EXPECT_FALSE(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Lockstep, AnOverflowedTraceCannotBeReplayed) {
    ASSERT_TRUE(ls_shadow_record_begin());
    // The inclusive bound makes one access more than the trace can hold; the entry count stays at
    // the cap.
    for (uint32_t i = 0; i <= PSX_LS_TRACE_CAP; ++i) ls_read_hook(kData0, 4, i);
    uint32_t entries = 0;
    EXPECT_FALSE(ls_shadow_record_end(&entries, nullptr));
    EXPECT_EQ(PSX_LS_TRACE_CAP, entries);
    EXPECT_FALSE(ls_shadow_replay_begin());
    // Ends the failed session, so that the mode returns to 0 and later recordings can start.
    ls_shadow_abort();
    EXPECT_EQ(0, g_ls_mode);
}

// The overlay loader's use: a compiled run recorded, the same code replayed
// in the interpreter on the registers it started from.
TEST_F(Lockstep, ShadowComparisonFindsAnAlteredLoad) {
    struct Case {
        const uint32_t *words;
        bool match;
    } cases[] = {{kLoadAddStore, true}, {kAlteredLoad, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.match ? "same code" : "altered load");
        install(c.words);
        // The compiled run changes ctx, and the replay has to begin with the registers that run
        // began with.
        const CPUState start = ctx;
        ASSERT_TRUE(ls_shadow_record_begin());
        compiled_load_add_store(&ctx);
        ASSERT_TRUE(ls_shadow_record_end(nullptr, nullptr));
        CPUState replay = start;
        ASSERT_TRUE(ls_shadow_replay_begin());
        // Twelve bytes cover the load, the add and the store; the return and its nop access no
        // memory and are left out.
        for (uint32_t x = kFn, next = 0; x < kFn + 12; x += 4) exec_one_fetched_inner(&replay, x, word_at(x), &next);
        uint32_t kind = 0, address = 0;
        EXPECT_EQ(c.match, ls_shadow_replay_end(nullptr, &kind, nullptr, &address, nullptr, nullptr));
        if (!c.match) {
            EXPECT_EQ((uint32_t)LS_MISMATCH_READ_ADDR, kind);
            EXPECT_EQ(kData0 + 8, address);
        }
        EXPECT_EQ(42u, word_at(kData0 + 4)) << "the replay stored nothing";
        // Clears the result, so that the 42 checked in the next case has to come from its own
        // compiled run.
        put_word(kData0 + 4, 0);
        ctx = start;
    }
}

nlohmann::json report(size_t (*get)(char *, size_t)) {
    char buffer[8192];
    EXPECT_GT(get(buffer, sizeof buffer), 0u);
    return nlohmann::json::parse(buffer);
}

TEST_F(Lockstep, FrameWindowModeReplaysOneBlockAtTheNextLeader) {
    for (const uint32_t *words : {kLoadAddStore, kAlteredLoad}) {
        // Each pass expects exactly one checked block, so counts and findings of the previous pass
        // must be gone.
        precise_slice_reset();
        install(words);
        ls_set_window(0, UINT_MAX);
        // The first leader opens the recording and the second closes the block and replays it, so
        // the compiled function has to run between the two calls.
        ls_at_leader(kFn, ctx.r);
        compiled_load_add_store(&ctx);
        uint32_t after[79];
        std::memcpy(after, &ctx, sizeof after);
        // The copy starts with the 32 general registers, and the word after them is given the next
        // leader's address because the compiled function left the PC at 0.
        after[32] = ctx.r[ra];  // the next leader
        ls_at_leader(after[32], after);
        nlohmann::json j = report(ls_get_diverge_json);
        EXPECT_EQ(1, j["blocks_checked"]);
        if (words == kLoadAddStore) {
            EXPECT_EQ(0, j["found"]) << j.dump();
            continue;
        }
        EXPECT_EQ(1, j["found"]);
        EXPECT_EQ("read-addr", j["kind"]);
        EXPECT_EQ("0x80180008", j["interp_expected"]);
        EXPECT_EQ("0x80180000", j["compiled_actual"]);
        EXPECT_EQ("0x80020000", j["block"]);
        // A four-byte read: 0x29 is the 41 stored at kData0.
        EXPECT_EQ("R4:80180000=00000029", j["trace"][0]);
        put_word(kData0 + 4, 0);
    }
}

TEST_F(Lockstep, PerFunctionModeChecksCompiledCallsFromInterpretedCode) {
    for (const uint32_t *words : {kLoadAddStore, kAlteredLoad}) {
        precise_slice_reset();
        install(words);
        // Runs the compiled function before a window is set, to show that the call alone adds no
        // checked segment.
        ASSERT_TRUE(run({jal(kFn), nop()}));
        nlohmann::json idle = report(ls_get_func_json);
        EXPECT_EQ(0, idle["segments_checked"]) << "nothing is checked until a window is set";

        ctx.r[a0] = kData0;
        ls_func_set_window(0, UINT_MAX);
        ASSERT_TRUE(run({jal(kFn), nop()}));
        EXPECT_EQ(42u, word_at(kData0 + 4)) << "the compiled function ran";
        nlohmann::json j = report(ls_get_func_json);
        EXPECT_EQ(1, j["segments_checked"]);
        // One load and one store make up the whole trace of the compiled function.
        EXPECT_EQ(2, j["trace_ops"]);
        if (words == kLoadAddStore) {
            EXPECT_EQ(0, j["found"]) << j.dump();
            EXPECT_EQ(2, j["replay_ops"]);
            continue;
        }
        EXPECT_EQ(1, j["found"]);
        EXPECT_EQ("read-addr", j["kind"]);
        EXPECT_EQ("0x80020000", j["entry"]);
        // The differing load is the first word of the function, so its address equals the entry.
        EXPECT_EQ("0x80020000", j["pc"]) << "the load's own address";
        ctx.r[a0] = kData0;
    }
}

// The debug server's lockstep_func row arms the same window and reads the
// same report: a faithful compiled function checks clean, an altered one is
// reported with its kind.
TEST_F(Lockstep, DebugCommandArmsThePerFunctionWindow) {
    // Sends a request through the debug server's own handler and parses the reply, without a
    // network connection.
    auto ask = [](const char *request) { return nlohmann::json::parse(debug_server_run_request(request)); };
    for (const uint32_t *words : {kLoadAddStore, kAlteredLoad}) {
        precise_slice_reset();
        install(words);
        ctx.r[a0] = kData0;
        const nlohmann::json armed = ask(R"({"cmd":"lockstep_func","lo":0,"hi":2147483647})");
        EXPECT_EQ(nlohmann::json::parse("[0,2147483647]"), armed["lockstep_func"]["window"]);
        ASSERT_TRUE(run({jal(kFn), nop()}));
        // With `hi` missing the request only reads the report, so the window armed above stays in
        // place.
        const nlohmann::json j = ask(R"({"cmd":"lockstep_func","lo":5})")["lockstep_func"];
        EXPECT_EQ(nlohmann::json::parse("[0,2147483647]"), j["window"]) << "only lo changes nothing";
        EXPECT_EQ(1, j["segments_checked"]);
        EXPECT_EQ(words == kAlteredLoad ? 1 : 0, j["found"]) << j.dump();
        if (words == kAlteredLoad) {
            EXPECT_EQ("read-addr", j["kind"]);
        }
        put_word(kData0 + 4, 0);
    }
    // The last pass leaves the window armed, and it is global, so it is cleared before the next
    // test.
    precise_slice_reset();
}

}  // namespace
