// Address decoding, store side effects and guards of the memory bus.
#include <gtest/gtest.h>

#include "devices/sio/sio.h"
#include "devices/sio/sio_internal.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "diagnostics/traces/parity_trace.h"
#include "disc/cdrom/cdrom.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/bus/memory_plain_store.h"
#include "runtime/interrupts/traps.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using MemoryBus = psx_test::ExecutionCoreTest;

// An address and what the decoder must make of it. For memory regions offset counts from the start
// of that region's storage; for I/O it is the full physical address, and for unmapped and KSEG2
// addresses it is 0.
struct DecodeCase {
    uint32_t address;
    PsxRegion region;
    uint32_t offset;
};

TEST_F(MemoryBus, DecodesEveryRegionInRuleOrder) {
    // RAM repeats every 2 MB through the first 8 MB: 0x00601234 is three times 0x200000 plus
    // 0x1234. Most other rows sit at the first or last word of a region or just past it, where a
    // wrong bound would show.
    const DecodeCase cases[] = {
        {0x00001234, PsxRegion::Ram, 0x1234},
        {0x80001234, PsxRegion::Ram, 0x1234},
        {0xA0001234, PsxRegion::Ram, 0x1234},
        {0x00601234, PsxRegion::Ram, 0x1234},  // fourth mirror
        {0x807FFFFC, PsxRegion::Ram, 0x1FFFFC},
        {0x00800000, PsxRegion::Unmapped, 0},
        {0x1F000000, PsxRegion::Expansion1, 0},
        {0x1F7FFFFC, PsxRegion::Expansion1, 0},
        {0x1F800000, PsxRegion::Scratchpad, 0},
        {0xBF8003FC, PsxRegion::Scratchpad, 0x3FC},
        {0x1F800400, PsxRegion::Unmapped, 0},
        {0x1F801070, PsxRegion::Io, 0x1F801070},
        {0xBF803FFC, PsxRegion::Io, 0x1F803FFC},
        {0x1FC00000, PsxRegion::Bios, 0},
        {0xBFC7FFFC, PsxRegion::Bios, 0x7FFFC},
        {0xBFC80000, PsxRegion::Unmapped, 0},
        {0xFFFE0130, PsxRegion::CacheCtrl, 0},
        {0xFFFE0134, PsxRegion::Kseg2, 0},
        {0xC0000000, PsxRegion::Kseg2, 0},
        {0x80F00000, PsxRegion::Unmapped, 0},  // GPU-DMA window not allocated yet
    };
    for (const DecodeCase &c : cases) {
        PsxDecoded d = psx_decode_address(c.address, 4);
        EXPECT_EQ((int)d.region, (int)c.region) << std::hex << c.address;
        EXPECT_EQ(d.offset, c.offset) << std::hex << c.address;
    }
    // At half width the same address falls through to the rule for the rest of KSEG2, so accesses
    // to it are ignored and counted there.
    EXPECT_EQ((int)psx_decode_address(0xFFFE0130, 2).region, (int)PsxRegion::Kseg2) << "cache control is word-only";
}

// The bus sends register accesses on without the full decode: that shortcut
// must pick out exactly the addresses the decode calls I/O, in every segment
// and width, with both mod windows as large as they can grow.
TEST_F(MemoryBus, TheRegisterShortcutTakesWhatTheDecodeCallsIo) {
    // Both allocations must precede the comparison: the decode depends on how much of each window
    // is in use, and the full size is the case where a window comes closest to the I/O span.
    ASSERT_NE(psx_mod_memory_alloc(PSX_MOD_WINDOW_SIZE, 0), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(PSX_MOD_WINDOW_SIZE, 0), 0u);
    // The I/O span runs from 0x1F801000 to 0x1F803FFF, so its first and last addresses are here
    // with their outside neighbours. The rest are near look-alikes: scratchpad, mod windows,
    // expansion and ROM.
    const uint32_t physical[] = {0x1F800FFF, 0x1F801000, 0x1F801803, 0x1F802FFF, 0x1F803FFF, 0x1F804000,
                                 0x1F7FFFFF, 0x1F8003FF, 0x1F0FFFFC, 0x1FC00000, 0x00F01000};
    // All eight 512 MB segments, including those where the same low bits are not I/O.
    const uint32_t segments[] = {0x00000000, 0x20000000, 0x40000000, 0x60000000,
                                 0x80000000, 0xA0000000, 0xC0000000, 0xE0000000};
    for (uint32_t segment : segments) {
        for (uint32_t p : physical) {
            for (uint32_t size : {1u, 2u, 4u}) {
                const uint32_t a = segment | p;
                // The expectation comes from the full decode instead of a table, so the shortcut
                // is held to whatever rules the decoder has.
                const bool io = psx_decode_address(a, size).region == PsxRegion::Io;
                EXPECT_EQ(psx_is_io_address(a), io) << std::hex << a << " size " << size;
            }
        }
    }
}

