// DMA controller: channel starts, cycle costs, completion times, DICR rules,
// the GPU linked-list walk and the snapshot.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/cdrom/cd_sector.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/ws_ui_prepass.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma_debug.h"
#include "runtime/dma/dma_internal.h"
#include "runtime/dma/dma_snapshot.h"
#include "tests/runtime/device_fixture.h"
#include "tests/support/debug_answer.h"
#include "tests/support/diag_rings.h"
#include "tests/support/doubles/overlay_capture_double.h"

namespace {

// Drives the DMA controller through its guest registers and checks what reaches RAM, the GPU, the
// SPU, the MDEC and the CD path, and when. A test fills guest RAM, programs a channel with
// start(), moves time with dma_advance() and reads back MADR, CHCR, DICR and i_stat. Two timing
// styles show: GPU block and SPU transfers move their data at the start and then stay busy for the
// cost, while list walks, MDEC and CD transfers move words as cycles pass. The devices are global
// state, so SetUp clears RAM, enables the channels and notes the GP0 count before each test.
constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;
// Bit 3 of each DPCR nibble enables one channel, so the seven 8s enable channels 0 to 6.
constexpr uint32_t kAllEnabled = 0x08888888;
// The three registers of a channel sit 4 bytes apart in a 16-byte bank: channel 2 has MADR at
// 0x1F8010A0, BCR at 0x1F8010A4 and CHCR at 0x1F8010A8.
uint32_t madr(int n) { return 0x1F801080 + 16 * n; }
uint32_t bcr(int n) { return madr(n) + 4; }
uint32_t chcr(int n) { return madr(n) + 8; }

class DmaTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Many checks rely on untouched RAM reading 0, and zero words also serve as harmless GP0
        // payload in the list tests.
        std::memset(ram, 0, PSX_RAM_SIZE);
        dirty_ram_reset_for_boot();
        overlay_capture_double_install();
        dma_write(kDpcr, kAllEnabled);
        // The GPU's count is cumulative, so the tests compare against this starting value and not
        // against 0.
        gp0_base_ = gpu_get_gp0_count();
    }
    uint64_t gp0_base_ = 0;
    static uint32_t word(uint32_t a) { return psx_read_word(a); }
    // GP0 words the GPU received since the test began.
    uint64_t gp0_words() const { return gpu_get_gp0_count() - gp0_base_; }
    static void put(uint32_t a, uint32_t v) { psx_write_word(a, v); }
    // Bit 24 of CHCR is the start bit; it reads as 1 while the transfer runs and drops at
    // completion or cancel.
    static bool busy(int n) { return dma_read(chcr(n)) & (1u << 24); }
    // CHCR goes last because its write is what starts the channel, and the transfer takes its
    // address and length from the other two at that moment.
    void start(int n, uint32_t m, uint32_t b, uint32_t c) {
        dma_write(madr(n), m);
        dma_write(bcr(n), b);
        dma_write(chcr(n), c);
    }
    // Advances one cycle at a time until the channel completes; returns the cycles taken.
    static uint32_t cycles_until_done(int n, uint32_t limit) {
        // The check follows the advance, so a channel that is already idle also gives 1. Callers
        // that care about an immediate finish test busy() first.
        for (uint32_t c = 1; c <= limit; c++) {
            dma_advance(1);
            if (!busy(n)) return c;
        }
        // 0 means that the channel was still busy after limit cycles; no real completion gives
        // that value.
        return 0;
    }
};

TEST_F(DmaTest, ChannelsStartOnlyWithTheirEnableAtTheChcrWrite) {
    dma_init();
    // No nibble of this value has bit 3 set, so every channel is disabled after init.
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    start(6, 0x100, 3, 0x11000002);
    // The start bit is kept even though nothing moved, which makes the later enable a fair trial:
    // a pending start exists, and still only a new CHCR write runs it.
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(word(0x100), 0u) << "no enable after init";
    dma_write(kDpcr, 0x08000000);
    EXPECT_EQ(word(0x100), 0u) << "enabling later starts nothing";
    dma_write(chcr(6), 0x11000002);
    EXPECT_EQ(word(0x100), 0xFCu);
}

