// The dispatcher: resume convention, table routes, kernel bless, call-vector
// stubs and the bail rules of nested calls, with fixture functions that follow
// the generated-code contract.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/dispatch_log.h"
#include "tests/support/fixture_program.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace psx_fixture;

constexpr uint32_t kDispatchCaller = 0x80001000;  // where the host caller waits
constexpr uint32_t kDispatchStack = 0x801FFF00;

class Dispatcher : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        g_psx_fail_fast_unknown = 0;  // unknown targets are noted and survived
        psx_irq_delivery_reset();
        psx_kernel_bless_reset_for_boot();
        install_game();
        install_bios();
        ctx.r[29] = kDispatchStack;
        ctx.r[31] = kDispatchCaller;
    }
    void TearDown() override {
        uninstall();
        psx_kernel_bless_reset_for_boot();
        g_psx_bios_hle_hook = nullptr;
    }
    void call(uint32_t address) { psx_dispatch_call(&ctx, address, kDispatchCaller); }
    std::vector<uint32_t> unknown_addresses() const { return ExecutionCoreTest::unknown_dispatches(); }
};

TEST_F(Dispatcher, ResumesTheCallerAtTheLabelAfterTheCallSite) {
    call(kMain);
    EXPECT_EQ(ctx.r[2], 6u) << "the callee ran with a0 = 5";
    EXPECT_EQ(ctx.r[29], kDispatchStack);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{kMain, kAddOne, kMainResume}));
    EXPECT_EQ(g_psx_last_fn_entry, kAddOne) << "a resume is not a fresh entry";
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_TRUE(unknown_addresses().empty());
}

TEST_F(Dispatcher, CyclesFollowThePerInstructionRules) {
    call(kMain);
    // main: refill 7 + 4 steps; add_one: refill 7 + 2 steps; resume block:
    // refill 7, lw 1+7, addiu 1, jr hides in the load latency, nop 1.
    EXPECT_EQ(psx_cycle_count, (7u + 4) + (7 + 2) + (7 + 8 + 1 + 0 + 1));
    EXPECT_EQ(g_psx_cyc_batch, 0u) << "committed at every block end";
    uint64_t before = psx_cycle_count;
    call(kMain);
    EXPECT_EQ(psx_cycle_count - before, 4u + 2 + (8 + 1 + 0 + 1)) << "warm cache: no refills";
}

TEST_F(Dispatcher, RunningOffTheEndCallsTheNextFunctionDirectly) {
    call(kCountUp);
    EXPECT_EQ(ctx.r[3], 10u);
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{kCountUp})) << "no dispatch between them";
    EXPECT_EQ(g_psx_last_fn_entry, kCountMore);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Dispatcher, RunningOffTheEndIntoChangedCodeGoesBackToTheDispatcher) {
    psx_write_word(kCountMore + 4, 0x24630005);  // addiu v1,v1,5: no longer the translated bytes
    EXPECT_FALSE(psx_game_text_native_ok(kCountMore));
    EXPECT_TRUE(psx_game_text_native_ok(kCountUp)) << "validation is per function";
    uint64_t hits = g_dispatch_static_hits;
    call(kCountUp);
    EXPECT_EQ(ctx.r[3], 8u + 5) << "the changed code was interpreted";
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{kCountUp, kCountMore}));
    EXPECT_EQ(g_dispatch_static_hits, hits);
}

TEST_F(Dispatcher, GameTextRunsNativelyOnlyWhileRamHoldsTheTranslatedBytes) {
    EXPECT_TRUE(psx_game_text_native_ok(kAddOne));
    EXPECT_TRUE(psx_game_text_native_ok_full(kAddOne));
    EXPECT_TRUE(psx_game_is_function_entry(0x00010010)) << "resume rows count, any segment";
    EXPECT_FALSE(psx_game_is_function_entry(kMain + 4));
    EXPECT_FALSE(psx_game_text_native_ok(kMain + 4)) << "no row";
    psx_write_word(kAddOne + 4, 0x24820002);  // addiu v0,a0,2
    EXPECT_FALSE(psx_game_text_native_ok(kAddOne));
    ctx.r[4] = 10;
    call(kAddOne);
    EXPECT_EQ(ctx.r[2], 12u) << "RAM's code ran (interpreted), not the translation";
    EXPECT_TRUE(unknown_addresses().empty());
    psx_write_word(kAddOne + 4, kGameText[9]);  // the translated bytes are back
    EXPECT_TRUE(psx_game_text_native_ok(kAddOne));
}

