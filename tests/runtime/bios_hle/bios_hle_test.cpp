// BIOS shortcuts: the plan, the kernel-call tier on a guest event table, the
// boot skip at the shell entry and the shortcut ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bios_hle/bios_hle_ring.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/dispatch_log.h"
#include "tests/support/fixture_program.h"

namespace {

using namespace psx_fixture;

// Return address given to the calls that go through the dispatcher. The handler test compares ra
// with it afterwards to show that running a handler in between did not leave the callback anchor
// there.
constexpr uint32_t kCaller = 0x80001000;
constexpr uint32_t kStack = 0x801FFF00;
constexpr uint32_t kCallbackAnchor = 0x80001234;  // where an event handler returns to
// Guest address of the event table. Each block takes 28 bytes, so with four blocks the table ends
// 112 bytes later, at 0x80008C70.
constexpr uint32_t kTable = 0x80008C00;
constexpr uint32_t kBlocks = 4;
// High part of an event handle; the block's index is in the low bits. The third block's handle is
// therefore 0xF1000002, and kTag | kBlocks is the first index past the table.
constexpr uint32_t kTag = 0xF1000000;

// The fixture BIOS with both anchors.
const PsxBiosImage kAnchoredImage = {
    kKernelLo,
    kKernelHi,
    kKernelRomOffset,
    0x80030000,
    kCallbackAnchor,
    PSX_BIOS_SIZE,
    0x5678,
    "0000000000000000000000000000000000000000000000000000000000000000",
    "FIXTURE-ANCHORED",
    0,
};

// Runs all 64 combinations of the six request flags, so a change to any rule of the plan shows up
// as a named row. The rows show that fast boot asks for the skip even when the intro is kept,
// while the tier asks for it only when the intro is not. Both need a game. For example 110111
// gives 1000 (tier, no skip), and 111111 gives 1100.
TEST(BiosHlePlan, EveryRequestCombination) {
    // want, keep intro, fast boot, event anchor, shell anchor, game : tier, skip, tier n/a, skip n/a
    const char *table[64] = {
        "000000:0000", "000001:0000", "000010:0000", "000011:0000", "000100:0000", "000101:0000", "000110:0000",
        "000111:0000", "001000:0000", "001001:0001", "001010:0000", "001011:0100", "001100:0000", "001101:0001",
        "001110:0000", "001111:0100", "010000:0000", "010001:0000", "010010:0000", "010011:0000", "010100:0000",
        "010101:0000", "010110:0000", "010111:0000", "011000:0000", "011001:0001", "011010:0000", "011011:0100",
        "011100:0000", "011101:0001", "011110:0000", "011111:0100", "100000:0010", "100001:0011", "100010:0010",
        "100011:0110", "100100:1000", "100101:1001", "100110:1000", "100111:1100", "101000:0010", "101001:0011",
        "101010:0010", "101011:0110", "101100:1000", "101101:1001", "101110:1000", "101111:1100", "110000:0010",
        "110001:0010", "110010:0010", "110011:0010", "110100:1000", "110101:1000", "110110:1000", "110111:1000",
        "111000:0010", "111001:0011", "111010:0010", "111011:0110", "111100:1000", "111101:1001", "111110:1000",
        "111111:1100",
    };
    for (const char *row : table) {
        // The plan starts out filled with 7, a value no row expects, so a word the planner leaves
        // unwritten fails the comparison instead of passing as a stale 0.
        uint32_t req[PSX_HLE_REQ_WORDS], plan[PSX_HLE_PLAN_WORDS] = {7, 7, 7, 7};
        // The first six characters of a row are the request, in the order of the column heading
        // above the table.
        for (int i = 0; i < PSX_HLE_REQ_WORDS; i++) req[i] = row[i] == '1' ? 1 : 0;
        psx_bios_hle_plan(req, plan);
        std::string got;
        for (uint32_t w : plan) got += std::to_string(w);
        // Offset 7 steps over the six request digits and the colon, which leaves the four expected
        // plan digits.
        EXPECT_EQ(got, std::string(row + 7)) << row;
    }
}

// Fixture with both tiers of shortcuts switched on over an event table in guest RAM. Calls enter
// either through b0(), which takes the whole dispatcher path and measures cycles, or straight
// through bios_hle_dispatch, whose return value tells whether the call was handled (1) or is left
// to the BIOS (0).
class BiosHle : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        psx_hle_ring_reset();  // no older entry for a call to fold into
        g_psx_fail_fast_unknown = 0;
        install_game();
        install_bios();
        // Copies the plain fixture backend and swaps only its image, so the shared kFixtureBackend
        // keeps its own anchors for the tests that need an image without a callback anchor.
        anchored_ = kFixtureBackend;
        anchored_.image = &kAnchoredImage;
        ASSERT_EQ(psx_bios_activate(&anchored_), 1);
        // Has to come after the activation, because the configuration looks at the anchors of the
        // image that is active at that moment.
        psx_bios_hle_configure(1, 1);
        ctx.r[29] = kStack;
        ctx.r[31] = kCaller;
        // The tier finds the event table through two kernel words: its address at 0x120 and its
        // size in bytes at 0x124. The size here is 4 * 28 = 112, and the block count is derived
        // from it.
        ctx.write_word(0xA0000120, kTable);
        ctx.write_word(0xA0000124, kBlocks * 28);
    }
    void TearDown() override {
        // Takes the hook out before the backend is uninstalled, so no later test dispatches into
        // the shortcuts.
        psx_bios_hle_configure(0, 0);
        uninstall();
    }
    // Reads one word of an event block from guest memory. As OpenEvent fills them, offset 0 holds
    // a0, offset 4 the status, offset 8 a1 and offset 12 a2.
    uint32_t field(uint32_t block, uint32_t offset) { return ctx.read_word(kTable + block * 28 + offset); }
    // Status values seen in these tests: 0 is a free block, 0x1000 disabled, 0x2000 enabled and
    // 0x4000 ready.
    uint32_t status(uint32_t block) { return field(block, 4); }
    // Makes B0 call fn through the dispatcher; returns the cycles it was charged.
    uint64_t b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // The BIOS call convention puts the function number in r9 (t1) and the first four
        // arguments in r4 to r7. The result comes back in r2.
        ctx.r[9] = fn;
        ctx.r[4] = a0, ctx.r[5] = a1, ctx.r[6] = a2, ctx.r[7] = a3;
        ctx.r[31] = kCaller;
        const uint64_t before = cycles();
        psx_dispatch_call(&ctx, 0xB0, kCaller);
        return cycles() - before;
    }
    // The sequence number is that of the next entry to be written, so the newest one is one below
    // it. The ring must hold at least one entry: SetUp empties it, and the lookup gives null for
    // an entry not yet written.
    const PsxHleRingEntry &newest() { return *psx_hle_ring_entry(psx_hle_ring_seq() - 1); }
    PsxBiosBackend anchored_{};
};

