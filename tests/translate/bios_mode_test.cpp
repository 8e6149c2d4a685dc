// The BIOS mode of the translator on a small ROM: a routine that runs from
// ROM calls the shell (copied to RAM 0x30000), which calls the kernel (copied
// to RAM 0x500). The dispatcher finds each through its key kind, the kernel
// bless guards the kernel copy, continuation stubs enter mid-routine, and the
// translated run ends like the interpreted run of the same code in RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bios_functions.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/guest/guest_program.h"
#include "tools/psx_translate/translate_bios.h"

namespace {

constexpr uint32_t kReturn = 0x80001230;  // the host caller waits here; never run
constexpr uint32_t kStack = 0x801FFF00;
constexpr uint32_t kResults = 0x80100000;  // rom_main, shell_main, kernel_sum results
constexpr uint32_t kRomMain = 0xBFC00000;
constexpr uint32_t kShellMain = 0x80030000;
constexpr uint32_t kKernelSum = 0x80000500;
constexpr uint32_t kKernelLoop = 0x80000504;  // the loop head inside kernel_sum
constexpr uint32_t kRomCopy = 0x80040000;     // where the interpreted run places rom_main
constexpr uint32_t kRegionBytes = 0x100;      // every region's code fits in this

// kernel_sum(n) = 7 + n(n+1)/2; shell_main(n) = 3 * that; rom_main(n) = shell + 1000.
uint32_t kernel_sum(uint32_t n, uint32_t base = 7) { return base + n * (n + 1) / 2; }

class BiosModeTest : public psx_guest_test::GuestProgramTest {
protected:
    void SetUp() override {
        GuestProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ifstream in(PSX_BIOS_FIXTURE_ROM, std::ios::binary);
        rom_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(rom_.size(), (size_t)PSX_BIOS_SIZE);
        saved_rom_.assign(bios_rom, bios_rom + PSX_BIOS_SIZE);
        saved_table_ = psx_dispatch_bios_table(&saved_rows_);
        load_program("hello");  // a reset machine
    }
    void TearDown() override {
        unregister_game_image();
        if (!saved_rom_.empty()) std::memcpy(bios_rom, saved_rom_.data(), PSX_BIOS_SIZE);
        psx_dispatch_set_bios_table(saved_table_, saved_rows_);  // the built-in BIOS's, for later tests
        psx_bios_activate(psx_bios_bundled());
        psx_kernel_bless_reset_for_boot();
        GuestProgramTest::TearDown();
    }

    // Puts the fixture into the ROM and copies the shell and the kernel to
    // RAM with guest stores, as the BIOS does at boot.
    void copy_to_ram() {
        std::memcpy(bios_rom, rom_.data(), PSX_BIOS_SIZE);
        CPUState &ctx = guest_harness_cpu();
        for (uint32_t i = 0; i < kRegionBytes; i += 4) {
            uint32_t shell, kernel;
            std::memcpy(&shell, bios_rom + 0xA500 + i, 4);
            std::memcpy(&kernel, bios_rom + 0x1E4D4 + i, 4);
            ctx.write_word(kShellMain + i, shell);
            ctx.write_word(kKernelSum + i, kernel);
        }
    }
    void use_translation() {
        // As at boot: the game's text image is registered while RAM at 0x30000
        // holds the shell, not the game, so the shell is not game code.
        game_image_.assign(0x30000, 0);
        dirty_ram_register_text_image(0x20000, game_image_.data(), (uint32_t)game_image_.size());
        copy_to_ram();
        psx_kernel_bless_reset_for_boot();
        trb_fixture::psx_translated_bios_install();
        ASSERT_EQ(1, psx_bios_activate(&trb_fixture::OpenBIOS_psx_bios_backend));
    }
    // No BIOS table: the same code, rom_main copied to RAM too, all interpreted.
    void use_interpreter() {
        copy_to_ram();
        std::memcpy(ram + (kRomCopy & 0x1FFFFF), bios_rom, kRegionBytes);
        psx_dispatch_set_bios_table(nullptr, 0);
        unregister_game_image();
        dirty_ram_mark_executable_range(0x500, kRegionBytes);
        dirty_ram_mark_executable_range(0x30000, kRegionBytes);
        dirty_ram_mark_executable_range(kRomCopy & 0x1FFFFF, kRegionBytes);
    }

