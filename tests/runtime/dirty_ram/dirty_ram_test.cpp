// Page dirty bits, the dirty rule and text-image validation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

constexpr uint32_t TEXT_LO = 0x10000;
constexpr uint32_t TEXT_SIZE = 0x4000;

class DirtyRam : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        image.assign(TEXT_SIZE, 0);
        for (uint32_t i = 0; i < TEXT_SIZE; i++) image[i] = (uint8_t)(i * 7 + 1);
        std::memcpy(ram + TEXT_LO, image.data(), TEXT_SIZE);
        g_overlay_region_floor = TEXT_LO + TEXT_SIZE;
        dirty_ram_register_text_image(TEXT_LO, image.data(), TEXT_SIZE);
    }
    void TearDown() override { text_ref_image = nullptr; }
    std::vector<uint8_t> image;
};

bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1; }

TEST_F(DirtyRam, KernelAreaStoresMarkTheirPageDirty) {
    uint32_t gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80001234, 1);
    EXPECT_TRUE(page_dirty(1));
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_byte(0x80001238, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "already dirty: no new generation";
    psx_write_word(0x80050000, 1);
    EXPECT_FALSE(page_dirty(0x50)) << "stores outside the kernel area never set a dirty bit";
}

TEST_F(DirtyRam, SameValueStoreDoesNotMarkTextModified) {
    uint32_t w;
    std::memcpy(&w, image.data() + 0x100, 4);
    psx_write_word(0x80000000 + TEXT_LO + 0x100, w);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    EXPECT_TRUE(dirty_ram_text_native_ok(TEXT_LO + 0x100));
    psx_write_byte(0x80000000 + TEXT_LO + 0x100, image[0x100] ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << (TEXT_LO >> 12));
    EXPECT_FALSE(dirty_ram_text_native_ok(TEXT_LO + 0x100)) << "RAM now differs from the image";
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_GE(dirty_ram_text_native_blocked(), 1u);
}

TEST_F(DirtyRam, DirtyRuleOrder) {
    // The inline form gives the same answers.
    for (bool (*dirty)(uint32_t) : {dirty_ram_is_dirty, dirty_ram_is_dirty_inline}) {
        SetUp();
        g_overlay_region_floor = 0x98000;
        EXPECT_TRUE(dirty(0x98000));
        EXPECT_TRUE(dirty(0x1FFFFC));
        EXPECT_FALSE(dirty(0x97FFC)) << "below the floor the page bit decides";
        dirty_ram_mark_executable_range(0x97000, 4);
        EXPECT_TRUE(dirty(0x97FFC));
        EXPECT_FALSE(dirty(0x200000)) << "not RAM";
        EXPECT_FALSE(dirty(0xFFFFFFFFu)) << "not RAM";
        g_text_image_lo = 0x20000;
        EXPECT_TRUE(dirty(0x1FFFC)) << "between 64 KiB and the text start";
        EXPECT_FALSE(dirty(0xFFFC));
        dirty_ram_mark_executable_range(0x1000, 4);
        EXPECT_TRUE(dirty(0x1FFC)) << "a marked kernel-area page";
        const int forced = g_dirty_ram_force_interp;
        g_dirty_ram_force_interp = 1;  // PSX_FORCE_INTERP read as on
        EXPECT_TRUE(dirty(0x50000)) << "forced: a clean page of the text";
        EXPECT_FALSE(dirty(0xF000)) << "forced: never the first 64 KiB";
        g_dirty_ram_force_interp = forced;
    }
}

TEST_F(DirtyRam, MarkedRangePastTheEndOfRamStopsAtTheLastPage) {
    dirty_ram_mark_executable_range(0x1FF800, 0x10000);
    EXPECT_TRUE(page_dirty(511));
    EXPECT_FALSE(page_dirty(0)) << "no wrap into the first page";
    dirty_ram_mark_executable_range(0x1000, 0);
    EXPECT_FALSE(page_dirty(1)) << "a length of 0 covers nothing";
}