// Takes block 0 through its whole life, from open to free, with each result and charge checked.
// The steps depend on one another: each starts from the status the previous one left, so they
// can't be reordered or removed singly.
TEST_F(BiosHle, TheTierAnswersTheEventCallsWithTheirResultsAndCharges) {
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    // OpenEvent takes the first free block and tags its index.
    EXPECT_EQ(b0(8, 0xF0000001, 0x20, 0x2000, 0), 46u);
    EXPECT_EQ(ctx.r[2], kTag | 0);
    EXPECT_EQ(status(0), 0x1000u);
    EXPECT_EQ(field(0, 0), 0xF0000001u);
    EXPECT_EQ(field(0, 8), 0x20u);
    EXPECT_EQ(field(0, 12), 0x2000u);
    EXPECT_EQ(ctx.pc, 0u) << "answered: back with the caller";
    EXPECT_EQ(newest().outcome, PSX_HLE_ANSWERED);
    EXPECT_EQ(newest().result, kTag);
    // Block 0 is taken, so the search visits one block more. The charge is 40 plus 6 for each
    // block visited: 46 for the first, 52 here, and 64 when all four are visited without success.
    EXPECT_EQ(b0(8, 0xF0000002, 0x40, 0x2000, 0), 46u + 6);
    EXPECT_EQ(ctx.r[2], kTag | 1);

    // Each step: B0 call, a0, a1, its charge and result, then the status of block 0.
    const uint32_t deliver = 36 + 12 * kBlocks;
    // Status0 is the status of block 0 after the step, even where the step concerns block 1. The
    // delivery to block 1 thus also proves that block 0's ready state is left alone. Delivery
    // walks the whole table whatever it matches, so its charge is 36 + 12 * 4 = 84 each time.
    struct Step {
        const char *what;
        uint32_t fn, a0, a1, charge, v0, status0;
    } steps[] = {
        {"EnableEvent", 12, kTag | 0, 0, 40, 1, 0x2000},
        {"TestEvent on an enabled block", 11, kTag | 0, 0, 40, 0, 0x2000},
        {"DeliverEvent marks it ready", 7, 0xF0000001, 0x20, deliver, 0, 0x4000},
        {"DeliverEvent to disabled block 1", 7, 0xF0000002, 0x40, deliver, 0, 0x4000},
        {"TestEvent consumes the ready state", 11, kTag | 0, 0, 40, 1, 0x2000},
        {"TestEvent again", 11, kTag | 0, 0, 40, 0, 0x2000},
        {"DisableEvent", 13, kTag | 0, 0, 40, 1, 0x1000},
        {"DeliverEvent to a disabled block", 7, 0xF0000001, 0x20, deliver, 0, 0x1000},
        {"CloseEvent", 9, kTag | 0, 0, 36, 1, 0},
        {"EnableEvent on a free block", 12, kTag | 0, 0, 40, 1, 0},
        {"DeliverEvent matching nothing", 7, 0x1234, 0x5678, deliver, 0, 0},
    };
    for (const Step &st : steps) {
        EXPECT_EQ(b0(st.fn, st.a0, st.a1), st.charge) << st.what;
        EXPECT_EQ(ctx.r[2], st.v0) << st.what;
        EXPECT_EQ(status(0), st.status0) << st.what;
    }
    EXPECT_EQ(status(1), 0x1000u) << "block 1 was never enabled";
    // A full table: no handle, and the walk of every block is charged.
    for (uint32_t i = 0; i < kBlocks; i++) b0(8, 0xF0000003, 1, 0x2000, 0);
    // Block 1 is still open from above, so the loop fills blocks 0, 2 and 3 with its first three
    // calls and already finds the table full on its fourth. This call repeats that failure and
    // checks its charge, 40 + 6 * 4 = 64.
    EXPECT_EQ(b0(8, 0xF0000003, 1, 0x2000, 0), 40u + 6 * kBlocks);
    EXPECT_EQ(ctx.r[2], 0xFFFFFFFFu);
    EXPECT_TRUE(unknown_dispatches().empty()) << "no call reached the BIOS";
}