// Plants values straight into the backing arrays and reads them over the bus. An address that
// decodes to the wrong array gives 0 or another marker.
TEST_F(MemoryBus, ReadsReachTheRightStorage) {
    ram[0x1234] = 0x5A;
    scratchpad[0x10] = 0x77;
    bios_rom[0x100] = 0x99;
    cache_ctrl = 0x1E988;
    // 0xA0201234 is the second RAM mirror seen through KSEG1: both the segment bits and the 2 MB
    // bit must be dropped to reach 0x1234.
    EXPECT_EQ(psx_read_byte(0xA0201234), 0x5Au);
    EXPECT_EQ(psx_read_byte(0xBF800010), 0x77u) << "scratchpad through KSEG1";
    EXPECT_EQ(psx_read_word(0x1F800400), 0u);
    EXPECT_EQ(psx_read_word(0xBFC00100), 0x99u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
    // The counter is global, so its growth is compared and not its value.
    uint64_t kseg2_reads = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, kseg2_reads + 1);
    // Empty expansion space reads as all ones, and the bus gives the full 32 bits for half and
    // byte reads too. A caller that wants a narrow value has to cut it down itself.
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_half(0x1F000000), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_byte(0x1F000000), 0xFFFFFFFFu);
}

// RAM reads through the bus (DMA's list walks, the unaligned stores' reads)
// skip the full decode; the debug server's read watch still sees each word
// read inside its range, through every segment, and no narrower read.
TEST_F(MemoryBus, RamReadsReachTheReadWatch) {
    // The record is armed for frame 7 below, so the frame counter is set to the same number first.
    s_frame_count = 7;
    ASSERT_TRUE(debug_read_record_arm(7));
    s_rwatch_lo = 0x1000;
    // The upper bound is exclusive: 0x100C is the last watched word, and the read at 0x1010 adds
    // nothing.
    s_rwatch_hi = 0x1010;
    g_ram_read_watch_active = 1;
    ram[0x1004] = 0x44;
    ram[0x1010] = 0x55;
    const uint32_t count = s_rec_count;
    EXPECT_EQ(psx_read_word(0xA0001004), 0x44u);
    EXPECT_EQ(psx_read_word(0x00201004), 0x44u) << "a mirror";
    EXPECT_EQ(psx_read_half(0x80001004), 0x44u);
    EXPECT_EQ(psx_read_byte(0x80001004), 0x44u);
    EXPECT_EQ(psx_read_word(0x80001010), 0x55u) << "past the range";
    // Of the five reads only the two word reads of 0x1004 count. Both are recorded under the
    // physical address, whichever segment or mirror was used.
    EXPECT_EQ(s_rec_count, count + 2);
    EXPECT_EQ(s_rec_buf[count].addr, 0x1004u);
    EXPECT_EQ(s_rec_buf[count].val, 0x44u);
    // These switches are globals; left armed, they would go on recording the reads of later tests.
    g_ram_read_watch_active = 0;
    s_rwatch_lo = s_rwatch_hi = 0;
    debug_read_record_arm(-1);
}