    void unregister_game_image() {
        text_ref_image = nullptr;
        text_ref_lo = text_ref_hi = 0;
    }

    CPUState &call(uint32_t address, uint32_t a0, uint32_t v0 = 0) {
        CPUState &ctx = guest_harness_cpu();
        ctx.cop0[PSX_COP0_SR] = 0;  // no interrupts: the runs compare exactly
        ctx.r[2] = v0;
        ctx.r[4] = a0;
        ctx.r[29] = kStack;
        ctx.r[31] = kReturn;
        psx_dispatch_call(&ctx, address, kReturn);
        return ctx;
    }
    uint32_t result(uint32_t index) { return guest_harness_word(kResults + 4 * index); }

    std::vector<uint8_t> rom_, saved_rom_, game_image_;
    const PsxBiosDispatchRow *saved_table_ = nullptr;
    uint32_t saved_rows_ = 0;
};

TEST_F(BiosModeTest, TableHoldsEveryKeyKindAndTheImageRecord) {
    use_translation();
    struct Row {
        uint32_t key;
        bool stub;
    };
    // Kernel by RAM address, shell by ROM address, ROM code by ROM address;
    // addresses entered mid-routine lead to continuation stubs.
    const Row rows[] = {{0x500, false}, {0x504, true}, {0x1FC0A500, false}, {0x1FC0A510, true}, {0x1FC00000, false}};
    const PsxBiosDispatchRow *kernel = psx_bios_table_find(0x500);
    ASSERT_NE(nullptr, kernel);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        const PsxBiosDispatchRow *row = psx_bios_table_find(r.key);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(0u, row->zero);
        EXPECT_EQ(r.stub, row->fn != trb_fixture::OpenBIOS_func_00000500 &&
                              row->fn != trb_fixture::OpenBIOS_func_1FC0A500 &&
                              row->fn != trb_fixture::OpenBIOS_func_1FC00000);
    }
    EXPECT_EQ(nullptr, psx_bios_table_find(0x30000)) << "the shell is keyed by its ROM address only";
    EXPECT_EQ(psx_bios_table_find(0x504)->fn, trb_fixture::OpenBIOS_func_00000500_cont_80000504);

    EXPECT_EQ(0x500u, psx_bios_image.kernel_lo);
    EXPECT_EQ(0x4BA0u, psx_bios_image.kernel_hi);
    EXPECT_EQ(0x1E4D4u, psx_bios_image.kernel_rom_offset);
    EXPECT_EQ(kShellMain, psx_bios_image.shell_entry);
    EXPECT_EQ(0u, psx_bios_image.event_callback_return);
    EXPECT_EQ(0x80000u, psx_bios_image.rom_size);
    EXPECT_EQ(64u, std::strlen(psx_bios_image.sha256_hex));
    EXPECT_EQ(std::string::npos, std::string(psx_bios_image.sha256_hex).find_first_not_of("0123456789abcdef"));
    EXPECT_STREQ("PSXTOVREL TEST ROM", psx_bios_image.name);
    // Every kernel key with its routine's RAM range, sorted.
    ASSERT_EQ(4u, psx_bios_kernel_body_count);
    for (uint32_t i = 0; i < psx_bios_kernel_body_count; i++) {
        const PsxBiosKernelBody &b = psx_bios_kernel_bodies[i];
        EXPECT_EQ(0x500u, b.start);
        EXPECT_EQ(0x528u, b.end);
        if (i) {
            EXPECT_LT(psx_bios_kernel_bodies[i - 1].key, b.key);
        }
    }
}