// Mode 0x1000 makes a delivery call the handler given to OpenEvent, where mode 0x2000 only marks
// the block ready. The handler is guest code run inside the shortcut, so its registers and phase
// must not leak into the caller's.
TEST_F(BiosHle, DeliverEventRunsACallHandlerThroughTheCallbackAnchor) {
    b0(8, 0xF0000009, 4, 0x1000, kAddOne);
    b0(12, kTag | 0);
    // A phase set by hand gives the check below something to compare with after the nested run.
    g_exec_phase = 1;
    // Forgets the dispatches of the opening and enabling calls, so the log holds just the delivery
    // and what it starts.
    psx_test::dispatches_clear();
    ctx.r[31] = kCaller;
    EXPECT_GT(b0(7, 0xF0000009, 4), 36u + 12 * kBlocks) << "the handler's own cycles on top";
    // The handler goes through the same dispatcher as the B0 call that caused it, which is why
    // both show up here in this order.
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{0xB0, kAddOne}));
    EXPECT_EQ(ctx.r[2], 0u) << "DeliverEvent's own result, not the handler's";
    EXPECT_EQ(ctx.r[31], kCaller) << "ra is restored for the return to the caller";
    EXPECT_EQ(g_exec_phase, 1) << "the phase is restored";
    EXPECT_EQ(status(0), 0x2000u) << "a call handler leaves the block enabled";
}