TEST_F(MemoryBus, IoAccessesGoToTheRegisterDispatch) {
    i_mask = 0x1C;
    EXPECT_EQ(psx_read_half(0xBF801074), 0x1Cu);
    // Taken after the mask read, so the difference is the one byte store. The check through
    // cdrom_read calls the device directly and does not pass the bus counter.
    uint64_t mmio = g_mmio_access_count;
    psx_write_byte(0x1F801800, 0x101);
    EXPECT_EQ(cdrom_read(0x1F801800) & 3, 0x01u) << "a byte store passes its low 8 bits (index 1)";
    EXPECT_EQ(g_mmio_access_count, mmio + 1);
}

// The windows have no size until something is allocated from them. Each allocation moves the used
// end, and only addresses below that end decode to the window.
TEST_F(MemoryBus, ModWindowsAppearOnceAllocated) {
    // The address returned is the KSEG0 view of physical 0x1F000000, so the reads below reach the
    // same bytes without the segment bits. An alignment of 0 is accepted.
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0x1F000000), 0u) << "zeroed window bytes";
    psx_write_word(0x9F000004, 0xCAFEBABE);
    EXPECT_EQ(psx_read_word(0x1F000004), 0xCAFEBABEu);
    EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu) << "beyond the used bytes: expansion region";
    // The used end is already at 16, a multiple of the alignment, so no padding is added: the
    // blocks lie at 0x10 and 0x20.
    EXPECT_EQ(psx_mod_memory_alloc(16, 16), 0x9F000010u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 16), 0x9F000020u);
    // A refused request returns 0. That can't be mistaken for an allocation, since the window
    // starts at 0x9F000000.
    EXPECT_EQ(psx_mod_memory_alloc(0x100001, 0), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 0), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u) << "alignment not a power of two";
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u) << "alignment above 4096";

    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
    psx_write_word(0x80F00004, 0x12345678);
    EXPECT_EQ(psx_read_word(0x00F00004), 0x12345678u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00004), 0xF00004u);
    // Eight bytes are in use, offsets 0 to 7, so offset 8 is treated as an ordinary RAM mirror:
    // 0xF00008 masked to 2 MB is 0x100008.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00008), 0x100008u) << "outside the used part: RAM";
}

TEST_F(MemoryBus, CacheIsolatedStoresAreDroppedButCounted) {
    // Bit 16 of the status register isolates the cache: stores then go to the cache and not to
    // memory. The BIOS uses this to flush it, and letting those stores through would wipe low RAM.
    ctx.cop0[PSX_COP0_SR] |= 1u << 16;
    uint64_t stores = g_guest_store_count;
    psx_write_word(0x80000100, 5);
    psx_write_half(0x80000100, 5);
    psx_write_byte(0x80000100, 5);
    EXPECT_EQ(psx_read_word(0x80000100), 0u);
    EXPECT_EQ(g_guest_store_count, stores + 3);
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x804);
    EXPECT_EQ(cache_ctrl, 0x804u) << "cache control is written even while isolated";
    // With isolation lifted the same store lands, so the earlier 0 was due to the bit and not to
    // the address.
    ctx.cop0[PSX_COP0_SR] &= ~(1u << 16);
    psx_write_word(0x80000100, 5);
    EXPECT_EQ(psx_read_word(0x80000100), 5u);
}

TEST_F(MemoryBus, DroppedAndIgnoredStores) {
    psx_write_word(0xBFC00000, 0x1234);
    EXPECT_EQ(psx_read_word(0xBFC00000), 0u) << "ROM is read-only";
    uint64_t kseg2 = g_kseg2_ignored_writes;
    psx_write_word(0xC0000000, 1);
    // A byte store to the cache control address is not cache control but an ignored KSEG2 store.
    // That is why the counter rises by two and cache_ctrl stays 0.
    psx_write_byte(0xFFFE0130, 1);
    EXPECT_EQ(g_kseg2_ignored_writes, kseg2 + 2);
    EXPECT_EQ(cache_ctrl, 0u);
}

