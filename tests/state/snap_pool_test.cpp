// Snapshots written over older ones: through every kind of change a machine
// sees between two snapshots (guest stores, drawing, host writes, RAM
// replaced, loads of the ring's own and of foreign blobs) the ring's blob is
// byte for byte the one a fresh save writes, while pages, rows and sound RAM
// blocks that did not change are not copied again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "devices/spu/spu.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_machine_state.h"
#include "state/blob/machine_blob.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"
#include "tests/state/blob_machine.h"

namespace snap_pool_test {

using psx_test::kBlobBios;
using psx_test::kBlobEntry;

using Bytes = std::vector<uint8_t>;

class SnapPool : public ::testing::Test {
protected:
    CPUState cpu;
    KytSnapRing *ring = nullptr;
    void SetUp() override {
        psx_test::power_on_blob_machine(cpu, true);
        ring = kyt_snap_ring_create(2);  // stores evict: buffers go back for reuse
    }
    void TearDown() override {
        kyt_snap_ring_destroy(ring);
        gpu_vram_dirty_set_tracking(0);
        text_ref_image = nullptr;  // a test's own image goes with it
        text_ref_lo = text_ref_hi = 0;
    }
    static Bytes fresh() { return psx_test::save_raw_blob(); }
    Bytes held(uint32_t tick) {
        uint64_t size = 0;
        const uint8_t *data = kyt_snap_ring_peek(ring, tick, &size);
        return data ? Bytes(data, data + size) : Bytes{};
    }
    bool save(uint32_t tick) { return netplay_snap_ring_save(ring, tick, &cpu, kBlobBios, kBlobEntry); }
    static void draw_row(int row, uint16_t pixel) {
        vram[row][row] = pixel;
        gpu_vram_dirty_mark_rows(row, 1);
    }
    // Sound RAM through the data port at byte address `at` (a multiple of 8).
    static void sound_store(uint32_t at, uint16_t value) {
        spu_write(0x1F801DA6u, at / 8);
        spu_write(0x1F801DA8u, value);
    }
};

TEST_F(SnapPool, EverySnapshotOverAnOlderOneIsTheFreshSave) {
    Bytes foreign;
    struct Step {
        const char *name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"nothing", [] {}},
        {"guest stores on two pages",
         [] {
             psx_write_word(0x80001000u, 0xDEADBEEFu);
             psx_write_byte(0x80180FFFu, 0x77u);
         }},
        {"a store running off the end of RAM", [] { psx_write_half(0x801FFFFFu, 0xA55Au); }},
        {"rows drawn",
         [] {
             draw_row(5, 0x1234);
             draw_row(511, 0x4321);
         }},
        {"a noted host write",
         [] {
             ram[0x50000] ^= 0xFF;
             dirty_ram_note_host_write(0x50000, 1);
         }},
        {"RAM replaced without stores",
         [] {
             ram[0x123456] ^= 0x3C;
             dirty_ram_note_bytes_replaced();
         }},
        {"the ring's previous snapshot loaded and resynced, then a store",
         [this] {
             ASSERT_EQ(netplay_snap_ring_load(ring, 6, &cpu, kBlobBios, kBlobEntry), 1);
             psx_cycles_resync_after_restore();  // as the coordinator does after its loads
             psx_write_word(0x80002000u, 0x600DF00Du);
         }},
        {"the ring's older snapshot loaded, then drawing",
         [this] {
             ASSERT_EQ(netplay_snap_ring_load(ring, 6, &cpu, kBlobBios, kBlobEntry), 1);
             draw_row(40, 0x0F0F);
         }},
        {"a foreign blob loaded",
         [&] { ASSERT_EQ(boot_state_load_buffer(foreign.data(), foreign.size(), kBlobBios, kBlobEntry), 1); }},
        {"the ring's snapshot loaded with nothing after",
         [this] { ASSERT_EQ(netplay_snap_ring_load(ring, 8, &cpu, kBlobBios, kBlobEntry), 1); }},
        {"the ring's snapshot loaded, then a noted host write",
         [this] {
             ASSERT_EQ(netplay_snap_ring_load(ring, 9, &cpu, kBlobBios, kBlobEntry), 1);
             memory_clear_low_boot_scratch();
         }},
        {"the ring's snapshot loaded, then the machine powered on",
         [this] {
             ASSERT_EQ(netplay_snap_ring_load(ring, 10, &cpu, kBlobBios, kBlobEntry), 1);
             psx_machine_power_on(&cpu);
         }},
        {"sound RAM through the data port and DMA, wrapping at its end",
         [] {
             sound_store(0x20000, 0xBEEF);
             spu_write(0x1F801DA6u, 0x7FFF8u / 8);
             spu_dma_write(0x11223344u);
             spu_dma_write(0x55667788u);
             spu_dma_write(0x99AABBCCu);  // the address counter wraps to 0
         }},
        {"sound RAM captured from CD audio while the SPU mixes",
         [] {
             int16_t frames[2 * 64], out[2 * 64];
             for (int i = 0; i < 2 * 64; i++) frames[i] = int16_t(0x100 + i);
             spu_cd_audio_push(frames, 64);
             spu_write(0x1F801DAAu, 0x8000);
             spu_render(out, 64);
         }},
        {"the ring's previous snapshot loaded, then a sound store",
         [this] {
             ASSERT_EQ(netplay_snap_ring_load(ring, 14, &cpu, kBlobBios, kBlobEntry), 1);
             sound_store(0x40000, 0x5A5A);
         }},
        {"the ring's older snapshot loaded over sound RAM stored since",
         [this] { ASSERT_EQ(netplay_snap_ring_load(ring, 14, &cpu, kBlobBios, kBlobEntry), 1); }},
        {"pixels drawn in one block of a row, and a rectangle across the right edge",
         [] {
             vram[50][700] = 0x2468;
             gpu_vram_dirty_note_span(50, 700, 701);
             vram[61][1010] = 0x1357;
             vram[61][10] = 0x7531;
             gpu_vram_dirty_mark_rect(1000, 60, 40, 2);
         }},
    };
    uint32_t tick = 1;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (tick == 5) {  // a state no ring holds, to load later
            psx_write_word(0x800F0000u, 0x0BADCAFEu);
            draw_row(300, 0x7777);
            foreign = fresh();
        }
        ram[0x800] = uint8_t(tick);  // every state differs in the first page (its scratch words)
        dirty_ram_note_host_write(0x800, 1);
        step.change();
        ASSERT_TRUE(save(tick));
        EXPECT_TRUE(held(tick) == fresh()) << "tick " << tick;
        tick++;
    }
}