// A passing comparison is remembered until something touches the range: a
// store in its page, or RAM put back by a state load (no stores at all).
TEST_F(Dispatcher, RememberedTextCheckSeesStoresAndStateLoads) {
    dirty_ram_mark_executable_range(kTextLo, 0x1000);  // the text's page is dirty: every check compares
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne)) << "remembered";
    const uint32_t word = kGameText[9];
    psx_write_word(kAddOne + 4, 0x24820002);
    EXPECT_FALSE(psx_game_text_native_ok(kAddOne)) << "a store in its page";
    psx_write_word(kAddOne + 4, word);
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
    std::memcpy(ram + ((kAddOne + 4) & 0x1FFFFF), "\x02\x00\x82\x24", 4);  // a loaded state's bytes
    psx_cycles_resync_after_restore();
    EXPECT_FALSE(psx_game_text_native_ok(kAddOne)) << "a state load";
}

// A check that passed without comparing (its page never written) is not
// remembered past the page's marks: new bytes put there without stores (a
// DMA) and the page marked executable are compared and refused. A store into
// another function's text moves the text generation, and this function's
// bytes, looked at again, still pass.
TEST_F(Dispatcher, TextCheckPassedWithoutCompareIsNotRemembered) {
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
    std::memcpy(ram + ((kAddOne + 4) & 0x1FFFFF), "\x02\x00\x82\x24", 4);
    dirty_ram_mark_executable_range(kAddOne & 0x1FFFFF, 8);
    EXPECT_FALSE(psx_game_text_native_ok(kAddOne)) << "reloaded without stores";
    std::memcpy(ram + ((kAddOne + 4) & 0x1FFFFF), &kGameText[9], 4);
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne)) << "compared equal again";
    const uint64_t generation = dirty_ram_text_generation();
    psx_write_word(kMain, kGameText[0]);  // the same word again
    EXPECT_NE(dirty_ram_text_generation(), generation);
    EXPECT_TRUE(psx_game_text_native_ok(kAddOne));
}

TEST_F(Dispatcher, DirtyPageWithUnchangedBytesStillRunsTheTranslation) {
    dirty_ram_mark_executable_range(kTextLo, 4);  // e.g. DMA reloaded the same code
    ctx.r[4] = 1;
    uint64_t before = psx_cycle_count;
    call(kAddOne);
    EXPECT_EQ(ctx.r[2], 2u);
    EXPECT_EQ(psx_cycle_count - before, 7u + 2) << "charged as the generated function, not interpreted";
}

TEST_F(Dispatcher, KernelCopyRunsWhileItEqualsTheRom) {
    load_kernel_copy();
    PsxKernelBlessStats before{}, stats{};
    psx_kernel_bless_stats(&before);
    const uint64_t table_calls = g_dispatch_static_hits;
    call(0x80000000 + kKernelFn);
    call(0x80000000 + kKernelFn);
    EXPECT_EQ(ctx.r[2], 0x99u);
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.rows, 1u);
    EXPECT_EQ(stats.blessed, 1u);
    EXPECT_EQ(stats.verifies - before.verifies, 1u) << "compared once, then cached";
    EXPECT_EQ(stats.native_hits - before.native_hits, 2u);
    EXPECT_TRUE(unknown_addresses().empty());
    EXPECT_EQ(g_dispatch_static_hits - table_calls, 2u) << "both calls went through the BIOS table";
    EXPECT_EQ(g_debug_current_func_addr, kKernelFn);
}

TEST_F(Dispatcher, WriteIntoAKernelFunctionCursesItUntilItMatchesAgain) {
    load_kernel_copy();
    call(0x80000000 + kKernelFn);
    PsxKernelBlessStats stats{};
    psx_kernel_bless_stats(&stats);
    uint64_t invalidations = stats.invalidations;
    psx_write_word(0x80000000 + kKernelFn + 4, 0x24020055);  // the guest patches its kernel copy
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.invalidations, invalidations + 1);
    EXPECT_EQ(stats.blessed, 0u);

    uint64_t hits = g_dispatch_static_hits;
    call(0x80000000 + kKernelFn);
    EXPECT_EQ(ctx.r[2], 0x55u) << "the patched RAM code ran, not the translation";
    EXPECT_EQ(g_dispatch_static_hits, hits);
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.cursed, 1u);

    psx_write_word(0x80000000 + kKernelFn + 4, 0x24020099);
    call(0x80000000 + kKernelFn);
    EXPECT_EQ(ctx.r[2], 0x99u);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1) << "the write reset the verdict; RAM matches the ROM again";
}