// A call that is passed on must leave no trace for the BIOS to trip over: result register and
// cycle count stay as they were, and only the ring notes it. The A0 and C0 rows use numbers that
// are event calls on B0, so the vector has to be checked along with the function. A table of 27
// bytes holds 27 / 28 = 0 blocks.
TEST_F(BiosHle, OtherCallsAndUnusableTablesArePassedOnToTheBios) {
    struct Case {
        const char *what;
        uint32_t address, fn, a0, table, bytes;
    } cases[] = {
        {"B0 call 10 (WaitEvent)", 0xB0, 10, kTag, kTable, kBlocks * 28},
        {"B0 call 0x3F", 0xB0, 0x3F, 0, kTable, kBlocks * 28},
        {"A0 call", 0xA0, 8, 0, kTable, kBlocks * 28},
        {"C0 call", 0xC0, 7, 0, kTable, kBlocks * 28},
        {"no table", 0xB0, 8, 0, 0, kBlocks * 28},
        {"empty table", 0xB0, 8, 0, kTable, 27},
        {"more than 4096 blocks", 0xB0, 8, 0, kTable, 4097 * 28},
        {"a handle past the table", 0xB0, 9, kTag | kBlocks, kTable, kBlocks * 28},
    };
    for (const Case &c : cases) {
        ctx.r[5] = uint32_t(&c - cases);  // keeps the cases from folding into one ring entry
        ctx.write_word(0xA0000120, c.table);
        ctx.write_word(0xA0000124, c.bytes);
        ctx.write_word(kTable + 4, 0x2000);
        ctx.r[9] = c.fn;
        ctx.r[4] = c.a0;
        // A marker the shortcuts have no reason to produce; finding it intact shows that r2 was
        // not written.
        ctx.r[2] = 0x5555;
        const uint64_t seq = psx_hle_ring_seq(), before = cycles();
        EXPECT_EQ(bios_hle_dispatch(&ctx, c.address), 0) << c.what;
        EXPECT_EQ(ctx.r[2], 0x5555u) << c.what;
        EXPECT_EQ(cycles(), before) << c.what;
        // Fatal on purpose: if no entry was added, the checks below would look at the previous
        // case's record.
        ASSERT_EQ(psx_hle_ring_seq(), seq + 1) << c.what;
        EXPECT_EQ(newest().vector, c.address) << c.what;
        EXPECT_EQ(newest().function, c.fn) << c.what;
        EXPECT_EQ(newest().outcome, PSX_HLE_PASSED) << c.what;
    }
    // With the tier off, an event call is passed on too.
    psx_bios_hle_configure(0, 1);
    ctx.write_word(0xA0000124, kBlocks * 28);
    ctx.r[9] = 12;
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);
    EXPECT_EQ(newest().outcome, PSX_HLE_PASSED);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (translated BIOS)");
}

// The hook exists only while at least one shortcut is on. Asking for the tier is not enough:
// without a callback anchor in the active image it stays off, while the boot skip needs only the
// shell anchor and can install the hook alone.
TEST_F(BiosHle, ConfigurationFollowsTheAnchorsOfTheActiveImage) {
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    install_bios();  // the plain fixture image: a shell anchor, no callback anchor
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
}

// The skip is spent by its first use, since the shell entry may be called again later and must
// then really run. Only a new configuration arms it again.
TEST_F(BiosHle, TheBootSkipReturnsFromTheShellOncePerConfigurationBeforeTheGame) {
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    ctx.r[9] = 0;
    const uint64_t seq = psx_hle_ring_seq();
    psx_dispatch_call(&ctx, 0x80030000, kCaller);
    EXPECT_EQ(ctx.r[2], 0u) << "the shell returned at once";
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(newest().outcome, PSX_HLE_SHELL_SKIPPED);
    EXPECT_EQ(newest().vector, 0x80030000u);
    // A second call into the shell is left to the real one, unrecorded.
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000), 0);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 1);
    // A new configuration arms it again, but not once the game has started.
    psx_bios_hle_configure(0, 1);
    s_game_started = 1;
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000), 0);
    s_game_started = 0;
    // The refused call during the game did not spend the skip, so it is still available once the
    // flag is cleared.
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000), 1);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30004), 0) << "only the shell entry";
}

