// I/O register dispatch: which handler serves each address and width, with
// which argument, and what counts as open bus.
#include <functional>
#include <string>
#include <vector>

#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu_state.h"
#include "tests/runtime/device_fixture.h"
#include "tests/runtime/sio_steer.h"

namespace {

class MemoryIoTest : public DeviceTest {};

enum Width { W8 = 1, W16 = 2, W32 = 4 };

uint32_t io_read(Width w, uint32_t a) {
    switch (w) {
        case W8: return psx_io_read(a, 1) & 0xFF;
        case W16: return psx_io_read(a, 2) & 0xFFFF;
        default: return psx_io_read(a, 4);
    }
}

void io_write(Width w, uint32_t a, uint32_t v) { psx_io_write(a, v, w); }

// Leaves one decoded word waiting in the idle MDEC, through its snapshot record.
void mdec_set_pending_output(uint32_t word) {
    std::vector<uint8_t> rec(mdec_snapshot_bytes());
    mdec_snapshot_write(rec.data());
    ASSERT_EQ(rec.size(), 340u);
    rec[328] = 4;  // output length
    for (int i = 0; i < 4; ++i) rec.push_back(static_cast<uint8_t>(word >> (8 * i)));
    ASSERT_TRUE(mdec_snapshot_read(rec.data(), rec.size()));
}

uint32_t mdec_last_command() {
    MdecDebugState st;
    mdec_debug_get_state(&st);
    return st.command;
}

struct ReadCase {
    const char *name;
    Width width;
    uint32_t address;
    uint32_t expect;
    bool open_bus;       // counted as an open-bus read
    const char *device;  // double that must have seen the access, or ""
    uint32_t device_address;
};

TEST_F(MemoryIoTest, ReadWidthTable) {
    const ReadCase cases[] = {
        {"CD-ROM byte reads the drive", W8, 0x1F801801, 0x10, false, "cdrom", 0},
        {"CD-ROM halfword is open bus", W16, 0x1F801800, 0, true, "", 0},
        {"CD-ROM word reads the drive", W32, 0xBF801800, 0x38, false, "cdrom", 0},
        {"SIO byte read passes the word address, unshifted", W8, 0x1F801041, 0xFF, false, "sio", 0x1F801040},
        {"SIO byte above 0x1F80104F is open bus", W8, 0x1F801054, 0, true, "", 0},
        {"SIO halfword passes the exact address", W16, 0x1F80104A, 0x1234, false, "sio", 0x1F80104A},
        {"I_STAT halfword upper lane", W16, 0x1F801072, 0x0000, false, "", 0},
        {"I_STAT halfword lower lane", W16, 0x1F801070, 0x0405, false, "", 0},
        {"I_STAT byte 1", W8, 0x1F801071, 0x04, false, "", 0},
        {"I_MASK byte 0", W8, 0x1F801074, 0x81, false, "", 0},
        {"timer byte read is open bus", W8, 0x1F801100, 0, true, "", 0},
        {"timer halfword passes the exact address", W16, 0x1F801108, 0x77, false, "", 0},
        {"GPU halfword is open bus", W16, 0x1F801814, 0, true, "", 0},
        {"GPUSTAT word", W32, 0x1F801814, 0x14800000, false, "", 0},  // after power-on
        {"SPU halfword", W16, 0x1F801DAA, 0xC000, false, "spu", 0x1F801DAA},
        {"SPU byte is open bus", W8, 0x1F801DAA, 0, true, "", 0},
        {"MDEC status byte 3", W8, 0x1F801827, 0x86, false, "mdec", 0x1F801824},  // idle: 8604FFFFh
        {"MDEC halfword upper lane", W16, 0x1F801826, 0x8604, false, "mdec", 0x1F801824},
        {"expansion 2 word reads 0 uncounted", W32, 0x1F802010, 0, false, "", 0},
        {"expansion 2 byte reads 0 uncounted", W8, 0x1F802041, 0, false, "", 0},
        {"expansion 2 halfword counts as open bus", W16, 0x1F802010, 0, true, "", 0},
        {"unassigned word", W32, 0x1F801064, 0, true, "", 0},
        {"past expansion 2", W32, 0x1F803000, 0, true, "", 0},
    };
    for (const ReadCase &c : cases) {
        SetUp();
        cdrom_write(0x1F801801, 0x01);  // GetStat without a disc: response 0x10, status 0x38
        sio_write(0x1F80104A, 0x1234);  // control; the data register still holds 0xFF
        spu_write(0x1F801DAA, 0xC000);
        i_stat = 0x0405;
        i_mask = 0x0081;
        timers_write(0x1F801108, 0x77);
        uint64_t open_before = g_io_openbus_reads;
        EXPECT_EQ(io_read(c.width, c.address), c.expect) << c.name;
        EXPECT_EQ(g_io_openbus_reads - open_before, c.open_bus ? 1u : 0u) << c.name;
        std::string dev = c.device;
        if (dev == "mdec") {
            MdecDebugState st;
            mdec_debug_get_state(&st);
            EXPECT_EQ(st.last_status, 0x8604FFFFu) << c.name << ": the status port was read";
            EXPECT_EQ(st.out_underflows, 0u) << c.name << ": the data port was not";
        }
    }
}

TEST_F(MemoryIoTest, EveryAccessSyncsDevicesAndCounts) {
    timers_write(0x1F801104, 0);  // counter 0 on the system clock
    g_psx_cyc_batch = 50;         // charged, not yet committed
    uint64_t count = g_mmio_access_count;
    g_shadow_mmio_watch = 1;
    sio_steer::countdown(1);  // the next SIO step raises IRQ 7
    EXPECT_EQ(io_read(W32, 0x1F801100), 50u) << "the read sees the devices brought up to now";
    io_write(W8, 0x1F802041, 0);
    io_read(W16, 0x1F803000);
    io_read(W32, 0x1F801070);
    g_shadow_mmio_watch = 0;
    EXPECT_EQ(g_mmio_access_count - count, 4u);
    EXPECT_EQ(g_shadow_mmio_hits, 4u);
    EXPECT_EQ(i_stat & 0x80, 0x80u) << "I_STAT reads step the SIO first";
}

TEST_F(MemoryIoTest, IStatAcknowledgeClearsOnlyZeroBitsInTheLane) {
    uint32_t cause = 0;
    psx_irq_set_cause_ptr(&cause);
    i_mask = 0x7FF;
    uint64_t acks = g_vblank_ack_count;  // other tests acknowledge VBlank too
    const struct {
        Width width;
        uint32_t address, value, before, after;
    } cases[] = {
        {W32, 0x1F801070, 0xFFFFFFFE, 0x7FF, 0x7FE}, {W32, 0x1F801070, 0, 0x7FF, 0},
        {W32, 0x1F801070, 0xFFFFFFFF, 0x001, 0x001}, {W16, 0x1F801072, 0, 0x7FF, 0x7FF},
        {W16, 0x1F801070, 0xFFF7, 0x7FF, 0x7F7},     {W8, 0x1F801071, 0xFE, 0x7FF, 0x6FF},
        {W8, 0x1F801072, 0, 0x7FF, 0x7FF},
    };
    for (const auto &c : cases) {
        i_stat = c.before;
        psx_irq_refresh_cause_ip2();
        io_write(c.width, c.address, c.value);
        EXPECT_EQ(i_stat, c.after) << std::hex << c.address << " " << c.value;
        EXPECT_EQ((cause >> 10) & 1, c.after ? 1u : 0u);
    }
    EXPECT_EQ(g_vblank_ack_count, acks + 2);
}

TEST_F(MemoryIoTest, IMaskWritesMergeLanesAndKeepBit7ForTheCardProtocol) {
    sio_steer::arm_card_handoff();  // the card workaround may now hold I_MASK bit 7
    // The counters and the trace live for the process: earlier writes count too.
    const uint64_t cleared_before = memory_get_imask_bit7_clear_count();
    const uint64_t set_before = memory_get_imask_bit7_set_count();
    io_write(W32, 0x1F801074, 0xFFFF0ABC);
    EXPECT_EQ(i_mask, 0x2BCu);
    io_write(W16, 0x1F801076, 0xFFFF);
    EXPECT_EQ(i_mask, 0x2BCu) << "upper half holds no I_MASK bits";
    io_write(W8, 0x1F801075, 0x05);
    EXPECT_EQ(i_mask, 0x5BCu);

    io_write(W32, 0x1F801074, 0x001);
    EXPECT_EQ(i_mask, 0x081u) << "bit 7 stays while the card protocol holds it";
    EXPECT_EQ(i_stat, 0x080u) << "and SIO0 is made pending";
    psx_write_word_raw(0x800B4E38, 1);  // the guest's card wait is over: no more holding
    io_write(W32, 0x1F801074, 0x001);
    EXPECT_EQ(i_mask, 0x001u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count() - cleared_before, 1u);
    EXPECT_EQ(memory_get_imask_bit7_set_count() - set_before, 1u);
    uint32_t notes[8] = {};
    int n = sio_get_card_handoff_notes(notes, 8);
    ASSERT_GE(n, 4);
    EXPECT_EQ(notes[0], 4u) << "the arming 0x81";
    EXPECT_EQ(notes[1], 2u) << "bit 7 set by the first write";
    EXPECT_EQ(notes[2], 10u) << "held once";
    EXPECT_EQ(notes[n - 1], 3u) << "cleared by the last write";

    ImaskTraceRecord trace[5];  // this test's five writes, the newest last
    ASSERT_EQ(memory_get_imask_trace(trace, 5), 5u);
    EXPECT_EQ(trace[2].width, 8);
    EXPECT_EQ(trace[4].new_mask, 0x001u);
    EXPECT_EQ(trace[4].bit7_disabled, 1);
}

TEST_F(MemoryIoTest, WriteRoutingAndLaneMerges) {
    // Memory control and RAM size: stored, merged per lane.
    io_write(W32, 0x1F801010, 0x11223344);
    io_write(W8, 0x1F801012, 0xAB);
    io_write(W16, 0x1F801060, 0x0B88);
    EXPECT_EQ(io_read(W32, 0x1F801010), 0x11AB3344u);
    EXPECT_EQ(io_read(W32, 0x1F801060), 0x0B88u);
    EXPECT_EQ(io_read(W8, 0x1F801011), 0x33u);

    // DMA partial stores reach the controller as lane-masked words.
    io_write(W32, 0x1F8010A0, 0x12345678);
    io_write(W16, 0x1F8010A2, 0xBEEF);
    io_write(W8, 0x1F8010A0, 0x99);
    EXPECT_EQ(io_read(W32, 0x1F8010A0), 0xBEEF5699u);
    EXPECT_EQ(io_read(W16, 0x1F8010A2), 0xBEEFu);

    // MDEC halfword stores read-modify-write the word (the read takes an output word).
    mdec_set_pending_output(0xAAAABBBB);
    io_write(W16, 0x1F801822, 0x1234);
    EXPECT_EQ(mdec_last_command(), 0x1234BBBBu);
    mdec_set_pending_output(0x1234BBBB);
    io_write(W8, 0x1F801821, 0x56);
    EXPECT_EQ(mdec_last_command(), 0x123456BBu);

    // SIO: halfword keeps the exact address, byte goes to the word address.
    io_write(W16, 0x1F80104A, 0x12004);
    io_write(W8, 0x1F801053, 0x1FF);
    EXPECT_EQ(sio_peek_ctrl(), 0x2004);

    // GPU: GP0 words carry the port as their source; halfwords are open bus.
    uint64_t open = g_io_openbus_writes;
    uint64_t gp0_words = gpu_get_gp0_count();
    io_write(W32, 0x1F801810, 0xE1000000);
    io_write(W32, 0x1F801814, 0x03000000);
    io_write(W16, 0x1F801810, 0x1);
    io_write(W8, 0x1F801DAA, 0x1);
    EXPECT_EQ(g_io_openbus_writes - open, 2u);
    EXPECT_EQ(gpu_get_gp0_count() - gp0_words, 1u);
    EXPECT_EQ(g_gpu.gp0_cmd_source_addr, 0x1F801810);
    EXPECT_EQ(gpu_read_gpustat() >> 23 & 1, 0u) << "GP1(03h) switched the display on";

    // CD-ROM bytes and SPU halfwords pass straight through.
    io_write(W8, 0x1F801802, 0x1F);
    io_write(W16, 0x1F801D80, 0x3FFF);
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x08, 0u) << "the byte went into the parameter FIFO";
    EXPECT_EQ(spu_read(0x1F801D80), 0x3FFF);