TEST_F(BiosModeTest, TranslatedRunEndsLikeTheInterpretedOne) {
    use_translation();
    uint64_t before = g_dirty_ram_insns_run;
    uint64_t hits = g_dispatch_static_hits;
    CPUState fast = call(kRomMain, 10);
    EXPECT_EQ(0u, g_dirty_ram_insns_run - before) << "everything ran translated";
    // rom_main, shell_main, kernel_sum, then the resumes in shell_main and rom_main.
    EXPECT_EQ(5u, g_dispatch_static_hits - hits);
    uint32_t fast_results[3] = {result(0), result(1), result(2)};
    EXPECT_EQ(kernel_sum(10), fast_results[2]);
    EXPECT_EQ(3 * kernel_sum(10), fast_results[1]);
    EXPECT_EQ(3 * kernel_sum(10) + 1000, fast_results[0]);

    use_interpreter();
    std::memset(ram + (kResults & 0x1FFFFF), 0, 12);
    before = g_dirty_ram_insns_run;
    CPUState slow = call(kRomCopy, 10);
    EXPECT_GT(g_dirty_ram_insns_run - before, 30u) << "the reference ran through the interpreter";
    EXPECT_EQ(fast_results[0], result(0));
    EXPECT_EQ(fast_results[1], result(1));
    EXPECT_EQ(fast_results[2], result(2));
    EXPECT_EQ(0, std::memcmp(slow.r, fast.r, sizeof slow.r));
    EXPECT_EQ(slow.hi, fast.hi);
    EXPECT_EQ(slow.lo, fast.lo);
}

TEST_F(BiosModeTest, KernelBlessVerifiesTheCopyAndCursesItAfterAWrite) {
    use_translation();
    PsxKernelBlessStats s0, s;
    psx_kernel_bless_stats(&s0);  // the counters run on across boots
    EXPECT_EQ(kernel_sum(4), call(kKernelSum, 4).r[2]);
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(1u, s.verifies - s0.verifies);
    EXPECT_EQ(1u, s.native_hits - s0.native_hits);
    EXPECT_EQ(1u, s.blessed);
    EXPECT_EQ(0u, s.cursed);

    // The guest rewrites the first word: addiu v0, zero, 9.
    CPUState &ctx = guest_harness_cpu();
    ctx.write_word(kKernelSum, 0x24020009);
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(1u, s.invalidations - s0.invalidations);
    EXPECT_EQ(0u, s.blessed);
    uint64_t before = g_dirty_ram_insns_run;
    EXPECT_EQ(kernel_sum(4, 9), call(kKernelSum, 4).r[2]) << "the new bytes ran, not the translation";
    EXPECT_GT(g_dirty_ram_insns_run, before) << "through the interpreter";
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(0u, s.blessed);
    EXPECT_GE(s.cursed, 1u) << "every key of the changed routine is refused";

    // The ROM's bytes back in RAM: verified again and blessed.
    ctx.write_word(kKernelSum, 0x24020007);
    before = g_dirty_ram_insns_run;
    EXPECT_EQ(kernel_sum(4), call(kKernelSum, 4).r[2]);
    EXPECT_EQ(0u, g_dirty_ram_insns_run - before);
    psx_kernel_bless_stats(&s);
    EXPECT_EQ(1u, s.blessed);
    EXPECT_EQ(0u, s.cursed);
}

TEST_F(BiosModeTest, ContinuationStubEntersMidRoutine) {
    use_translation();
    uint64_t before = g_dirty_ram_insns_run;
    // At the loop head v0 already holds the running sum: 100 + 3 + 2 + 1.
    CPUState &ctx = call(kKernelLoop, 3, 100);
    EXPECT_EQ(106u, ctx.r[2]);
    EXPECT_EQ(106u, result(2));
    EXPECT_EQ(0u, ctx.r[4]);
    EXPECT_EQ(0u, g_dirty_ram_insns_run - before);
    EXPECT_EQ(0x504u, g_debug_current_func_addr) << "dispatched through the stub's key";

    // The same entry interpreted.
    use_interpreter();
    EXPECT_EQ(106u, call(kKernelLoop, 3, 100).r[2]);
    EXPECT_GT(g_dirty_ram_insns_run - before, 0u);
}

}  // namespace