TEST_F(DmaTest, OrderingTableClearPattern) {
    dma_write(kDicr, 0x00C00000);  // channel 6 enable + master
    start(6, 0x100, 3, 0x11000002);
    // The clear runs downwards from MADR. Each entry links to the word below it and the third and
    // last gets the end marker 0xFFFFFF, so 0xF4 stays untouched. It all happens inside the CHCR
    // write, without any dma_advance().
    EXPECT_EQ(word(0x100), 0xFCu);
    EXPECT_EQ(word(0xFC), 0xF8u);
    EXPECT_EQ(word(0xF8), 0xFFFFFFu);
    EXPECT_EQ(word(0xF4), 0u);
    EXPECT_EQ(dma_read(madr(6)), 0x100u) << "MADR is not updated";
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(dma_read(chcr(6)), 0x00000002u) << "bits 24 and 28 cleared";
    EXPECT_EQ(dma_get_dicr(), 0xC0C00000u) << "flag 6 and the computed bit 31";
    EXPECT_EQ(i_stat, 1u << 3);
}

TEST_F(DmaTest, GpuBlockTransfersCostOneCyclePerWord) {
    for (uint32_t i = 0; i < 16; i++) put(0x2000 + 4 * i, i);  // GP0 no-ops
    start(2, 0x80002000, 16, 0x01000201);                      // mode 0: BS words
    // Mode 0, where the low half of BCR alone is the word count. The start before it has mode 1 in
    // CHCR bits 9 and 10 with a block count of 0, so it moves nothing, and the 16 words counted
    // below all come from this one.
    start(2, 0x80002000, 16, 0x01000001);
    EXPECT_EQ(gp0_words(), 16u) << "all words reach GP0 at the start";
    // The segment bits of 0x80002000 are dropped, and 16 words of 4 bytes bring 0x2000 to 0x2040.
    EXPECT_EQ(dma_read(madr(2)), 0x2040u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 16u);
    EXPECT_EQ(cycles_until_done(2, 100), 16u);

    start(2, 0x2000, 0x00030004, 0x01000201);  // mode 1: 3 blocks of 4
    // 3 blocks of 4 add 12 words to the 16 already sent.
    EXPECT_EQ(gp0_words(), 28u);
    EXPECT_EQ(cycles_until_done(2, 100), 12u);

    start(2, 0x2000, 0x00000004, 0x01000201);  // block count 0: nothing, done at once
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(gp0_words(), 28u);

    // Five marked words but a transfer of 2 blocks of 2: the fifth must keep its marker to show
    // where the write stopped.
    for (uint32_t i = 0; i < 5; i++) put(0x3000 + 4 * i, 0xDEADBEEF);
    start(2, 0x3000, 0x00020002, 0x01000200);  // VRAM to RAM, mode 1
    uint32_t latch = gpu_read_gpuread();
    EXPECT_EQ(word(0x3000), latch);
    EXPECT_EQ(word(0x300C), latch);
    EXPECT_EQ(word(0x3010), 0xDEADBEEFu) << "four words only";
    EXPECT_EQ(cycles_until_done(2, 100), 4u);
}