TEST_F(Dispatcher, WritesOutsideAFunctionAndStateLoadsTreatBlessStatesDifferently) {
    load_kernel_copy();
    call(0x80000000 + kKernelFn);
    psx_write_byte(0x80000000 + kKernelFn + 0x40, 1);  // inside the window, outside the function
    PsxKernelBlessStats stats{};
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.blessed, 1u);
    uint64_t invalidations = stats.invalidations;
    psx_kernel_bless_note_range(0x4000, 0x2000);  // a state load overlapping the window
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.blessed, 0u);
    EXPECT_EQ(stats.invalidations, invalidations + 1);
}

TEST_F(Dispatcher, KernelBlessSwitchedOffSendsKernelKeysToTheDirtyPath) {
    psx_test::ScopedEnv off("PSX_KERNEL_BLESS", "0");
    psx_kernel_bless_reset_for_boot();
    load_kernel_copy();
    uint64_t hits = g_dispatch_static_hits;
    call(0x80000000 + kKernelFn);
    EXPECT_EQ(g_dispatch_static_hits, hits) << "the kernel key missed the table";
    EXPECT_EQ(ctx.r[2], 0u) << "neither the translation nor the interpreter ran it";
    EXPECT_TRUE(unknown_addresses().empty()) << "the last resort decoded its jr ra";
    EXPECT_EQ(ctx.pc, 0u);
}

TEST(KernelBlessWindow, WindowBeyondTheRomIsFatal) {
    static const PsxBiosImage image = {0x500, 0x4BA0, 0x7F000, 0, 0, PSX_BIOS_SIZE, 0, "", "BAD", 0};
    static const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0};
    EXPECT_EXIT(
        {
            psx_bios_activate(&backend);
            psx_kernel_bless_reset_for_boot();
            psx_kernel_bless_dispatchable(0x540);
        },
        ::testing::ExitedWithCode(1),
        "FATAL: psx_bios_image kbless window \\[0x7F000,\\+0x46A0\\) exceeds the 524288-byte ROM\n");
}

TEST_F(Dispatcher, ShellRangeBelongsToTheBiosUntilTheGameStarts) {
    // The game's text covers the shell's RAM: the BIOS shell sits there now
    // ("jr ra; addiu v0,zero,0x77"), the game's own code will replace it.
    static std::vector<uint8_t> image;
    image.assign(ram + kTextLo, ram + 0x31000);
    dirty_ram_register_text_image(kTextLo, image.data(), (uint32_t)image.size());
    psx_write_word(0x80030000, 0x03E00008);  // the BIOS copies its shell in through the bus
    psx_write_word(0x80030004, 0x24020077);

    uint64_t hits = g_dispatch_static_hits;
    call(0x80030000);
    EXPECT_EQ(ctx.r[2], 0x77u);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1) << "RAM differs from the game's text: the shell's translation";

    ctx.r[2] = 0;
    s_game_started = 1;
    call(0x80030000);
    EXPECT_EQ(ctx.r[2], 0x77u);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1) << "after game start the dirty-RAM path runs it";
}

TEST_F(Dispatcher, RomAddressesUseTheirPhysicalKey) {
    uint64_t hits = g_dispatch_static_hits;
    call(0xBFC00000);
    EXPECT_EQ(ctx.r[2], 0x42u);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1);
    ctx.r[2] = 0;
    call(0x1FC00000);
    EXPECT_EQ(ctx.r[2], 0x42u);
}

// --- BIOS call vectors ---

void write_stub(uint32_t at, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    psx_write_word(at, w0);
    psx_write_word(at + 4, w1);
    psx_write_word(at + 8, w2);
    psx_write_word(at + 12, w3);
}

TEST_F(Dispatcher, CallVectorStubIsRunByTheDispatcher) {
    write_stub(0xB0, 0x3C08BFC0, 0x25080000, 0x01000008, 0);  // lui t0,0xBFC0; addiu t0,t0,0; jr t0; nop
    call(0xB0);
    EXPECT_EQ(ctx.r[8], 0xBFC00000u);
    EXPECT_EQ(ctx.r[2], 0x42u);
    // Stub: refill from word 0 (7) + four steps; then the ROM function:
    // uncached fetch (4) + two steps.
    EXPECT_EQ(psx_cycle_count, 7u + 4 + 4 + 2);
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{0xB0, 0xBFC00000}));
}

TEST_F(Dispatcher, CallVectorStubSignExtendsItsLowHalf) {
    write_stub(0xA0, 0x3C08BFC1, 0x25088000, 0x01000008, 0);
    call(0xA0);
    EXPECT_EQ(ctx.r[8], 0xBFC08000u);
    EXPECT_EQ(unknown_addresses(), (std::vector<uint32_t>{0xBFC08000}));
}