namespace {

using namespace psx_translate;

constexpr const char *kGoodRegions =
    "name T\n"
    "region 0x1FC00000 0x1FC00100 0xBFC00000 0x1FC00000\n"
    "region 0x1FC0A500 0x1FC0A600 0x80030000 0x1FC0A500\n"
    "region 0x1FC1E4D4 0x1FC1E5D4 0x80000500 0x500\n";

// Maps the dispatcher could not honour are refused with the reason.
TEST(BiosModeMap, RefusesMapsTheDispatcherCannotHonour) {
    struct Case {
        const char *map;
        const char *message;
    };
    const Case cases[] = {
        {"name T\nregion 0x1FC00000 0x1FC00100 0xBFC00000 0x1FC00000\nfoo 1\n", "map line 3: unknown directive"},
        {"region 0x1FC00000 0x1FC00100 0xBFC00000 0x1FC00000\n", "names no image"},
        {"name T\n", "no region"},
        {"name T\nregion 0x1FC00000 0x1FC00100 0xBFC00000\n", "region needs"},
        {"name T\nregion 0x1FC00000 0x1FC00100 0xBFC00000 zz\n", "'zz' is not a number"},
        {"name T\nregion 0x00000000 0x00000100 0x80000000 0\n", "must be ROM addresses"},
        {"name T\nregion 0x1FC0A500 0x1FC0A600 0x80030000 0x30000\n", "under key 0x1FC0A500"},
        {"name T\nregion 0x1FC1E4D4 0x1FC1E5D4 0x80005000 0x5000\n", "outside the kernel window"},
        {"name T\nregion 0x1FC00000 0x1FC00100 0x80000500 0x500\n", "must come from the kernel image"},
        {"name T\nregion 0x1FC00000 0x1FC00100 0xBFC00000 0x1FC00000\n"
         "region 0x1FC00080 0x1FC00180 0xBFC00080 0x1FC00080\n",
         "regions 1 and 2 overlap"},
        {"name T\nregion 0x1FC00000 0x1FC00102 0xBFC00000 0x1FC00000\n", "not word-aligned"},
        {"name T\nbuiltin 2\nregion 0x1FC00000 0x1FC00100 0xBFC00000 0x1FC00000\n", "builtin is 0 or 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        BiosMap map;
        std::string error;
        bool ok = psx_bios_map_parse(c.map, map, error) && psx_bios_map_check(map, error);
        EXPECT_FALSE(ok);
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
    BiosMap map;
    std::string error;
    ASSERT_TRUE(psx_bios_map_parse(kGoodRegions, map, error)) << error;
    EXPECT_TRUE(psx_bios_map_check(map, error)) << error;
}

TEST(BiosModeMap, RefusesAWrongSizedRomAndEntriesOutsideTheCode) {
    BiosMap map;
    std::string error;
    ASSERT_TRUE(psx_bios_map_parse(std::string(kGoodRegions) + "entry 0xBFC00200\n", map, error)) << error;
    GuestProgram program;
    std::vector<uint8_t> rom(kBiosRomSize - 4, 0);
    EXPECT_FALSE(psx_bios_analyse(rom, map, nullptr, program, error));
    EXPECT_NE(std::string::npos, error.find("not 524288")) << error;
    rom.resize(kBiosRomSize, 0);  // all nops
    EXPECT_FALSE(psx_bios_analyse(rom, map, nullptr, program, error));
    EXPECT_NE(std::string::npos, error.find("entry 0xBFC00200 is not code")) << error;
    map.entries.clear();
    ASSERT_TRUE(psx_bios_analyse(rom, map, nullptr, program, error)) << error;
    ASSERT_EQ(3u, program.functions.size()) << "one routine per region";
    EXPECT_EQ(0x500u, psx_bios_dispatch_key(program.functions[0].entry));
    EXPECT_EQ(0x1FC0A500u, psx_bios_dispatch_key(program.functions[1].entry));
    EXPECT_EQ(0x1FC00000u, psx_bios_dispatch_key(program.functions[2].entry));
}

}  // namespace