TEST_F(DmaTest, LinkedListCostsOneCyclePerHeaderAndPayloadWord) {
    // Four empty nodes, then a 3-word node that ends the list.
    put(0x1000, 0x00001010);
    // Headers hold the payload count in the top byte and the next node's address in the low 24
    // bits; 0x03FFFFFF is three words and the end marker.
    put(0x1010, 0x00001020);
    put(0x1020, 0x00001030);
    put(0x1030, 0x00001040);
    put(0x1040, 0x03FFFFFF);
    put(0x1044, 0x11);
    put(0x1048, 0x22);
    put(0x104C, 0x33);
    dma_write(kDicr, 0x00840000);  // channel 2 enable + master
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(gpu_ws_ui_prepass_nodes(), 0) << "no UI squash: no prepass";
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    // Five headers and two payload words take these 7 cycles, so two words have reached GP0 and
    // the eighth cycle is still owed.
    dma_advance(7);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(gp0_words(), 2u);
    dma_advance(3);  // one more cycle finishes; the last two change nothing
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(gp0_words(), 3u);
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(gpu_ws_linked_list_rank(), -1) << "the widescreen list state ends with the walk";
    EXPECT_EQ(i_stat, 1u << 3);
    EXPECT_EQ(psx_test::device_notes().back().value, 4u);
    DmaGpuOtStats stats;
    dma_debug_get_gpu_ot_stats(&stats);
    // 5 headers plus 3 payload words give the 8 words, the same number as the cycles spent.
    EXPECT_EQ(stats.last_nodes, 5u);
    EXPECT_EQ(stats.last_words, 8u);
}

TEST_F(DmaTest, SingleEmptyNodeEndsAfterOneCycle) {
    put(0x1000, 0x00FFFFFF);
    start(2, 0x1000, 0, 0x01000401);
    // The one cycle pays for the header; the end marker itself costs nothing.
    EXPECT_EQ(cycles_until_done(2, 10), 1u);
    EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
}

TEST_F(DmaTest, CircularListStopsAtTheNodeLimit) {
    put(0x1000, 0x00001010);
    put(0x1010, 0x01001000);  // one payload word, back to the first node
    put(0x1014, 0xE1000000);
    start(2, 0x1000, 0, 0x01000401);
    // One lap is two headers and one payload word. The limit of 0x40000 headers therefore comes
    // with 0x20000 payload words, 0x60000 cycles in all, and the extra 10 leave room for the stop.
    dma_advance(0x40000 + 0x20000 + 10);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(g_dma.gpu_linked_list.limit_hit);
    EXPECT_EQ(g_dma.gpu_linked_list.nodes, 0x40000u);
    // The limit is even, so the last node walked is the second one, whose link is 0x1000.
    EXPECT_EQ(dma_read(madr(2)), 0x1000u) << "MADR holds the node where it stopped";
    EXPECT_EQ(gp0_words(), 0x20000u);
}