// A byte planted in a kept buffer's unchanged page (and sound RAM block, and
// VRAM block of 64 pixels in a row drawn in elsewhere) survives the next save
// over it (nothing copies that page), while the changed page is copied; a
// load of the ring's own snapshot and its resync keep it so.
TEST_F(SnapPool, OnlyChangedPagesAreCopied) {
    ASSERT_TRUE(save(1));
    ASSERT_TRUE(save(2));
    ASSERT_EQ(netplay_snap_ring_load(ring, 1, &cpu, kBlobBios, kBlobEntry), 1);
    psx_cycles_resync_after_restore();
    uint64_t size = 0;
    auto *kept = const_cast<uint8_t *>(kyt_snap_ring_peek(ring, 1, &size));
    ASSERT_NE(kept, nullptr);
    const BootStateContents *contents = snap_pool_contents(kept);
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(contents->ram_at, 0u);
    ASSERT_NE(contents->spu_ram_at, 0u);
    ASSERT_NE(contents->vram_at, 0u);
    const size_t ram_at = contents->ram_at, sound_at = contents->spu_ram_at;
    const size_t row_at = contents->vram_at + 100 * 2048;  // VRAM row 100
    ASSERT_TRUE(kyt_snap_ring_drop_tick(ring, 1));         // back to the pool, bytes as they were
    kept[ram_at + 0x70000] ^= 0xFF;                        // a page no store touches
    kept[sound_at + 0x60000] ^= 0xFF;                      // a sound block no store touches
    kept[row_at + 2 * 640] ^= 0xFF;                        // pixel 640 (block 10), not drawn
    psx_write_word(0x80030000u, 0x12345678u);
    sound_store(0x1000, 0x4321);
    vram[100][130] = 0x4242;  // block 2 of the same row, drawn
    gpu_vram_dirty_note_span(100, 130, 131);
    ASSERT_TRUE(save(3));
    const uint8_t *now = kyt_snap_ring_peek(ring, 3, &size);
    ASSERT_EQ(now, kept) << "the kept buffer is reused";
    // Checking every such save (PSX_SNAP_DELTA_VERIFY) finds the byte and copies all.
    const char *verify = std::getenv("PSX_SNAP_DELTA_VERIFY");
    const bool verifying = verify && verify[0] && verify[0] != '0';
    const uint8_t *sound = spu_get_ram_ptr();
    EXPECT_EQ(now[ram_at + 0x70000], uint8_t(verifying ? ram[0x70000] : ram[0x70000] ^ 0xFF));
    EXPECT_EQ(now[sound_at + 0x60000], uint8_t(verifying ? sound[0x60000] : sound[0x60000] ^ 0xFF));
    EXPECT_EQ(now[row_at + 2 * 640], uint8_t(verifying ? vram[100][640] : vram[100][640] ^ 0xFF));
    EXPECT_EQ(now[row_at + 2 * 130] | now[row_at + 2 * 130 + 1] << 8, 0x4242);
    uint32_t word = 0;
    std::memcpy(&word, now + ram_at + 0x30000, 4);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(now[sound_at + 0x1000] | now[sound_at + 0x1001] << 8, 0x4321);
    if (!verifying) {
        kept[ram_at + 0x70000] ^= 0xFF;
        kept[sound_at + 0x60000] ^= 0xFF;
        kept[row_at + 2 * 640] ^= 0xFF;
    }
    EXPECT_TRUE(held(3) == fresh());
}