TEST_F(DirtyRam, FunctionRangesValidateAgainstTheImage) {
    const uint32_t fn[] = {0x80000000 + TEXT_LO + 0x40, 0x20};
    EXPECT_TRUE(dirty_ram_text_native_ok_ranges(fn, 1));
    const uint32_t empty[] = {0x80000000 + TEXT_LO, 0};
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(empty, 1)) << "a zero-length range refuses";
    const uint32_t outside[] = {0x80000000 + TEXT_LO + TEXT_SIZE - 4, 8};
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(outside, 1));
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(nullptr, 1));

    ram[TEXT_LO + 0x50] ^= 0xFF;  // changed behind the bus: not noticed until the page is dirty
    EXPECT_TRUE(dirty_ram_text_native_ok_ranges(fn, 1));
    dirty_ram_mark_executable_range(TEXT_LO + 0x50, 1);
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(fn, 1));
    uint64_t count = 0;
    DirtyRamMismatchDetail detail{};
    dirty_ram_text_exact_mismatch_stats(&count, &detail);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(detail.mismatch_address, TEXT_LO + 0x50);
    EXPECT_EQ(detail.image_byte, image[0x50]);
    EXPECT_EQ(detail.live_byte, (uint32_t)(image[0x50] ^ 0xFF));
}

// The memo keeps a pass that needed no compare too (the game's pages once
// its start has cleared their load-time marks): the dispatcher's row memo
// then holds and a dispatch does not walk the ranges again. A dirty mark, a
// store or replaced RAM takes the pass back: the range is looked at again,
// and compared where a mark or the store now asks for it.
TEST_F(DirtyRam, APassWithoutACompareIsKeptUntilAMarkOrAStore) {
    const uint32_t fn[] = {0x80000000 + TEXT_LO + 0x40, 0x20};
    const struct {
        const char *change;
        void (*apply)();
        bool compared;  // the changed byte is seen
    } changes[] = {
        {"a dirty mark", [] { dirty_ram_mark_executable_range(TEXT_LO + 0x50, 1); }, true},
        {"a state's dirty bitmap",
         [] {
             uint32_t words[PSX_PAGE_BITMAP_WORDS] = {};
             words[0] = 1u << (TEXT_LO >> 12);
             dirty_ram_set_bitmap_words(words, PSX_PAGE_BITMAP_WORDS);
         },
         true},
        {"a store", [] { psx_write_byte(0x80000000 + TEXT_LO + 0x50, ram[TEXT_LO + 0x50]); }, true},
        {"replaced RAM", [] { dirty_ram_note_bytes_replaced(); }, false},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.change);
        uint64_t memo = UINT64_MAX;
        const uint64_t generation = dirty_ram_text_generation();
        ASSERT_TRUE(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo));
        EXPECT_NE(memo, UINT64_MAX) << "no compare was needed: the pass is kept";
        const uint64_t kept = memo;
        EXPECT_TRUE(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo));
        EXPECT_EQ(memo, kept);
        ram[TEXT_LO + 0x50] ^= 0xFF;  // behind the bus: seen once the page must be compared
        c.apply();
        EXPECT_NE(dirty_ram_text_generation(), generation) << "rows' memos are taken back";
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo), !c.compared);
        ram[TEXT_LO + 0x50] ^= 0xFF;
        dirty_ram_set_bitmap_words(std::vector<uint32_t>(PSX_PAGE_BITMAP_WORDS, 0).data(), PSX_PAGE_BITMAP_WORDS);
        dirty_ram_register_text_image(TEXT_LO, image.data(), TEXT_SIZE);
    }
}

// The drive's DMA marks every word it moves. Once a page is marked, marking
// it again changes no mark: the memos of the game's functions stay (the code
// generation, which other caches key on, still moves). Words moved over the
// text image are stores into it: they take the memos back, and the function
// whose bytes they changed is compared and refused.
TEST_F(DirtyRam, DmaWordsKeepTheMemosUnlessTheyLandInTheText) {
    const uint32_t fn[] = {0x80000000 + TEXT_LO + 0x40, 0x20};
    const auto dma_word = [](uint32_t o, uint32_t w) {
        psx_write_word(0x80000000 + o, w);
        dirty_ram_mark_executable_range(o, 4);
    };
    const auto image_word = [&](uint32_t o) {
        uint32_t w;
        std::memcpy(&w, image.data() + (o - TEXT_LO), 4);
        return w;
    };
    const uint32_t data = TEXT_LO + TEXT_SIZE + 0x100;  // past the image
    dma_word(data, 1);
    dma_word(TEXT_LO + 0x100, image_word(TEXT_LO + 0x100));  // the function's page marked, its bytes kept
    uint64_t memo = UINT64_MAX;
    ASSERT_TRUE(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo));
    const uint64_t kept = memo, generation = dirty_ram_text_generation();
    const uint32_t code_gen = g_dirty_ram_code_gen;
    for (uint32_t i = 0; i < 64; i++) dma_word(data + 4 * i, i);
    EXPECT_EQ(dirty_ram_text_generation(), generation) << "no mark changed: the rows' memos stay";
    EXPECT_EQ(g_dirty_ram_code_gen, code_gen + 64);
    EXPECT_TRUE(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo));
    EXPECT_EQ(memo, kept);
    dma_word(TEXT_LO + 0x48, ~image_word(TEXT_LO + 0x48));
    EXPECT_NE(dirty_ram_text_generation(), generation) << "a word over the text image";
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges_memo(fn, 1, &memo)) << "the changed function is refused";
}

