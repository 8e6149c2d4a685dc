// The UI squash across a machine load: a snapshot taken while the GPU's
// display-list walk is under way, loaded after the game has built another
// list in the same place, draws the rest of the list exactly as the run that
// was never interrupted drew it.
#include <cstring>
#include <vector>

#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/ws_ui_prepass.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/dma/dma.h"
#include "state/blob/machine_blob.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/state/blob_machine.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0, kMadr2 = 0x1F8010A0, kBcr2 = 0x1F8010A4, kChcr2 = 0x1F8010A8;
constexpr uint32_t kHead = 0x80030000, kLeftTiles = 0x80030100, kMoreTiles = 0x80030200;

class WsUiRestore : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        psx_test::power_on_blob_machine(cpu_, false);
        std::memset(ram, 0, PSX_RAM_SIZE);
        gp1(0x08000001);                                  // 320 wide
        gp0({0xE3000000, 0xE4000000 | 239 << 10 | 319});  // draw area: the whole display
        ws_engage(1);
        gpu_ws_set_auto_ui_squash(1);
        dma_write(kDpcr, 0x08888888);
    }
    void TearDown() override {
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    static void put(uint32_t address, uint32_t v) { psx_write_word(address, v); }
    // Two red 16 x 16 tiles at (x, y) and (x + 18, y): a node of four words.
    static void tiles(uint32_t node, uint32_t next, int x, int y) {
        put(node, 4u << 24 | (next & 0xFFFFFF));
        for (int k = 0; k < 2; k++) {
            put(node + 4 + 8 * uint32_t(k), 0x780000FF);
            put(node + 8 + 8 * uint32_t(k), uint32_t(x + 18 * k) | uint32_t(y) << 16);
        }
    }
    // An empty node first (packets count from the first one), then two nodes
    // of tiles in one rank.
    static void display_list(int left_x, int more_x) {
        put(kHead, kLeftTiles & 0xFFFFFF);
        tiles(kLeftTiles, kMoreTiles, left_x, 20);
        tiles(kMoreTiles, 0xFFFFFF, more_x, 20);
    }
    static bool walking() { return dma_read(kChcr2) & (1u << 24); }
    static void start_walk() {
        dma_write(kMadr2, kHead);
        dma_write(kBcr2, 0);
        dma_write(kChcr2, 0x01000401);
    }
    static void finish_walk() {
        for (int c = 0; c < 1000 && walking(); c++) dma_advance(1);
        ASSERT_FALSE(walking());
    }
    static void load(const std::vector<uint8_t> &blob) {
        char why[256] = "";
        ASSERT_EQ(boot_state_load_buffer(blob.data(), blob.size(), psx_test::kBlobBios, psx_test::kBlobEntry, why,
                                         sizeof why),
                  1)
            << why;
    }
    static std::vector<uint16_t> vram_now() {
        const uint16_t *v = gpu_get_vram();
        return std::vector<uint16_t>(v, v + 1024 * 512);
    }
    CPUState cpu_{};
};

TEST_F(WsUiRestore, LoadDuringTheWalkDrawsTheRestAsTheUnbrokenRun) {
    // The four tiles (8..82) are one element at the left edge: squashed
    // toward x = 0.
    display_list(8, 48);
    start_walk();
    ASSERT_EQ(gpu_ws_ui_prepass_records(), 4);
    const uint64_t gp0_before = gpu_get_gp0_count();
    for (int c = 0; c < 100 && gpu_get_gp0_count() - gp0_before < 4; c++) dma_advance(1);
    ASSERT_EQ(gpu_get_gp0_count() - gp0_before, 4u) << "the first node's tiles are drawn";
    ASSERT_TRUE(walking()) << "the second node is still to come";
    const std::vector<uint8_t> blob = psx_test::save_raw_blob();

    finish_walk();
    const std::vector<uint16_t> unbroken = vram_now();
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 4) << "the walk met the list the prepass saw";
    EXPECT_EQ(unbroken[20 * 1024 + 37], 0x001F) << "the third tile squashed from 48..63 to 36..47";
    EXPECT_EQ(unbroken[20 * 1024 + 48], 0) << "nothing left at its guest place beyond the squashed tiles";

    // The game goes on: its next list, elsewhere on the screen, in the same place in RAM.
    display_list(200, 240);
    start_walk();
    finish_walk();

    ASSERT_NO_FATAL_FAILURE(load(blob));
    ASSERT_TRUE(walking());
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 4) << "the prepass of the restored list";
    finish_walk();
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 4) << "the rest of the walk met that list";
    EXPECT_EQ(ws_ui_reject_count(WS_UI_STALE), 0u);
    EXPECT_TRUE(vram_now() == unbroken) << "the picture of the unbroken run";
}

TEST_F(WsUiRestore, LoadBetweenWalksKeepsNoRecordOfTheListLeft) {
    display_list(8, 48);
    const std::vector<uint8_t> blob = psx_test::save_raw_blob();
    start_walk();
    finish_walk();
    ASSERT_EQ(gpu_ws_ui_prepass_records(), 4);
    ASSERT_NO_FATAL_FAILURE(load(blob));
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 0) << "no walk in the snapshot: no prepass";
}

}  // namespace
