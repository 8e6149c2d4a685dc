// The SPU interrupt on the IRQ address, and transfers at the end of sound RAM.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"
#include "tests/support/diag_rings.h"

using namespace spu_test;

namespace {

constexpr uint32_t FIFO = 0x1F801DA8;

size_t irq9_count() {
    size_t n = 0;
    for (const psx_test::DeviceNote &r : psx_test::device_notes()) n += r.source == 9;
    return n;
}

}  // namespace

TEST(SpuIrq, FifoTouchFiresOnceUntilIrqEnableIsCleared) {
    reset();
    spu_write(IRQ_ADDR, 0x0200);  // byte 0x1000
    spu_write(SPUCNT, 0x8040);
    spu_write(TRANSFER_ADDR, 0x01FF);  // 0x0FF8
    for (int i = 0; i < 4; i++) spu_write(FIFO, 0x1111);
    EXPECT_EQ(irq9_count(), 0u);
    spu_write(FIFO, 0x2222);  // 0x1000
    ASSERT_EQ(irq9_count(), 1u);
    EXPECT_EQ(psx_test::device_notes().back().value, 0x1000u);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0x40);
    spu_write(TRANSFER_ADDR, 0x0200);
    spu_write(FIFO, 0x3333);
    EXPECT_EQ(irq9_count(), 1u);
    spu_write(SPUCNT, 0x8000);  // acknowledge
    EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0);
    spu_write(TRANSFER_ADDR, 0x0200);
    spu_write(SPUCNT, 0x8040);  // re-enabling checks the transfer address at once
    EXPECT_EQ(irq9_count(), 2u);
}

TEST(SpuIrq, WritingTheIrqAddressAtTheTransferAddressFiresImmediately) {
    reset();
    spu_write(IRQ_ADDR, 0x0100);
    spu_write(SPUCNT, 0x8040);
    spu_write(TRANSFER_ADDR, 0x0400);
    EXPECT_EQ(irq9_count(), 0u);
    spu_write(IRQ_ADDR, 0x0400);
    EXPECT_EQ(irq9_count(), 1u);
    spu_event_reset();
}

TEST(SpuIrq, NothingFiresWhileIrqsAreDisabled) {
    reset();
    spu_write(IRQ_ADDR, 0x0000);
    spu_write(SPUCNT, 0x8000);
    spu_write(TRANSFER_ADDR, 0);
    spu_dma_write(0x12345678);
    EXPECT_EQ(irq9_count(), 0u);
}

TEST(SpuIrq, VoiceBlockFetchAndCaptureTouchTheAddress) {
    reset();
    write_ram(0x3000, block(0x00, 2, std::vector<int>(28, 1)));
    enable(0x40);
    spu_write(IRQ_ADDR, 0x3008 >> 3);  // inside the block's 16 bytes
    setup_voice(0, 0x3000);
    write_kon(1);
    render(1);
    EXPECT_EQ(irq9_count(), 1u);
    SpuEvent ev[4];
    int n = spu_event_get(ev, 4);
    ASSERT_GE(n, 2);
    EXPECT_EQ(ev[n - 1].kind, 5);
    EXPECT_EQ(ev[n - 1].voice, 0xFF);
    EXPECT_EQ(ev[n - 1].address, 0x3008u);

    reset();
    spu_write(IRQ_ADDR, (0x800 + 0x10) >> 3);  // voice 1 capture buffer, 8 frames in
    enable(0x40);
    render(8);
    EXPECT_EQ(irq9_count(), 0u);
    render(1);
    EXPECT_EQ(irq9_count(), 1u);
}

// The reverb's accesses lie in its work area, from the base to the end of
// sound RAM: with every reach 0, the first step reads and writes at the base
// and reads the halfword before it, which wraps to the end of sound RAM. An
// IRQ address just below the area is never touched.
TEST(SpuIrq, ReverbTouchesTheAddressOnlyInsideItsWorkArea) {
    constexpr uint16_t kBase = 0xFC00;  // the area is 0x7E000 .. 0x7FFFF
    const struct {
        uint16_t irq_address;
        size_t fired;
    } cases[] = {{kBase, 1}, {0xFFFF, 1}, {kBase - 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.irq_address);
        reset();
        spu_write(MBASE, kBase);
        spu_write(IRQ_ADDR, c.irq_address);
        enable(0xC0);  // reverb writes, IRQ on
        render(64);
        EXPECT_EQ(irq9_count(), c.fired);
    }
}

TEST(SpuTransfer, WordAtTheEndOfRamWrapsInsteadOfBeingDropped) {
    reset();
    spu_write(TRANSFER_ADDR, 0xFFFF);  // 0x7FFF8
    for (int i = 0; i < 3; i++) spu_write(FIFO, 0xAAAA);
    EXPECT_EQ(g_spu.transfer_addr, 0x7FFFEu);
    spu_dma_write(0x44332211);
    EXPECT_EQ(g_spu.transfer_addr, 0x00002u);
    EXPECT_EQ(spu_ram[0x7FFFE], 0x11);
    EXPECT_EQ(spu_ram[0x7FFFF], 0x22);
    EXPECT_EQ(spu_ram[0x00000], 0x33);
    EXPECT_EQ(spu_ram[0x00001], 0x44);
    spu_write(TRANSFER_ADDR, 0xFFFF);
    for (int i = 0; i < 3; i++) spu_write(FIFO, 0xAAAA);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(g_spu.transfer_addr, 0x00002u);
}

TEST(SpuTransfer, DmaRoundTripAndPeek) {
    reset();
    spu_write(TRANSFER_ADDR, 0x0100);
    for (uint32_t i = 0; i < 64; i++) spu_dma_write(i * 0x01010101u);
    spu_write(TRANSFER_ADDR, 0x0100);
    for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(spu_dma_read(), i * 0x01010101u);
    uint8_t buf[16];
    EXPECT_EQ(spu_ram_peek(0x804, buf, 16), 16u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
    EXPECT_EQ(spu_dma_ready(), 1);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
}