TEST_F(DirtyRam, BlessingTranslatedBytesAllowsNativeRunsAgain) {
    const uint8_t translated[4] = {'T', 'E', 'X', 'T'};
    for (int i = 0; i < 4; i++) psx_write_byte(0x80000000 + TEXT_LO + 0x200 + i, translated[i]);
    EXPECT_FALSE(dirty_ram_text_native_ok(TEXT_LO + 0x200));
    ASSERT_NE(dirty_ram_text_diverged_bitmap_word(0), 0u);
    dirty_ram_text_bless(TEXT_LO + 0x200, translated, 4);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_TRUE(dirty_ram_text_native_ok(TEXT_LO + 0x200));
    EXPECT_EQ(image[0x200], 'T') << "the image now holds the blessed bytes";
}

TEST_F(DirtyRam, ClearingTheBaselineForgetsLoadTimeMarks) {
    dirty_ram_mark_executable_range(0, 0x20000);
    dirty_ram_clear_image_baseline();
    EXPECT_TRUE(page_dirty(0)) << "the kernel area keeps its marks";
    EXPECT_FALSE(page_dirty(TEXT_LO >> 12));
    EXPECT_FALSE(page_dirty((TEXT_LO + TEXT_SIZE - 1) >> 12));
    EXPECT_TRUE(page_dirty((TEXT_LO + TEXT_SIZE) >> 12)) << "beyond the text stays dirty";
}

TEST_F(DirtyRam, WatchedPagesCountWritesAndTellTheOverlayLoader) {
    overlay_watch_set_range(0x80000, 0x2000);
    psx_write_word(0x80081000, 1);
    psx_write_byte(0x80082000, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80000, 0x2000), 1u);
    EXPECT_EQ(g_overlay_loader_double.code_writes, 1u);
    EXPECT_EQ(g_overlay_loader_double.active_write_checks, (std::vector<uint32_t>{0x81000}));
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80000, 0), 0u);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80000, 0x2000), 3u);
    EXPECT_EQ(g_overlay_loader_double.resyncs, 1u);
}

// A state load replaces RAM behind the bus: text that differs from the image
// in the loaded RAM is not run from the image's translation (as it was not
// before the save, when a store had marked its page); text equal to the
// image still is.
TEST_F(DirtyRam, TextTheLoadedRamChangedIsComparedAgain) {
    psx_write_byte(0x80000000 + TEXT_LO + 0x1100, image[0x1100] ^ 0xFF);
    ASSERT_FALSE(dirty_ram_text_native_ok(TEXT_LO + 0x1100));
    for (void (*resync)() : {overlay_watch_invalidate_after_ram_restore, dirty_ram_text_guard_resync_after_restore}) {
        resync();
        EXPECT_FALSE(dirty_ram_text_native_ok(TEXT_LO + 0x1100)) << "the changed page";
        EXPECT_TRUE(dirty_ram_text_native_ok(TEXT_LO + 0x2100)) << "a page equal to the image";
    }
}

TEST_F(DirtyRam, StoresIntoExecutedPagesClearTheInterpretersMarks) {
    g_dirty_ram_exec_page_bitmap[0] = 1u << 20;
    g_dirty_ram_exec_pc_bitmap[20 * 16 + 3] = 0xFF;
    g_dirty_ram_dispatch_pc_bitmap[20 * 16 + 15] = 1;
    g_dirty_ram_exec_pc_bitmap[21 * 16] = 1;
    psx_write_half(0x80014000, 1);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[20 * 16 + 3], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[20 * 16 + 15], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[21 * 16], 1u) << "other pages keep their marks";
}

TEST_F(DirtyRam, StateLoadWritesTheBitmapBack) {
    uint32_t words[20] = {};
    words[0] = 0x5;
    words[15] = 0x80000000;
    words[16] = 0xFFFFFFFF;  // beyond the bitmap: ignored
    uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 20);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0x5u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

}  // namespace
