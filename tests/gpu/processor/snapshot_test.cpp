// GPU register snapshot and VRAM dirty rows.
#include "tests/gpu/gpu_test_support.h"
#include "tests/gpu/recording_backend.h"

#include "gpu/processor/gpu_state.h"

#include <cstring>
#include <vector>

using Snapshot = GpuTest;

namespace {
// Serialises the current GPU state into a vector of exactly the record's size and checks that the
// writer reports that size, so two results can be compared byte for byte to prove that nothing
// changed.
std::vector<uint8_t> take() {
    std::vector<uint8_t> buf(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(buf.data()), buf.size());
    return buf;
}
// Reads a little-endian word; o + 3 must lie inside the vector. The top byte is cast before its
// shift because a byte promotes to signed int, where 0x80 << 24 does not fit.
uint32_t le32(const std::vector<uint8_t> &b, size_t o) {
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (uint32_t)b[o + 3] << 24;
}
}  // namespace

TEST_F(Snapshot, RecordIs288BytesWithFieldsAtTheirOffsets) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    // A null buffer asks for the size only.
    EXPECT_EQ(gpu_snapshot_write(nullptr), 288u);
    // -5 masked to 11 bits is 0x7FB, with Y = 3 from bit 11 up. The record must hold X
    // sign-extended to 32 bits, hence 0xFFFFFFFB below.
    gp0({0xE5000000 | (3 << 11) | (0x7FF & -5)});
    gpu_write_gp1(0x07000000 | (200 << 10) | 20);
    gp0({0xA0000000, 0x00020001, 0x00030005});  // 5x3 upload at (1, 2)
    std::vector<uint8_t> b = take();
    EXPECT_EQ(le32(b, 64), 0xFFFFFFFBu) << "draw offset X -5";
    EXPECT_EQ(le32(b, 68), 3u);
    EXPECT_EQ(le32(b, 128), 20u) << "v_display_y1";
    EXPECT_EQ(le32(b, 140), 2u) << "gp0_state";
    EXPECT_EQ(le32(b, 144), 0xA0000000u);
    EXPECT_EQ(le32(b, 216), 0xFFFFFFFFu) << "no source address";
    EXPECT_EQ(b[244] | b[245] << 8, 1) << "vram_write_x";
    EXPECT_EQ(b[248] | b[249] << 8, 5) << "vram_write_w";
    // 5 x 3 is 15 pixels at two per word, rounded up to 8 words; no pixel word has been sent yet.
    EXPECT_EQ(le32(b, 256), 8u) << "words remaining";
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
}

TEST_F(Snapshot, TakenMidCommandRestoresExactly) {
    // A textured triangle takes its command word and three pairs of vertex and texture coordinate,
    // 7 words in all.
    gp0({0xE3000000 | (5 << 10) | 6, 0x24000000, 0x00100010, 0x00000000});  // 3 of 7 words
    std::vector<uint8_t> mid = take();
    // Wreck the state, then restore.
    gpu_write_gp1(0x00000000);
    gp0({0xE1000155, 0xE6000003});
    // Installed after the state is wrecked, so the calls made by the wrecking are not in the log
    // that is checked below.
    use_recording_backend();
    EXPECT_EQ(gpu_snapshot_read(mid.data(), (uint32_t)mid.size()), 1);
    EXPECT_EQ(take(), mid);
    EXPECT_EQ(g_gpu.gp0_state, 1);
    EXPECT_EQ(g_gpu.gp0_words_collected, 3);
    // Left 6 and top 5 come from the E3h word; right and bottom are 0 because this test sends no
    // E4h word.
    EXPECT_EQ(calls_named("area"), (std::vector<BackendCall>{{"area", {6, 5, 0, 0}}}));
    EXPECT_EQ(calls_named("mask"), (std::vector<BackendCall>{{"mask", {0, 0}}}))
        << "mask bits set after the snapshot are undone in the backend too";
    EXPECT_EQ(calls_named("texwin"), (std::vector<BackendCall>{{"texwin", {0}}}));
    uint64_t draws_before;
    gpu_get_gp0_stats(nullptr, nullptr, &draws_before, nullptr, nullptr);
    // Second texture-coordinate slots and vertices follow on from the three restored words: had
    // the collected count been lost, the first of these would be taken as a new command.
    gp0({0x00200010, 0x00000000, 0x00100020, 0x00000000});
    uint64_t draws;
    gpu_get_gp0_stats(nullptr, nullptr, &draws, nullptr, nullptr);
    EXPECT_EQ(draws, draws_before + 1) << "the next four words complete the command";
    EXPECT_EQ(g_gpu.gp0_state, 0);
}

TEST_F(Snapshot, TransferAndPolylineResumeAfterRestore) {
    // Four pixels need two data words; the first puts 1 and 2 in columns 0 and 1.
    gp0({0xA0000000, 0x00000000, 0x00010004, 0x00020001});  // 4x1 upload, half sent
    std::vector<uint8_t> mid = take();
    // GP1 01h drops the transfer in progress, so only the restore can make the next word count as
    // pixels.
    gpu_write_gp1(0x01000000);
    ASSERT_EQ(gpu_snapshot_read(mid.data(), 288), 1);
    // The low half is the earlier pixel: 3 goes to column 2 and 4 to column 3, which also ends the
    // transfer.
    gpu_write_gp0(0x00040003);
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(vram[0][3], 4);
}