// Follows the ring by entry number. A repeat of one of the newest eight entries raises that
// entry's count and last cycle where it stands and adds nothing, so a polling loop can't flush the
// history.
TEST_F(BiosHle, TheRingFoldsRepeatsAmongItsNewestEightEntries) {
    // Handles 4 to 7 lie past the four-block table and are passed on to the BIOS, but they are
    // recorded like the answered ones, which is what the window test needs.
    auto test_event = [&](uint32_t handle) {
        ctx.r[9] = 11;
        ctx.r[4] = handle;
        bios_hle_dispatch(&ctx, 0xB0);
    };
    const uint64_t seq = psx_hle_ring_seq();
    test_event(kTag | 0);
    const uint64_t first = cycles();
    test_event(kTag | 0);
    test_event(kTag | 0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(newest().repeats, 3u);
    EXPECT_EQ(newest().seq, seq);
    // Each answered TestEvent is charged 40 cycles, so three of them end at different times. The
    // last cycle equals the current count, which shows that the entry is stamped after the charge.
    EXPECT_LT(newest().first_cycle, newest().last_cycle);
    EXPECT_EQ(newest().last_cycle, cycles());
    EXPECT_LE(newest().first_cycle, first);
    // Seven other calls in between: the first entry is still within reach.
    for (uint32_t i = 1; i <= 7; i++) test_event(kTag | i);
    test_event(kTag | 0);
    // Handle 0 is entry seq and handles 1 to 7 are seq + 1 to seq + 7: exactly eight entries, so
    // the oldest is still searched and the repeat adds none.
    EXPECT_EQ(psx_hle_ring_seq(), seq + 8);
    EXPECT_EQ(psx_hle_ring_entry(seq)->repeats, 4u);
    // An eighth one pushes it out of reach: a new entry.
    ctx.r[9] = 0x3F;
    bios_hle_dispatch(&ctx, 0xB0);
    test_event(kTag | 0);
    // The 0x3F call became seq + 8, which moved the window to seq + 1 and up. Handle 0 therefore
    // got the new entry seq + 9, making ten in all.
    ASSERT_EQ(psx_hle_ring_seq(), seq + 10);
    test_event(kTag | 5);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 10) << "still folded into its entry";
    // A different result, register or TCB makes a new entry.
    ctx.write_word(kTable + 4, 0x4000);
    test_event(kTag | 0);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 11);
    // The TCB is found in two steps: the word at 0x108 points to a word that holds the TCB
    // address. Here 0x80006000 leads to 0x80008000.
    ctx.write_word(0xA0000108, 0x80006000);
    ctx.write_word(0x80006000, 0x80008000);
    ctx.r[9] = 0x3F;
    bios_hle_dispatch(&ctx, 0xB0);
    EXPECT_EQ(newest().tcb, 0x80008000u);
    ctx.write_word(0xA0000108, 0x80400000);  // outside RAM: no TCB
    ctx.r[9] = 0x3E;
    bios_hle_dispatch(&ctx, 0xB0);
    EXPECT_EQ(newest().tcb, 0u);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 13);
}

// Each call uses another function number, so nothing folds and every call takes an entry. One call
// more than the ring holds overwrites exactly the first, start, and leaves start + 1 as the oldest
// that can be found.
TEST_F(BiosHle, RingEntriesAreFoundBySequenceWhileKept) {
    const uint64_t start = psx_hle_ring_seq();
    EXPECT_EQ(psx_hle_ring_entry(start), nullptr) << "not written yet";
    for (uint32_t i = 0; i < PSX_HLE_RING_ENTRIES + 1; i++) {
        ctx.r[9] = i;
        bios_hle_dispatch(&ctx, 0xA0);
    }
    const uint64_t end = psx_hle_ring_seq();
    ASSERT_EQ(end, start + PSX_HLE_RING_ENTRIES + 1);
    EXPECT_EQ(psx_hle_ring_entry(start), nullptr) << "overwritten";
    ASSERT_NE(psx_hle_ring_entry(start + 1), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(start + 1)->function, 1u);
    EXPECT_EQ(psx_hle_ring_entry(end - 1)->function, PSX_HLE_RING_ENTRIES);
    EXPECT_EQ(psx_hle_ring_entry(end - 1)->seq, end - 1);
}

}  // namespace