// The guard looks at three things: whether the game has started, which instruction is storing, and
// the address. The test varies them one at a time, and the order matters because the 5 stored
// first is what a dropped store must leave behind.
TEST_F(MemoryBus, LowRamGuardsApplyAfterGameStart) {
    g_debug_last_store_pc = 0xBFC04E90;
    psx_write_word(0x80000000, 5);
    EXPECT_EQ(psx_read_word(0x80000000), 5u) << "before game start the store lands";
    s_game_started = 1;
    psx_write_word(0x80000000, 7);
    EXPECT_EQ(psx_read_word(0x80000000), 5u);
    // The value is little-endian, so a byte store at address 0 replaces the low byte: 5 becomes 7.
    psx_write_byte(0x80000000, 7);
    EXPECT_EQ(psx_read_word(0x80000000), 7u) << "byte stores are not guarded";
    // Another storing instruction, with a wider reach: its word store at 0x0C is dropped, while
    // the one at 0x10 lands.
    g_debug_last_store_pc = 0xBFC10A00;
    psx_write_word(0x8000000C, 9);
    EXPECT_EQ(psx_read_word(0x8000000C), 0u);
    psx_write_word(0x80000010, 9);
    EXPECT_EQ(psx_read_word(0x80000010), 9u);
}

// With the protection on, a store from the given BIOS address may not turn a ready status (0x4000)
// back into enabled (0x2000), as long as the words around it look like a card event.
TEST_F(MemoryBus, CardEventGuardKeepsAReadyStatus) {
    g_druv_card_evcb_protect = 1;
    s_game_started = 1;
    // Offset of the status word. The word before it and the two after it are the other fields the
    // guard can look at.
    const uint32_t o = 0x8000;
    psx_write_word(0x80000000 + o - 4, 0xF0000011);
    psx_write_word(0x80000000 + o, 0x4000);
    psx_write_word(0x80000000 + o + 4, 0x100);
    psx_write_word(0x80000000 + o + 8, 0x2000);
    // Set only after the block has been built, so that the setup stores are not made in the name
    // of the guarded instruction.
    g_debug_last_store_pc = 0xBFC117E4;
    psx_write_word(0x80000000 + o, 0x2000);
    EXPECT_EQ(psx_read_word(0x80000000 + o), 0x4000u);
    psx_write_word(0x80000000 + o + 4, 0x1);  // not a card event mode
    // The identical store lands now. Only the word after the status has changed, so it is the
    // block's content that decides.
    psx_write_word(0x80000000 + o, 0x2000);
    EXPECT_EQ(psx_read_word(0x80000000 + o), 0x2000u);
}

TEST_F(MemoryBus, RamStoresReportToDiagnosticsWithTheStoringPc) {
    // The parity trace watches both words; a record shows their last writers.
    const uint32_t watch[] = {0x80000200, 0x80000300};
    parity_trace_reset();
    parity_trace_config(0, 0, 136, 0, watch, 2);
    parity_trace_arm(1);
    g_debug_last_store_pc = 0x80012000;
    psx_write_half(0x80000202, 1);
    // While the depth is above 0, a store is attributed to g_dma_initiator_pc. The last CPU store
    // address would only name whichever instruction happened to come before the transfer.
    g_dma_exec_depth = 1;
    g_dma_initiator_pc = 0x80013000;
    psx_write_word(0x80000300, 1);
    // Back to 0 before the record is taken, so the record and everything later count as CPU work
    // again.
    g_dma_exec_depth = 0;
    parity_trace_record(0, 0, 0, 0, 0, traps_parity_rw, &ctx);
    parity_trace_arm(0);
    ParityEntry e;
    ASSERT_EQ(1u, parity_trace_get(&e, 1));
    // Entries of wwpc and w are in the order of the watch list. The half store at 0x202 covers
    // bytes 2 and 3 of the word at 0x200, so it has to be matched by overlap and not by equal
    // address.
    EXPECT_EQ(e.wwpc[0], 0x80012000u) << "the half word's upper half is in the watched word";
    EXPECT_EQ(e.wwpc[1], 0x80013000u) << "DMA stores name their initiator";
    EXPECT_EQ(e.w[1], 1u);
    parity_trace_reset();
}