// A rollback's replay writes each tick over the snapshot that tick had
// before, the closest one there is: whether the ring still holds it (saved
// again) or dropped it with the ticks after the one loaded. Each one still
// equals a fresh save.
TEST_F(SnapPool, AReplayedTickGoesOverItsOwnOlderSnapshot) {
    kyt_snap_ring_destroy(ring);
    ring = kyt_snap_ring_create(8);
    const uint8_t *before[7] = {};
    uint64_t size = 0;
    for (uint32_t t = 1; t <= 6; t++) {
        psx_write_word(0x80050000u + 4 * t, t);
        draw_row(int(t), uint16_t(t));
        ASSERT_TRUE(save(t));
        before[t] = kyt_snap_ring_peek(ring, t, &size);
    }
    ASSERT_EQ(netplay_snap_ring_load(ring, 2, &cpu, kBlobBios, kBlobEntry), 1);
    ASSERT_EQ(kyt_snap_ring_drop_after(ring, 4), 2u);  // 5 and 6 go back to the pool
    for (uint32_t t = 3; t <= 6; t++) {
        SCOPED_TRACE(t);
        psx_write_word(0x80060000u, t);  // a timeline of its own
        draw_row(100, uint16_t(0x100 + t));
        sound_store(0x8000, uint16_t(0x7E00 + t));
        ASSERT_TRUE(save(t));
        EXPECT_EQ(kyt_snap_ring_peek(ring, t, &size), before[t]);
        EXPECT_TRUE(held(t) == fresh());
    }
}

// A snapshot with a second holder (the rollback pin) keeps its bytes while
// the ring lets go of it and saves go on: no save writes over it until its
// last holder gives it back, and then one reuses it.
TEST_F(SnapPool, ASharedSnapshotOutlivesTheRingUntilItsLastHolderLetsGo) {
    psx_write_word(0x80070000u, 1);
    ASSERT_TRUE(save(1));
    uint64_t size = 0;
    uint8_t *pinned = snap_pool_share(kyt_snap_ring_peek(ring, 1, &size));
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned, kyt_snap_ring_peek(ring, 1, &size)) << "the same buffer";
    const Bytes first = held(1);
    ASSERT_TRUE(kyt_snap_ring_drop_tick(ring, 1));
    for (uint32_t t = 2; t <= 5; t++) {  // the ring of two evicts: its buffers come back for reuse
        psx_write_word(0x80070000u, t);
        ASSERT_TRUE(save(t));
        EXPECT_NE(kyt_snap_ring_peek(ring, t, &size), pinned) << "tick " << t;
    }
    EXPECT_TRUE(Bytes(pinned, pinned + first.size()) == first);
    EXPECT_EQ(snap_pool_share(first.data()), nullptr) << "a blob the pool did not make";
    snap_pool_release(pinned);
    ASSERT_TRUE(kyt_snap_ring_drop_tick(ring, 5));
    ASSERT_TRUE(kyt_snap_ring_drop_tick(ring, 4));
    psx_write_word(0x80070000u, 6);
    ASSERT_TRUE(save(1));  // the given-back tick 1 is the closest now
    EXPECT_EQ(kyt_snap_ring_peek(ring, 1, &size), pinned);
    EXPECT_TRUE(held(1) == fresh());
}