TEST_F(Dispatcher, ChangedStubPatternIsNotEmulated) {
    write_stub(0xB0, 0x3C08BFC0, 0x25080000, 0x01000008, 0x24050001);  // delay slot: addiu a1,zero,1
    call(0xB0);
    EXPECT_EQ(ctx.r[5], 1u) << "the stub was interpreted, delay slot included";
    EXPECT_EQ(ctx.r[2], 0x42u);
    EXPECT_EQ(psx_test::dispatches(), (std::vector<uint32_t>{0xB0, 0xBFC00000}));
}

TEST_F(Dispatcher, ShortcutHookAnswersBeforeAnything) {
    g_psx_bios_hle_hook = [](CPUState *c, uint32_t address) {
        c->r[2] = address;
        return 1;
    };
    uint64_t hits = g_dispatch_static_hits;
    call(0xBFC00000);
    EXPECT_EQ(ctx.r[2], 0x1FC00000u) << "the hook sees the physical address";
    EXPECT_EQ(g_dispatch_static_hits, hits);
}

// --- nested calls and bails ---

uint32_t g_mover_next;  // where the stack-moving function returns to
int g_end_runs;

// sp -= 16, then return to g_mover_next.
void fx_sp_mover(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(0xBFC00020)
    PSX_BLOCK(ctx, 0xBFC00020, 2);
    PSX_ADDIU(ctx, 29, 29, -16);
    PSX_NOP(ctx);
    ctx->r[31] = g_mover_next;
    PSX_BLOCK_END(ctx, ctx->r[31]);
    PSX_JUMP_OUT(ctx, ctx->r[31]);
}

// sp += 16 and return to the outer caller.
void fx_restore(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(0x80006000)
    PSX_BLOCK(ctx, 0x80006000, 1);
    PSX_ADDIU(ctx, 29, 29, 16);
    ctx->r[31] = kDispatchCaller;
    PSX_BLOCK_END(ctx, kDispatchCaller);
    PSX_JUMP_OUT(ctx, kDispatchCaller);
}

// Returns to the dispatcher with pc 0.
void fx_end(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(0x80007000)
    g_end_runs++;
    PSX_BLOCK(ctx, 0x80007000, 1);
    PSX_NOP(ctx);
    PSX_BLOCK_END(ctx, 0);
    PSX_LEAVE(ctx);
}

// A host routine inside guest code that makes a nested call (as a syscall or
// interrupt delivery does), then leaves with whatever pc the nested call left.
template <uint32_t Self, uint32_t Target, uint32_t Return>
void fx_nested(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(Self)
    PSX_BLOCK(ctx, Self, 1);
    PSX_NOP(ctx);
    psx_dispatch_call(ctx, Target, Return);
    PSX_LEAVE(ctx);
}

const PsxBiosDispatchRow kBailRows[] = {
    {0x6000, 0, fx_restore},
    {0x7000, 0, fx_end},
    {0x1FC00010, 0, fx_nested<0xBFC00010, 0xBFC00020, 0xBFC00018>},
    {0x1FC00020, 0, fx_sp_mover},
    {0x1FC00030, 0, fx_nested<0xBFC00030, 0xBFC00010, 0xBFC00038>},
};

class Bails : public Dispatcher {
protected:
    void SetUp() override {
        Dispatcher::SetUp();
        psx_dispatch_set_bios_table(kBailRows, sizeof kBailRows / sizeof kBailRows[0]);
        g_end_runs = 0;
    }
};

TEST_F(Bails, WrongReturnFromANestedCallIsResolvedByTheWaitingCaller) {
    g_mover_next = 0x80006000;
    call(0xBFC00010);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 1u) << "the outer call was waiting for exactly that pc and sp";
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(ctx.r[29], kDispatchStack);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Bails, NestedLevelsUnwindToTheOutermostDispatch) {
    g_mover_next = 0x80007000;
    psx_dispatch(&ctx, 0xBFC00030);  // two nested calls deep, the innermost returns with sp moved
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u) << "the outermost level continued at the returned ra";
    EXPECT_EQ(g_end_runs, 2) << "once inside the nested call, once after flattening";
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.r[29], kDispatchStack - 16);
}

// Moves sp into the scratchpad and returns to the caller with ra = caller.
void fx_scratch_stack(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(0xBFC00040)
    PSX_BLOCK(ctx, 0xBFC00040, 1);
    PSX_NOP(ctx);
    ctx->r[29] = 0x1F8003F0;
    PSX_BLOCK_END(ctx, ctx->r[31]);
    PSX_JUMP_OUT(ctx, ctx->r[31]);
}