// The parity trace watches scratchpad words as it watches RAM: a store of
// each width and segment that touches the watched word is its last writer,
// one beside it is not.
TEST_F(MemoryBus, ScratchpadStoresReportToTheParityTrace) {
    // The watched word covers offsets 0x10 to 0x13. The half at 0x12 and the byte at 0x13 lie
    // inside it; the words at 0x0C and 0x14 touch it on neither side.
    struct Case {
        uint32_t address, size;
        bool writes_watched;
    };
    const Case cases[] = {
        {0x1F800010, 4, true},  {0x9F800012, 2, true},  {0xBF800013, 1, true},
        {0x1F800014, 4, false}, {0x1F80000C, 4, false}, {0x00000010, 4, false},  // RAM at the same offset
    };
    const uint32_t watch[] = {0x1F800010};
    uint32_t pc = 0x80012000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
        // Starting over for each case clears the last writer, which is why a store that misses the
        // word must leave 0 there.
        parity_trace_reset();
        parity_trace_config(0, 0, 136, 0, watch, 1);
        parity_trace_arm(1);
        // A new address for each case, so a writer left over from an earlier case can't pass for
        // this one.
        g_debug_last_store_pc = ++pc;
        if (c.size == 4) psx_write_word(c.address, 0x11223344);
        if (c.size == 2) psx_write_half(c.address, 0x5566);
        if (c.size == 1) psx_write_byte(c.address, 0x77);
        parity_trace_record(0, 0, 0, 0, 0, traps_parity_rw, &ctx);
        parity_trace_arm(0);
        ParityEntry e;
        ASSERT_EQ(1u, parity_trace_get(&e, 1));
        EXPECT_EQ(e.wwpc[0], c.writes_watched ? pc : 0u);
        EXPECT_EQ(e.w[0], psx_read_word(0x1F800010)) << "the record reads the watched word";
    }
    parity_trace_reset();
}

TEST_F(MemoryBus, LoadStoreShadowRecordsAndReplaysTheBus) {
    ASSERT_TRUE(ls_shadow_record_begin());
    // Written directly into the array and so not part of the trace: the three entries counted
    // below are the byte read, the word write and the word read.
    ram[0x40] = 3;
    EXPECT_EQ(psx_read_byte(0x80000040), 3u);
    psx_write_word(0x80000044, 9);
    EXPECT_EQ(psx_read_word(0x80000044), 9u);
    uint32_t entries = 0;
    int saw_exception = 1;
    ASSERT_TRUE(ls_shadow_record_end(&entries, &saw_exception));
    EXPECT_EQ(entries, 3u);
    EXPECT_EQ(saw_exception, 0);

    // Replay: nothing reaches memory, reads answer from the trace.
    ram[0x40] = 7;
    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_EQ(psx_read_byte(0x80000040), 3u) << "the recorded value, not RAM";
    // Differs from the recorded 9 on purpose. The replay carries on after the mismatch, and the
    // read that follows still gets 9 from the trace.
    psx_write_word(0x80000044, 1);
    EXPECT_EQ(psx_read_word(0x80000044), 9u);
    uint32_t index = 0, kind = 0, pc = 0, address = 0, expected = 0, actual = 0;
    EXPECT_FALSE(ls_shadow_replay_end(&index, &kind, &pc, &address, &expected, &actual));
    EXPECT_EQ(kind, (uint32_t)LS_MISMATCH_WRITE_VAL) << "the write carried another value";
    // Of the two values, expected receives the one written during the replay (1) and actual the
    // recorded one (9).
    EXPECT_EQ(expected, 1u);
    EXPECT_EQ(actual, 9u);
    // The index is the position in the trace at the end, after all three entries, and not that of
    // the write that differed.
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(psx_read_word(0x80000044), 9u) << "the replayed write stored nothing";
}