    // Expansion region 2: dropped without counting except halfwords.
    open = g_io_openbus_writes;
    io_write(W32, 0x1F802041, 1);
    io_write(W8, 0x1F802041, 1);
    EXPECT_EQ(g_io_openbus_writes, open);
    io_write(W16, 0x1F802040, 1);
    EXPECT_EQ(g_io_openbus_writes, open + 1);
}

TEST_F(MemoryIoTest, ByteWriteToCounterModeAcknowledgesThenResets) {
    timers_write(0x1F801104, 0x000);
    timers_write(0x1F801108, 0x10);
    timers_advance(0x14);            // target passed: bit 11 set, count 0x14
    io_write(W8, 0x1F801105, 0x01);  // upper byte of the mode: dot clock
    EXPECT_EQ(timers_read(0x1F801100), 0u) << "mode write resets the count";
    uint32_t mode = timers_read(0x1F801104);
    EXPECT_EQ(mode & 0x800, 0u) << "the read inside the byte write acknowledged bit 11";
    EXPECT_EQ(mode & 0x3FF, 0x100u);

    io_write(W16, 0x1F801108, 0x0042);
    EXPECT_EQ(timers_read(0x1F801108), 0x42u);
    io_write(W8, 0x1F801109, 0x12);
    EXPECT_EQ(timers_read(0x1F801108), 0x1242u);
}

}  // namespace