TEST_F(Bails, StackSwitchToScratchpadStillEndsTheNestedCall) {
    static const PsxBiosDispatchRow rows[] = {{0x1FC00040, 0, fx_scratch_stack}};
    psx_dispatch_set_bios_table(rows, 1);
    call(0xBFC00040);
    EXPECT_EQ(g_psx_bail_first, 0u);
    EXPECT_EQ(ctx.r[29], 0x1F8003F0u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_TRUE(unknown_addresses().empty());
}

// --- tables and backends ---

TEST(DispatchTables, BiosSearchUsesTheTablesOwnRowCount) {
    static PsxBiosDispatchRow rows[4000];
    for (uint32_t i = 0; i < 4000; i++) rows[i] = {0x1FC00000 + 4 * i, 0, nullptr};
    psx_dispatch_set_bios_table(rows, 4000);
    EXPECT_EQ(psx_bios_table_find(0x1FC00000 + 4 * 3999), &rows[3999]) << "beyond a fixed bound of 3,988";
    EXPECT_EQ(psx_bios_table_find(0x1FC00000), &rows[0]);
    EXPECT_EQ(psx_bios_table_find(0x1FC00002), nullptr);
    EXPECT_EQ(psx_bios_table_find(0x1FC00000 + 4 * 4000), nullptr);
    psx_dispatch_set_bios_table(rows, 1);
    EXPECT_EQ(psx_bios_table_find(0x1FC00000), &rows[0]);
    psx_dispatch_set_bios_table(nullptr, 0);
    EXPECT_EQ(psx_bios_table_find(0x1FC00000), nullptr);
}

TEST(BiosBackends, RegistryFindsActivatesAndReportsSelectableImages) {
    EXPECT_EQ(g_psx_cps_mode, 1) << "marked by the generated layer before main";
    const PsxBiosBackend *bundled = psx_bios_bundled();
    ASSERT_NE(bundled, nullptr);
    EXPECT_STREQ(bundled->image->name, "OPENBIOS");
    EXPECT_EQ(psx_bios_find("OPENBIOS"), bundled);
    EXPECT_EQ(psx_bios_find("openbios"), nullptr) << "names compare exactly";
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);

    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    static const PsxBiosBackend no_image = {nullptr, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(psx_bios_activate(&no_image), 0);

    ASSERT_EQ(psx_bios_register_backend(&kFixtureBackend), 1);
    ASSERT_EQ(psx_bios_register_backend(&kFixtureBackend), 1) << "registered once";
    EXPECT_EQ(psx_bios_find("FIXTURE"), &kFixtureBackend);
    EXPECT_EQ(psx_bios_has_selectable(), 1) << "the fixture image is not built in";
    ASSERT_EQ(psx_bios_activate(&kFixtureBackend), 1);
    EXPECT_EQ(psx_bios_active, &kFixtureBackend);
    EXPECT_EQ(psx_bios_image.kernel_lo, kKernelLo);
    EXPECT_EQ(psx_bios_kernel_body_count, 1u);
    // Activation turns both shortcuts off.
    psx_bios_hle_configure(0, 1);
    ASSERT_EQ(psx_bios_hle_boot_skip_enabled(), 1) << "the fixture image has a shell anchor";
    ASSERT_EQ(psx_bios_activate(&kFixtureBackend), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

    ASSERT_EQ(psx_bios_activate(bundled), 1);
    // The built-in backend is our translated BIOS (kernel window 0x500-0x4B9F),
    // or without the guest toolchain the stand-in, which has no kernel window.
    const bool standin = psx_bios_image.kernel_hi == psx_bios_image.kernel_lo;
    EXPECT_TRUE(standin || (psx_bios_image.kernel_lo == 0x500u && psx_bios_image.kernel_hi == 0x4BA0u))
        << std::hex << psx_bios_image.kernel_lo << "-" << psx_bios_image.kernel_hi;
}

TEST(BiosBackends, DispatchDoesNothingWithoutAnActiveBackend) {
    const PsxBiosBackend *saved = psx_bios_active;
    psx_bios_active = nullptr;
    CPUState ctx{};
    ctx.pc = 0x1234;
    psx_dispatch(&ctx, 0xBFC00000);
    psx_dispatch_call(&ctx, 0xBFC00000, 0x80001000);
    EXPECT_EQ(ctx.pc, 0x1234u);
    psx_bios_active = saved;
}

}  // namespace