// Generated code stores through the inline path: a store nothing watches is
// written and counted as the chain would (one store, two notes on its page);
// with any watch armed, a page something follows or cache isolation, the
// store must have every effect the chain gives it. Each row arms one thing
// above the kernel area and checks its effect after a store of each width.
struct WatchCase {
    const char *name;
    // The callbacks are plain function pointers, so their lambdas can't capture anything. What arm
    // has to hand to seen goes through the globals below.
    void (*arm)(CPUState &ctx);
    bool (*seen)(const CPUState &ctx, uint32_t offset);  // the watch's effect of the store at offset
};

// One page of reference text. It has to outlive arm, since the registered image is still compared
// with when the store comes.
uint8_t g_text_image[0x1000];
uint64_t g_before;  // a watch's count when it was armed

const WatchCase kWatchCases[] = {
    {"nothing armed", [](CPUState &) {}, [](const CPUState &, uint32_t o) { return ram[o] == 0x5A; }},
    {"cache isolation", [](CPUState &ctx) { ctx.cop0[PSX_COP0_SR] |= 1u << 16; },
     [](const CPUState &, uint32_t o) { return ram[o] == 0; }},
    {"executed page",
     [](CPUState &) {
         // One bit for each 4 KB page, 32 to a word: page 0x30 is bit 16 of word 1. The next line
         // marks an executed address in that page, with 16 elements per page, and the store must
         // clear that mark.
         g_dirty_ram_exec_page_bitmap[0x30000 >> 17] |= 1u << ((0x30000 >> 12) & 31);
         g_dirty_ram_exec_pc_bitmap[(0x30000 >> 12) * 16] = 1;
     },
     [](const CPUState &, uint32_t) { return g_dirty_ram_exec_pc_bitmap[(0x30000 >> 12) * 16] == 0; }},
    {"overlay-watched page",
     [](CPUState &) {
         overlay_watch_set_range(0x30000, 0x1000);
         // Counted after the range is set, so a generation step caused by setting it would not be
         // taken for the store's.
         g_before = overlay_watch_pagegen_sum(0x30000, 0x1000);
     },
     [](const CPUState &, uint32_t) { return overlay_watch_pagegen_sum(0x30000, 0x1000) == g_before + 1; }},
    {"text image",
     [](CPUState &) {
         // All zeros like the freshly reset RAM, so the page starts out equal to its image and the
         // 0x5A is its first difference.
         std::memset(g_text_image, 0, sizeof g_text_image);
         dirty_ram_register_text_image(0x30000, g_text_image, sizeof g_text_image);
     },
     [](const CPUState &, uint32_t) { return dirty_ram_text_modified_bitmap_word(1) == 1u << 16; }},  // page 0x30
    {"card data write watch",
     [](CPUState &) {
         // Armed for the very value the test stores. The watch must have counted one write and
         // disarmed itself by the time seen looks.
         card_data_writes_arm(0x5A, 1, 0, 0);
         card_data_writes_get(nullptr, &g_before, nullptr);
     },
     [](const CPUState &, uint32_t) {
         uint64_t writes = 0;
         card_data_writes_get(nullptr, &writes, nullptr);
         return writes == g_before + 1 && !g_card_data_writes_armed;
     }},
    {"parity trace",
     [](CPUState &) {
         static const uint32_t watch[] = {0x80030100};
         parity_trace_reset();
         parity_trace_config(0, 0, 136, 0, watch, 1);
         parity_trace_arm(1);
     },
     [](const CPUState &ctx, uint32_t) {
         parity_trace_record(0, 0, 0, 0, 0, traps_parity_rw, const_cast<CPUState *>(&ctx));
         ParityEntry e;
         // The address is the one the test sets as the storing instruction just before the store.
         const bool seen = parity_trace_get(&e, 1) == 1 && e.wwpc[0] == 0x80012000u;
         // Taken down here because the trace would otherwise stay armed for the rows and tests
         // that follow.
         parity_trace_arm(0);
         parity_trace_reset();
         return seen;
     }},
};

