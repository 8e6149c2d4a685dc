// MDEC registers and protocol: status word, parameter collection, DMA ends,
// output reads and movie detection.
#include <gtest/gtest.h>

#include "tests/devices/mdec_test_support.h"

using namespace mdec_test;

namespace {

TEST_F(MdecTest, StatusAfterResetAndControlWrites) {
    // The low half holds the parameter words still wanted minus one, so with none wanted it reads
    // FFFFh.
    EXPECT_EQ(mdec_read(kControl), 0x8604FFFFu);
    mdec_write(kControl, 0x40000000);  // input DMA on
    // Only bit 28, the input request, changes: it needs input DMA enabled as well as room for
    // input.
    EXPECT_EQ(mdec_read(kControl), 0x9604FFFFu);
    mdec_write(kControl, 0x60000000);  // both on; no output, so no output request
    EXPECT_EQ(mdec_read(kControl), 0x9604FFFFu);

    // A decode with output formats set, then a reset.
    send(decode_command(2, true, true, 4));
    EXPECT_EQ(mdec_read(kControl), 0xB5840001u) << "busy, 2 words wanted (count - 1), depth 2 signed bit15";
    // The reset drops the command in progress, its output format and the DMA enables, so bit 28
    // goes off too.
    mdec_write(kControl, 0x80000000);
    EXPECT_EQ(mdec_read(kControl), 0x8604FFFFu);
    MdecDebugState s = state();
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.dma_in_enable, 0);
    EXPECT_EQ(s.last_status, 0x8604FFFFu);
}

TEST_F(MdecTest, ParametersCountDownInWords) {
    mdec_write(kControl, 0x40000000);
    send(0x60000000);  // scale table: 64 halfwords = 32 words
    EXPECT_EQ(mdec_read(kControl) & 0xFFFF, 31u);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // 31 of the 32 words leave one to go, which reads as 0 in the low half. The last word clears
    // the busy bit and brings FFFFh back.
    for (int i = 0; i < 31; ++i) send(0);
    EXPECT_EQ(mdec_read(kControl), 0xB0040000u) << "one word to go, busy, input wanted (depth 0 from the word)";
    send(0);
    EXPECT_EQ(mdec_read(kControl), 0x9004FFFFu) << "finished";
}

TEST_F(MdecTest, CommandsWithoutParametersFinishAtOnce) {
    // The top three bits select the command. These are 0, 4, 7 and a decode (1) whose parameter
    // count is 0; none may leave the device busy waiting for words.
    for (uint32_t word : {0x00000000u, 0x80000000u, 0xE0000123u, 0x20000000u}) {
        send(word);
        EXPECT_EQ(state().busy, 0) << std::hex << word;
        EXPECT_EQ(state().command, word);
    }
    EXPECT_EQ(mdec_get_decode_count(), 0u) << "an empty decode does not run";
}

TEST_F(MdecTest, QuantTablesFromBytesOfHalfwords) {
    // Luma only (bit 0 clear): chroma becomes a copy; then a decode shows it.
    load_scale_column0(4095);
    send(0x40000000);
    // The first word is 01010100h and the rest are 01010101h. The low byte comes first, so only
    // q[0] is 0. Sixteen words fill the 64 bytes of one table.
    for (int i = 0; i < 16; ++i) send(0x01010101u * (i == 0 ? 0 : 1) + (i == 0 ? 0x01010100u : 0));
    // q[0] = 0 now for both tables: DC = c * 32.
    decode(1, true, false, {rle(0, 100), kEnd});
    // 100 * 32 = 3200 comes out as 50; a quantiser of 1 left in place would give 25.
    EXPECT_EQ(static_cast<int8_t>(read_output()[0]), 50);
}

TEST_F(MdecTest, DmaInputStopsWhileOutputWaits) {
    load_scale_column0(4095);
    load_quant(1, 1);
    // Decode of one block, then a further command word in the same DMA block.
    const uint32_t words[] = {decode_command(1, false, false, 2), rle(0, 100) | uint32_t{kEnd} << 16, 0x60000000};
    uint8_t bytes[sizeof words];
    for (size_t i = 0; i < sizeof words; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    // The decode runs as soon as its single parameter word arrives, and its output then blocks
    // input. The third word is not taken, and the return value 2 tells the caller where to resume.
    EXPECT_EQ(mdec_dma_write_words(bytes, 3), 2u);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    uint32_t out[20];
    // 64 pixels of 8 bits make 16 words, so a request for 20 comes back short. Draining them opens
    // the input again.
    EXPECT_EQ(mdec_dma_read_words(out, 20), 16u);
    EXPECT_EQ(out[15], 0x99999999u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    mdec_debug_dma_in_end(0x80010000, 2);
    EXPECT_EQ(state().dma_in_words, 2u);
    EXPECT_EQ(state().out_words_read, 16u);
}

TEST_F(MdecTest, OutputRequestFollowsPendingOutput) {
    load_scale_column0(4095);
    load_quant(1, 1);
    mdec_write(kControl, 0x60000000);
    decode(1, false, false, {rle(0, 100), kEnd});
    // Bit 31 is set when no output is left, so it is clear here; bit 27 is the output request.
    // After the read, bits 31 and 28 return.
    EXPECT_EQ(mdec_read(kControl) & 0xF8000000u, 0x48000000u) << "data out pending, output request, no input request";
    read_output();
    EXPECT_EQ(mdec_read(kControl) & 0xF8000000u, 0x90000000u);
}

TEST_F(MdecTest, ReadWithNothingPendingCountsAnUnderflow) {
    // Reads through the register and through DMA both give 0 and share one underflow counter.
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    EXPECT_EQ(state().out_underflows, 2u);
}

TEST_F(MdecTest, ColourActivityWindow) {
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_FALSE(mdec_recently_active(0)) << "no decode yet is not a recent one, even right after boot";
    load_quant(1, 1);
    psx_cycle_count = 1000000;
    decode(1, false, false, {rle(0, 1), kEnd});
    EXPECT_EQ(mdec_color_age_cycles(), -1) << "monochrome decodes are not movie frames";
    // One block is not a whole colour macroblock, yet the decode still sets the colour time.
    decode(3, false, false, {rle(0, 1), kEnd});
    EXPECT_EQ(mdec_color_age_cycles(), 0);
    // The window includes its end: an age of 169344 cycles is still recent for argument 0 and
    // 169345 is not, while argument 1 allows a longer age.
    psx_cycle_count += 169344;
    EXPECT_TRUE(mdec_recently_active(0));
    psx_cycle_count += 1;
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_TRUE(mdec_recently_active(1));
    EXPECT_EQ(mdec_color_age_cycles(), 169345);
}

}  // namespace