TEST_F(DmaTest, CancellingAWalkMidNodeSendsNothingMoreAndRaisesNothing) {
    put(0x1000, 0x04FFFFFF);
    dma_write(kDicr, 0x00840000);
    start(2, 0x1000, 0, 0x01000401);
    // One cycle for the header and one for the first of four payload words.
    dma_advance(2);
    EXPECT_EQ(gp0_words(), 1u);
    // Writing CHCR with bit 24 clear while the walk runs is the cancel. DICR has channel 2 and the
    // master enabled, so a completion would be visible as a flag and an interrupt.
    dma_write(chcr(2), 0x00000401);
    dma_advance(100);
    EXPECT_EQ(gp0_words(), 1u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(dma_get_dicr(), 0x00840000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

// Each cancelled walk is kept whole in the 8-slot ring: the cancelling store's
// PC and value, what the walk had sent, its cycles and the CHCR2 polls it saw;
// dma_state lists the ring oldest first, the ninth cancel over the first.
TEST_F(DmaTest, CancelledWalksAreKeptWholeAndListedOldestFirst) {
    put(0x1000, 0x00001010);
    put(0x1010, 0x04FFFFFF);  // a second node of four payload words
    DmaGpuOtCancel expected[9];
    // The poll count, the walk length and the added cycles vary with the walk number, so records
    // that were mixed up or overwritten out of turn would not match.
    for (uint32_t walk = 0; walk < 9; walk++) {
        start(2, 0x1000, 0, 0x01000401);
        const uint64_t started = psx_get_cycle_count();
        for (uint32_t i = 0; i < walk % 3; i++) dma_read(chcr(2));
        // One cycle stops after the first header, two after the second header, three or four
        // inside the second node's payload.
        dma_advance(1 + walk % 4);  // from the first header to the second node's payload
        psx_cycle_count += 10 + walk;
        // This is a reference to the live walker, so its counters are copied into expected before
        // the cancelling write; afterwards the same reference shows the walk inactive.
        const DmaGpuLinkedList &w = g_dma.gpu_linked_list;
        expected[walk] = {0x80020000 + 4 * walk,
                          0x00000400 + walk,
                          w.nodes,
                          w.words_total,
                          uint32_t(psx_get_cycle_count() - started),
                          walk % 3};
        // The record takes the PC from this global, so it has to be set before the write that
        // cancels.
        g_debug_last_store_pc = expected[walk].pc;
        dma_write(chcr(2), expected[walk].chcr);
        EXPECT_FALSE(w.active);
    }
    EXPECT_NE(expected[0].nodes, expected[3].nodes) << "the walks stopped at different points";
    DmaGpuOtStats stats;
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.walks_cancelled, 9u);
    // The count goes on past the ring's 8 slots; only the listing is limited to them.
    EXPECT_EQ(stats.cancelled_count, 9u);
    const psx_test::Json listed = psx_test::ask(R"({"cmd":"dma_state"})")["gpu_ot_cancels"];
    ASSERT_EQ(listed.size(), 8u);
    for (uint32_t i = 0; i < 8; i++) {
        const DmaGpuOtCancel &e = expected[i + 1];  // the ninth cancel took the first one's slot
        // Eleven bytes hold "0x", eight digits and the terminator.
        char pc[11], chcr_text[11];
        std::snprintf(pc, sizeof pc, "0x%08X", e.pc);
        std::snprintf(chcr_text, sizeof chcr_text, "0x%08X", e.chcr);
        EXPECT_EQ(listed[i], psx_test::Json({{"pc", pc},
                                             {"chcr", chcr_text},
                                             {"nodes", e.nodes},
                                             {"words", e.words},
                                             {"cycles", e.cycles},
                                             {"polls", e.polls}}));
    }
    g_debug_last_store_pc = 0;
}

// dma_state names the store that started the running list, not that of the
// channel that ran last.
TEST_F(DmaTest, TheListsInitiatorIsTheStoreThatStartedIt) {
    // Four payload words and no dma_advance() call keep channel 2 walking until the query at the
    // end.
    put(0x1000, 0x04FFFFFF);
    g_debug_last_store_pc = 0x80021000;
    start(2, 0x1000, 0, 0x01000401);
    g_debug_last_store_pc = 0x80022000;
    start(6, 0x100, 3, 0x11000002);  // a whole ordering-table clear meanwhile
    g_debug_last_store_pc = 0x80023000;
    start(2, 0x1000, 0, 0x01000401);  // a restart the running walk ignores
    EXPECT_EQ(psx_test::ask(R"({"cmd":"dma_state"})")["gpu_ot_chcr"]["initiator_pc"], "0x80021000");
    g_debug_last_store_pc = 0;
}

TEST_F(DmaTest, DicrForceEnableAndFlagRules) {
    // Bit 15 forces the computed bit 31 on without any enable or flag. The interrupt line follows
    // the change of bit 31 from 0 to 1, so the same write repeated below raises nothing.
    dma_write(kDicr, 0x00008000);
    EXPECT_EQ(i_stat, 1u << 3) << "force raises line 3 when bit 31 was 0";
    EXPECT_EQ(dma_get_dicr(), 0x80008000u);
    i_stat = 0;
    dma_write(kDicr, 0x00008000);
    EXPECT_EQ(i_stat, 0u) << "no edge, no raise";

    dma_write(kDicr, 0x00040000);  // enable 2, master clear
    start(6, 0x100, 1, 0x11000002);
    // One word in mode 0, which takes the single cycle advanced next.
    start(2, 0x2000, 1, 0x01000001);
    dma_advance(1);
    EXPECT_EQ(dma_get_dicr(), 0x00040000u) << "no master: no flag";
    EXPECT_EQ(i_stat, 0u);

    dma_write(kDicr, 0x00840000);
    start(2, 0x2000, 1, 0x01000001);
    dma_advance(1);
    // Bit 26 is channel 2's flag, and with its enable and the master set bit 31 follows:
    // 0x00840000 becomes 0x84840000.
    EXPECT_EQ(dma_get_dicr(), 0x84840000u);
    EXPECT_EQ(i_stat, 1u << 3);
    dma_write(kDicr, 0x04840000);  // writing 1 to bit 26 clears channel 2's flag
    // Clearing the last flag also drops bit 31, since it is derived and not stored by the write.
    EXPECT_EQ(dma_get_dicr(), 0x00840000u);

    dma_write(kDicr, 0x7FFFFFFF);
    // The write stores bits 0 to 6, 15 and 16 to 23. Bits 24 to 30 are acknowledge bits, and bit
    // 31 appears because the force bit is now on.
    EXPECT_EQ(dma_get_dicr(), 0x80FF807Fu) << "bits 7-14 stay 0, flags are never set by writes";
    // The mask limits the write to the second byte, so the enables in the third byte survive a
    // value of 0; bit 31 falls with the force bit because no flag is set.
    dma_write_masked(kDicr, 0x00000000, 0x0000FF00);  // clears only the force bit
    EXPECT_EQ(dma_get_dicr(), 0x00FF007Fu);
}

TEST_F(DmaTest, SpuTransfersCompleteAfter48CyclesPerWord) {
    for (uint32_t i = 0; i < 16; i++) put(0x4000 + 4 * i, i + 1);
    // The register counts in units of 8 bytes: 0x100 is byte address 0x800.
    spu_write(0x1F801DA6, 0x100);  // transfer address 0x800
    start(4, 0x4000, 0x00010010, 0x01000201);
    uint32_t spu_words[16];
    ASSERT_EQ(spu_ram_peek(0x800, spu_words, sizeof spu_words), sizeof spu_words);
    EXPECT_EQ(spu_words[0], 1u) << "all words reach SPU RAM at the start";
    EXPECT_EQ(spu_words[15], 16u);
    EXPECT_EQ(dma_read(madr(4)), 0x4040u);
    // 16 words at 48 cycles are 768, so the channel must still be busy one cycle before that.
    dma_advance(767);
    EXPECT_TRUE(busy(4));
    dma_advance(1);
    EXPECT_FALSE(busy(4));

    // The address is set again so that the read back begins at the first word stored above.
    spu_write(0x1F801DA6, 0x100);
    start(4, 0x5000, 2, 0x01000000);  // SPU RAM to main RAM
    EXPECT_EQ(word(0x5000), 1u);
    EXPECT_EQ(word(0x5004), 2u);
    // Two words at 48 cycles each; the data is in RAM already, and only the completion is
    // outstanding.
    EXPECT_EQ(dma_cycles_to_internal_event(), 96u);
}

// Makes the MDEC hold decoded output: one monochrome 8-bit block of 16 words.
uint32_t mdec_queue_output() {
    mdec_write(0x1F801820, 0x28000001);  // decode, 8-bit, one parameter word
    mdec_write(0x1F801820, 0xFE000400);  // scale 1, DC 0, end of block
    uint32_t words = 0;
    MdecDebugState st;
    mdec_debug_get_state(&st);
    // The difference is the unread output in bytes. An 8 by 8 block at 8 bits per pixel is 64
    // bytes, hence 16 words.
    words = (st.out_len - st.out_pos) / 4;
    return words;
}

TEST_F(DmaTest, MdecInputCostsOneCycleAndOutputFourteenPerWord) {
    put(0x6000, 0x40000001);                   // quantisation tables, colour: 32 parameter words follow
    // One block of 0x21 words: the command and its 32 parameters. Sending the exact number leaves
    // the MDEC ready for the decode command that mdec_queue_output() writes next.
    start(0, 0x6000, 0x00010021, 0x01000201);  // 33 words in
    EXPECT_EQ(dma_read(madr(0)), 0x6000u) << "input moves over time";
    dma_advance(10);
    EXPECT_EQ(dma_read(madr(0)), 0x6028u) << "one cycle per word";
    EXPECT_TRUE(busy(0));
    dma_advance(23);
    EXPECT_FALSE(busy(0));
    // 33 words of 4 bytes are 0x84.
    EXPECT_EQ(dma_read(madr(0)), 0x6084u);

    uint32_t words = mdec_queue_output();
    ASSERT_EQ(words, 16u);
    start(1, 0x7000, 0x00010010, 0x01000200);
    // Word 15 moves at cycle 210 and word 16 at 224, so one cycle short of the end MADR stands at
    // 0x7000 + 15 * 4.
    dma_advance(14 * 16 - 1);
    EXPECT_EQ(dma_read(madr(1)), 0x703Cu) << "15 words after 223 cycles";
    EXPECT_TRUE(busy(1));
    dma_advance(1);
    EXPECT_EQ(dma_read(madr(1)), 0x7040u);
    EXPECT_FALSE(busy(1));
}

TEST_F(DmaTest, CancellingMdecOutputRaisesNothing) {
    dma_write(kDicr, 0x00820000);
    ASSERT_EQ(mdec_queue_output(), 16u);
    // Asks for 64 words while 16 are queued, so the channel is far from done when the cancel
    // comes.
    start(1, 0x7000, 0x00010040, 0x01000200);
    // At 14 cycles per word, 30 cycles cover two words (28 cycles) and part of a third.
    dma_advance(30);
    dma_write(chcr(1), 0x00000200);
    dma_advance(1000);
    EXPECT_EQ(dma_read(chcr(1)), 0x00000200u);
    EXPECT_EQ(dma_read(madr(1)), 0x7008u) << "two words moved before the cancel";
    EXPECT_EQ(dma_get_dicr(), 0x00820000u);
    EXPECT_EQ(i_stat, 0u);
}

// Puts a sector whose words are 0xC0DE0000 + i (LBA 23 of a raw image) into the
// real drive's data FIFO, with the data request set.
static void drive_holds_code_sector() {
    // The image starts at LBA 0, so it needs 24 sectors to reach LBA 23; the others carry zeros
    // and could not pass for the code sector.
    std::vector<uint8_t> bin(24 * kCdRawSectorBytes);
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    for (uint32_t lba = 0; lba < 24; lba++) {
        uint8_t user[2048] = {};
        if (lba == 23)
            for (uint32_t i = 0; i < 512; i++) {
                uint32_t w = 0xC0DE0000 + i;
                std::memcpy(user + 4 * i, &w, 4);
            }
        cd_sector_make_mode2_form1(&bin[lba * kCdRawSectorBytes], lba, sub, user);
    }
    // The process ID keeps test processes that run side by side from sharing the file.
    std::string path =
        (std::filesystem::temp_directory_path() / ("dma_test_cd_" + std::to_string(getpid()) + ".bin")).string();
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves just this helper, and the calling test carries on to its own check of
    // the Setloc position.
    ASSERT_TRUE(f);
    std::fwrite(bin.data(), 1, bin.size(), f);
    std::fclose(f);
    cdrom_init(path.c_str());
    std::remove(path.c_str());  // the open image keeps its data
    // The port at 0x1F801800 selects which register the others reach. Parameters and command need
    // index 0, with the parameters queued before the command; the acknowledge needs index 1, which
    // is also what the lambda leaves selected.
    auto cmd = [](uint8_t code, std::vector<uint8_t> params) {
        cdrom_write(0x1F801800, 0);
        for (uint8_t p : params) cdrom_write(0x1F801802, p);
        cdrom_write(0x1F801801, code);
        cdrom_write(0x1F801800, 1);
        cdrom_write(0x1F801803, 0x1F);  // acknowledge at once
    };
    // The digits are BCD and the time includes the two-second lead of 150 sectors: 2 * 75 + 23 -
    // 150 = 23.
    cmd(0x02, {0x00, 0x02, 0x23});  // Setloc 00:02:23 = LBA 23
    cmd(0x06, {});                  // ReadN: the first sector two periods later
    // Two periods of 451584 cycles, one at 75 sectors per second. The global clock moves by the
    // same amount as the drive, so the two agree.
    psx_cycle_count += 903168;
    cdrom_advance(903168);
    // The last command left index 1 selected, where 0x1F801803 is the acknowledge register, so
    // index 0 must come back before the data request.
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80);  // data request
}

TEST_F(DmaTest, CdromTransferOfASectorLoadsCodeAndIsLogged) {
    drive_holds_code_sector();
    ASSERT_EQ(cdrom_get_setloc_lba(), 23);
    start(3, 0x80010000, 0, 0x11000000);  // BS 0: the drive's sector word count
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    dma_advance(100);
    // Words move one per cycle: after 100 cycles the last is number 99, 0x63, and the next address
    // is still 0.
    EXPECT_EQ(word(0x10000 + 4 * 99), 0xC0DE0063u);
    EXPECT_EQ(word(0x10000 + 4 * 100), 0u);
    EXPECT_TRUE(busy(3));
    // 100 + 412 makes the 512 words of a 2048-byte sector.
    dma_advance(412);
    EXPECT_FALSE(busy(3));
    EXPECT_TRUE(dirty_ram_is_dirty(0x10000));
    // The capture hook is called twice, first with before set and then with the loaded range.
    ASSERT_EQ(g_overlay_capture_double.calls.size(), 2u);
    EXPECT_TRUE(g_overlay_capture_double.calls[0].before);
    const OverlayCaptureCall &load = g_overlay_capture_double.calls[1];
    EXPECT_EQ(load.offset, 0x10000u);
    EXPECT_EQ(load.length, 2048u);
    EXPECT_EQ(load.bytes, memory_get_ram_ptr() + 0x10000);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba;
    uint32_t at, len;
    cd_dma_log_get_entry(0, &lba, &at, &len);
    EXPECT_EQ(lba, 23);
    EXPECT_EQ(at, 0x10000u);
    EXPECT_EQ(len, 2048u);

    overlay_capture_double_install();
    cdrom_write(0x1F801803, 0x00);  // dropping the request rewinds the sector
    cdrom_write(0x1F801803, 0x80);
    // Bit 1 of CHCR steps the address by -4, so the sector's second word lands at 0x1FFFC.
    start(3, 0x80020000, 0x200, 0x11000002);  // decrementing: no capture, no log
    dma_advance(600);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(word(0x20000), 0xC0DE0000u);
    EXPECT_EQ(word(0x1FFFC), 0xC0DE0001u);
    EXPECT_EQ(cd_dma_log_get_total(), 1u);
    for (const auto &c : g_overlay_capture_double.calls) EXPECT_TRUE(c.before);

    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);  // acknowledge the sector's INT1
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801802, 0x20);
    cdrom_write(0x1F801801, 0x0E);  // SetMode: whole sectors
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    // Each step below switches between index 0 for parameters and commands and index 1 for the
    // acknowledge, as in the helper above.
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : {0x00, 0x02, 0x23}) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, 0x02);  // Setloc back to LBA 23
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x06);  // a new read empties the data FIFO
    start(3, 0x30000, 0, 0x11000000);
    // BCR is 0 again, so the count comes from the drive's mode: 2340 bytes are 585 words, against
    // 512 before. It is fixed at the start, so no cycles need to pass.
    EXPECT_EQ(g_dma.cdrom_async.total_words, 585u) << "whole-sector mode word count";
}