// Runs each row with the three inline store functions. A new way for something to follow stores
// needs a row here, because the inline path must notice it and fall back to the chain.
TEST_F(MemoryBus, GeneratedCodeStoresKeepEveryEffectOfTheChain) {
    using Store = void (*)(CPUState *, uint32_t, uint32_t);
    const struct {
        Store store;
        uint32_t size;
    } widths[] = {{psx_store_byte, 1}, {psx_store_half, 2}, {psx_store_word, 4}};
    for (const WatchCase &c : kWatchCases) {
        for (const auto &w : widths) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << w.size << " bytes");
            // Needed for every width and not just every row: several watches are used up by their
            // first store, and the value written would otherwise already be in RAM.
            psx_test::reset_execution_core(ctx);
            c.arm(ctx);
            // Inside page 0x30, which is the page the rows arm, and equal to the word the parity
            // row watches.
            const uint32_t o = 0x30100;
            // Read after arming, so that whatever arming itself does to the counters is left out.
            const uint64_t stores = g_guest_store_count, page_notes = dirty_ram_page_store_counts()[o >> 12];
            g_debug_last_store_pc = 0x80012000;
            w.store(&ctx, 0x80000000 + o, 0x5A);
            EXPECT_TRUE(c.seen(ctx, o));
            EXPECT_EQ(g_guest_store_count, stores + 1);
            // An isolated store never reaches RAM, so the page note is checked only for the
            // others.
            if (!(ctx.cop0[PSX_COP0_SR] & (1u << 16))) {
                EXPECT_EQ(dirty_ram_page_store_counts()[o >> 12], page_notes + 2) << "as the chain notes a store";
            }
        }
    }
    // The text row left the reference image registered; it is dropped here so later tests don't
    // have their stores compared with it.
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
}

// Register stores from generated code and the interpreter's callback, and
// the timed loads, go to the registers without the decode; each switch the
// chain honours still applies to them. Each row arms one and looks at the
// interrupt mask after a store of each width through both entries.
struct RegisterStoreCase {
    // One switch and whether a register store still takes effect with it on.
    const char *name;
    void (*arm)(CPUState &ctx);
    bool lands;  // the store reaches the register
};

// A global because the flush hook is a lambda without captures; it counts how often the hook ran.
int g_flushes;

const RegisterStoreCase kRegisterStoreCases[] = {
    {"nothing armed", [](CPUState &) {}, true},
    {"cache isolation", [](CPUState &ctx) { ctx.cop0[PSX_COP0_SR] |= 1u << 16; }, false},
    {"overlay flush pending", [](CPUState &) { g_overlay_flush_pending_cycles = [] { g_flushes++; }; }, true},
};

TEST_F(MemoryBus, RegisterStoresKeepEveryEffectOfTheChain) {
    using Store = void (*)(CPUState *, uint32_t, uint32_t);
    // Both ways a store can enter: the inline functions used by generated code and the callbacks
    // held in the CPU state. Each must give the same result for all three widths.
    const struct {
        const char *name;
        Store store;
    } entries[] = {
        {"generated byte", psx_store_byte},
        {"generated half", psx_store_half},
        {"generated word", psx_store_word},
        {"callback byte", [](CPUState *c, uint32_t a, uint32_t v) { c->write_byte(a, v); }},
        {"callback half", [](CPUState *c, uint32_t a, uint32_t v) { c->write_half(a, v); }},
        {"callback word", [](CPUState *c, uint32_t a, uint32_t v) { c->write_word(a, v); }},
    };
    for (const RegisterStoreCase &c : kRegisterStoreCases) {
        for (const auto &e : entries) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << e.name);
            psx_test::reset_execution_core(ctx);
            i_mask = 0;
            g_flushes = 0;
            c.arm(ctx);
            const uint64_t stores = g_guest_store_count, mmio = g_mmio_access_count;
            // I_MASK through KSEG1. The value 0x1C fits in one byte, so byte, half and word stores
            // leave the same mask and share one expectation.
            e.store(&ctx, 0xBF801074, 0x1C);
            EXPECT_EQ(i_mask, c.lands ? 0x1Cu : 0u);
            // A dropped store still counts as a guest store, but not as a register access, as the
            // next line checks.
            EXPECT_EQ(g_guest_store_count, stores + 1) << "counted even when dropped";
            EXPECT_EQ(g_mmio_access_count, mmio + (c.lands ? 1 : 0));
            // Must come before the hook is cleared, since the hook itself tells whether one flush
            // or none is expected.
            EXPECT_EQ(g_flushes, g_overlay_flush_pending_cycles ? 1 : 0);
            g_overlay_flush_pending_cycles = nullptr;
            // Isolation is lifted before the loads, so what they return depends only on whether
            // the store got through.
            ctx.cop0[PSX_COP0_SR] &= ~(1u << 16);
            EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x1F801074, 2, 0), c.lands ? 0x1Cu : 0u) << "loads read the register";
            EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801074, 2, 0), c.lands ? 0x1Cu : 0u);
            EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801074, 2, 0), c.lands ? 0x1Cu : 0u);
            EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x1F801074), c.lands ? 0x1Cu : 0u);
        }
    }
}