TEST_F(Snapshot, WrongLengthIsRefusedWithoutChange) {
    std::vector<uint8_t> good = take();
    // Makes the live state differ from the good record, so a refused read that had applied even
    // this field would show in the last comparison.
    gp0({0xE1000007});
    std::vector<uint8_t> before = take();
    std::vector<uint8_t> longer = good;
    // The buffer really has 289 bytes, so a reader that trusted the stated length would still stay
    // inside it.
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(take(), before);
}

TEST_F(Snapshot, ForeignCountsAreClampedIntoTheBuffers) {
    std::vector<uint8_t> b = take();
    b[140] = 1;     // collecting
    // The command buffer runs from offset 144 to here, 64 bytes or 16 words, so a count of 0xFFFF
    // would index far past it.
    b[208] = 0xFF;  // words collected: huge
    b[209] = 0xFF;
    b[212] = 40;  // words needed
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    EXPECT_LE(g_gpu.gp0_words_collected, 16);
    gpu_write_gp0(0xE1000001);  // completes the (nonsense) command without overflowing
    // Reaching idle after one more word shows that the needed count of 40 was lowered too: at most
    // 17 words have been collected by now.
    EXPECT_EQ(g_gpu.gp0_state, 0);
}

TEST_F(Snapshot, CosimDumpListsFieldsInRecordOrder) {
    gp0({0xE1000003});
    char text[4096];
    int n = gpu_cosim_dump(text, sizeof text);
    ASSERT_GT(n, 0);
    std::string s(text);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind(" texpage_x 3 texpage_y 0", 0), 0u);
    EXPECT_NE(s.find(" gp0_cmd_buf0 e1000003"), std::string::npos);
    EXPECT_EQ(s.find("s_d24"), std::string::npos);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    char tiny[8];
    EXPECT_LE(gpu_cosim_dump(tiny, sizeof tiny), 7);
}

TEST(VramDirty, TrackingMarksAndCounts) {
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on starts with every row dirty, which is why a clear has to follow before
    // marks can be counted.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    // Rows wrap at 512: four rows from 510 are 510, 511, 0 and 1. With 64 rows to a mask word,
    // those are the top two bits of word 7 and the low two of word 0.
    gpu_vram_dirty_mark_rect(0, 510, 5, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const uint64_t *mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], 3u);
    EXPECT_EQ(mask[7] >> 62, 3u);
    gpu_vram_dirty_mark_rect(0, 0, 0, 10);  // empty width
    gpu_vram_dirty_mark_rows(100, 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    gpu_vram_dirty_mark_rect(3, 7, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_all();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512) << "off counts every row";
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
}

// Each row keeps which of its 16 blocks of 64 pixels were written.
TEST(VramDirty, BlocksOfARow) {
    // Bit n of blocks stands for columns 64n to 64n + 63, and a span's end is exclusive: 63 to 129
    // touches columns 63 to 128, so blocks 0, 1 and 2. The rectangle at 1000, 100 wide, fills
    // block 15 and wraps onto columns 0 to 75, blocks 0 and 1, giving 0x8003.
    struct Case {
        const char *name;
        void (*mark)();
        int row;
        uint16_t blocks;
    } cases[] = {
        {"one pixel", [] { gpu_vram_dirty_note_span(7, 64, 65); }, 7, 0x0002},
        {"a span over three blocks", [] { gpu_vram_dirty_note_span(7, 63, 129); }, 7, 0x0007},
        {"a span to the row's end", [] { gpu_vram_dirty_note_span(7, 960, 1024); }, 7, 0x8000},
        {"an empty span", [] { gpu_vram_dirty_note_span(7, 300, 300); }, 7, 0x0000},
        {"a rectangle across the right edge", [] { gpu_vram_dirty_mark_rect(1000, 9, 100, 1); }, 9, 0x8003},
        {"a rectangle as wide as VRAM", [] { gpu_vram_dirty_mark_rect(5, 9, 1024, 1); }, 9, 0xFFFF},
        {"a whole row", [] { gpu_vram_dirty_note_row(7); }, 7, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_vram_dirty_set_tracking(1);
        gpu_vram_dirty_clear();
        c.mark();
        EXPECT_EQ(gpu_vram_dirty_blocks()[c.row], c.blocks);
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.blocks ? 1 : 0);
        gpu_vram_dirty_clear();
        // A clear has to empty the block masks as well as the row marks.
        EXPECT_EQ(gpu_vram_dirty_blocks()[c.row], 0);
    }
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(Snapshot, PolylineInProgressResumesAfterRestore) {
    use_recording_backend();
    gp0({0xE1000020, 0x4A000000, 0x00000000, 0x00000010});  // blended, mode 1; one line drawn
    std::vector<uint8_t> mid = take();
    gpu_write_gp1(0x00000000);
    // Moves the backend's blending away from the polyline's, and the log is then emptied, so the
    // "semi" call found below can only come from the restore. It is needed because the remaining
    // polyline words carry no command that would set blending again.
    gr_set_semi_transparency(0, 0);
    g_backend_calls.clear();
    ASSERT_EQ(gpu_snapshot_read(mid.data(), 288), 1);
    EXPECT_EQ(calls_named("semi"), (std::vector<BackendCall>{{"semi", {1, 1}}}));
    g_backend_calls.clear();
    gp0({0x00100010, 0x55555555});
    // The line starts at (16, 0), the last vertex sent before the snapshot, so the previous point
    // must survive in the record. The word 0x55555555 then ends the polyline.
    EXPECT_EQ(calls_named("line"), (std::vector<BackendCall>{{"line", {16, 0, 16, 16, 0}}}));
    EXPECT_EQ(g_gpu.gp0_state, 0);
}