TEST_F(DmaTest, SnapshotRoundTripReplaysTheSameTransfers) {
    // 40 nodes of three words, each linked to the node 16 bytes on, and an empty last node. The
    // walk costs 41 + 120 = 161 cycles, so 37 cycles stop it inside the list.
    for (uint32_t i = 0; i < 40; i++) put(0x1000 + 16 * i, (3u << 24) | (0x1000 + 16 * (i + 1)));
    put(0x1000 + 16 * 40, 0x00FFFFFF);
    for (uint32_t i = 0; i < 16; i++) put(0x4000 + 4 * i, i);
    start(2, 0x1000, 0, 0x01000401);
    start(4, 0x4000, 16, 0x01000201);
    dma_write(kDicr, 0x00940000);
    dma_advance(37);

    // A null buffer asks just for the size, which is fixed at 253 bytes. The list itself is not in
    // the record; both runs read it from the same unchanged RAM.
    ASSERT_EQ(dma_snapshot_write(nullptr), 253u);
    std::vector<uint8_t> snap(dma_snapshot_bytes());
    ASSERT_EQ(dma_snapshot_write(snap.data()), 253u);
    // GP0 words are counted as a difference because the GPU's counter is not rewound between the
    // runs. Keeping DICR after every cycle compares when each flag appears, not just whether it
    // does.
    auto run = [] {
        uint64_t before = gpu_get_gp0_count();
        std::vector<uint64_t> done;
        for (uint32_t c = 1; c <= 1000; c++) {
            dma_advance(1);
            done.push_back(dma_get_dicr());
        }
        return std::make_pair(gpu_get_gp0_count() - before, done);
    };
    auto first = run();
    // Resets the controller so that the second run can match only through what the snapshot brings
    // back.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(snap.data(), snap.size()), 1);
    EXPECT_EQ(gpu_ws_linked_list_rank(), g_dma.gpu_linked_list.rank) << "widescreen rank rebuilt";
    auto second = run();
    EXPECT_EQ(first.first, second.first);
    EXPECT_EQ(first.second, second.second);
}