// Buffers a reserve makes hold no snapshot: a save takes one only when no
// buffer that holds a snapshot is kept, whatever its tick, and the
// snapshots written into them equal fresh saves.
TEST_F(SnapPool, ReservedBuffersAreTakenOnlyWhenNoSnapshotIsKept) {
    ASSERT_TRUE(save(40));
    ASSERT_TRUE(save(41));
    uint64_t size = 0;
    const uint8_t *at40 = kyt_snap_ring_peek(ring, 40, &size);
    ASSERT_TRUE(kyt_snap_ring_drop_tick(ring, 40));
    snap_pool_reserve(8, boot_state_raw_bytes());
    psx_write_word(0x80071000u, 2);
    ASSERT_TRUE(save(2));  // nearer to the reserved buffers' tick 0 than to 40
    EXPECT_EQ(kyt_snap_ring_peek(ring, 2, &size), at40);
    EXPECT_TRUE(held(2) == fresh());
    for (uint32_t t = 3; t <= 8; t++) {
        psx_write_word(0x80071000u, t);
        ASSERT_TRUE(save(t));
        EXPECT_TRUE(held(t) == fresh()) << "tick " << t;
    }
    EXPECT_EQ(boot_state_raw_bytes(), size_t(held(8).size()));
}

// A load of the pool's own snapshot copies in only the pages, rows and sound
// RAM blocks that differ from it: a byte changed behind the trackers' backs
// where the snapshot holds the same stays (unless every load is checked).
TEST_F(SnapPool, ALoadCopiesOnlyWhatDiffers) {
    uint8_t *sound = spu_get_ram_ptr();
    psx_write_word(0x80040000u, 1);
    draw_row(20, 0x1111);
    sound_store(0x3000, 0x1111);
    ASSERT_TRUE(save(1));
    const Bytes first = held(1);
    psx_write_word(0x80040000u, 2);
    draw_row(20, 0x2222);
    sound_store(0x3000, 0x2222);
    ram[0x60000] ^= 0xFF;
    vram[30][7] ^= 0x1F;
    sound[0x50000] ^= 0xFF;
    ASSERT_EQ(netplay_snap_ring_load(ring, 1, &cpu, kBlobBios, kBlobEntry), 1);
    uint32_t word = 0;
    std::memcpy(&word, ram + 0x40000, 4);
    EXPECT_EQ(word, 1u) << "the stored page";
    EXPECT_EQ(vram[20][20], 0x1111) << "the drawn row";
    EXPECT_EQ(sound[0x3000] | sound[0x3001] << 8, 0x1111) << "the stored sound block";
    const char *verify = std::getenv("PSX_SNAP_DELTA_VERIFY");
    if (!(verify && verify[0] && verify[0] != '0')) {
        ram[0x60000] ^= 0xFF;
        vram[30][7] ^= 0x1F;
        sound[0x50000] ^= 0xFF;
    }
    EXPECT_TRUE(fresh() == first);
}

// Text pages a load leaves as they were keep their last compare with the
// game's image (an image changed behind the tracker's back goes unseen
// there); a text page the load changes is compared again.
TEST_F(SnapPool, ALoadComparesOnlyTheTextItChanges) {
    constexpr uint32_t kText = 0x10000, kPages = 3;
    std::vector<uint8_t> image(ram + kText, ram + kText + kPages * 4096);
    dirty_ram_register_text_image(kText, image.data(), uint32_t(image.size()));
    const auto modified = [](uint32_t page) {
        return (dirty_ram_text_modified_bitmap_word(page / 32) >> (page % 32)) & 1;
    };
    psx_write_word(0x80000000u + kText + 0x1000, ~0u ^ image[0x1000]);  // page 0x11 differs from the image
    ASSERT_TRUE(save(1));
    psx_write_word(0x80000000u + kText + 0x2000, ~0u ^ image[0x2000]);  // page 0x12 too, in the second
    ASSERT_TRUE(save(2));
    ASSERT_EQ(netplay_snap_ring_load(ring, 1, &cpu, kBlobBios, kBlobEntry), 1);
    EXPECT_EQ(0u, modified(0x10));
    EXPECT_EQ(1u, modified(0x11));
    EXPECT_EQ(0u, modified(0x12));
    image[0x10] ^= 0xFF;  // not through the blessing
    ASSERT_EQ(netplay_snap_ring_load(ring, 2, &cpu, kBlobBios, kBlobEntry), 1);
    EXPECT_EQ(0u, modified(0x10)) << "unchanged by the load: not compared";
    EXPECT_EQ(1u, modified(0x11));
    EXPECT_EQ(1u, modified(0x12)) << "changed by the load: compared";
}

}  // namespace snap_pool_test