// A shadow run records register accesses from generated code and the timed
// loads, and its replay answers them from the record without touching the
// registers.
TEST_F(MemoryBus, RegisterAccessesAreRecordedAndReplayed) {
    // The same five accesses serve for recording and replay. Elements of a braced list are
    // evaluated from left to right, which fixes the order of the four loads; the replay needs it,
    // as it answers from the trace in sequence.
    const auto run = [this] {
        psx_store_half(&ctx, 0x1F801074, 0x1C);
        return std::vector<uint32_t>{
            psx_cyc_load_byte(&ctx, 0x1F801074, 2, 0), psx_cyc_load_half_slow(&ctx, 0x1F801074, 2, 0),
            psx_cyc_load_word_slow(&ctx, 0x1F801074, 2, 0), psx_cyc_lwc2_read(&ctx, 0x1F801074)};
    };
    const std::vector<uint32_t> recorded{0x1C, 0x1C, 0x1C, 0x1C};
    ASSERT_TRUE(ls_shadow_record_begin());
    EXPECT_EQ(run(), recorded);
    uint32_t entries = 0;
    ASSERT_TRUE(ls_shadow_record_end(&entries, nullptr));
    // One store and four loads, each recorded once.
    EXPECT_EQ(entries, 5u);

    // Another value than the recorded 0x1C, so a load that reaches the register returns 3 and a
    // store that reaches it changes the mask.
    i_mask = 0x3;
    const uint64_t mmio = g_mmio_access_count;
    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_EQ(run(), recorded) << "the recorded values, not the register's";
    // The caller may pass null for all the mismatch details when only the verdict matters.
    EXPECT_TRUE(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(i_mask, 0x3u) << "the replayed store stored nothing";
    EXPECT_EQ(g_mmio_access_count, mmio) << "no register was touched";
}

// A CPU whose bus is not the console's (a test's, a recorder's) gets every store.
TEST_F(MemoryBus, GeneratedCodeStoresGoToTheCpusOwnBus) {
    // Static so that the capture-free lambdas can reach it, and therefore emptied by hand on the
    // next line.
    static std::vector<uint32_t> seen;
    seen.clear();
    // Address and value are folded into one number. The values 1, 2 and 3 differ by width, so the
    // list shows which callback was called, with what and in which order.
    ctx.write_word = [](uint32_t a, uint32_t v) { seen.push_back(a ^ v); };
    ctx.write_half = [](uint32_t a, uint32_t v) { seen.push_back(a ^ v); };
    ctx.write_byte = [](uint32_t a, uint32_t v) { seen.push_back(a ^ v); };
    psx_store_word(&ctx, 0x80030000, 1);
    psx_store_half(&ctx, 0x80030000, 2);
    psx_store_byte(&ctx, 0x80030000, 3);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x80030001, 0x80030002, 0x80030003}));
    // The console's RAM is untouched: the inline path must not write it once the callbacks have
    // been replaced.
    EXPECT_EQ(ram[0x30000], 0u);
}

}  // namespace