TEST_F(DmaTest, RejectedSnapshotLeavesTheControllerUnchanged) {
    put(0x1000, 0x04FFFFFF);
    start(2, 0x1000, 0, 0x01000401);
    dma_advance(2);
    // The record written before the bad reads is compared with one written after them, so a change
    // to any saved field would show.
    std::vector<uint8_t> before(253), good(253), after(253);
    dma_snapshot_write(before.data());
    good = before;

    EXPECT_EQ(dma_snapshot_read(good.data(), 252), 0) << "short record";
    std::vector<uint8_t> bad = good;
    bad[147] = 4;  // walker phase
    EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0);
    bad = good;
    bad[166] = 9;  // word_index above node_words
    // Each field would pass as a small number by itself; it is the pair, index 9 in a node of 2
    // words, that is refused.
    bad[162] = 2;
    EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0);
    dma_snapshot_write(after.data());
    EXPECT_EQ(before, after);
}

// Uses no fixture, so it resets and enables the controller itself.
TEST(DmaDeathTest, InsaneTransferLengthStopsTheEmulator) {
    dma_init();
    dma_write(kDpcr, kAllEnabled);
    dma_write(madr(2), 0);
    // 0x1000 blocks of 0x100 words are 0x100000 words, 4 MB, twice the console's main RAM.
    dma_write(bcr(2), 0x10000100);
    // The statement runs in a child process, so the exit ends that process and not the test
    // program.
    EXPECT_EXIT(dma_write(chcr(2), 0x01000201), ::testing::ExitedWithCode(1),
                "DMA ch2 insane transfer length 0x100000 words \\(MADR=0x00000000 BCR=0x10000100 "
                "CHCR=0x01000201\\)");
}

}  // namespace
