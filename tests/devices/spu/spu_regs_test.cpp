// Register map: read-back, computed reads and write side effects.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

// Drives the SPU through its memory-mapped addresses with spu_write and spu_read, then checks what
// comes back or what lands in g_spu. Sound is rendered only where a status bit depends on elapsed
// frames. The SPU state is global and outlives a test, so each one starts with reset(); the trace
// and debug tests then check the records that the same writes leave behind.
TEST(SpuRegs, PlainRegistersReadBackWhatWasWritten) {
    reset();
    const uint32_t plain[] = {
        voice_reg(3, 4), voice_reg(3, 6), voice_reg(3, 8), voice_reg(3, 10), voice_reg(23, 14), 0x1F801D84,
        0x1F801D86,      0x1F801D88,      0x1F801D8A,      0x1F801D8C,       0x1F801D8E,        0x1F801D90,
        0x1F801D92,      0x1F801D94,      0x1F801D96,      0x1F801D98,       0x1F801D9A,        0x1F801DA2,
        0x1F801DA4,      0x1F801DA6,      0x1F801DA8,      0x1F801DAC,       0x1F801DB0,        0x1F801DB2,
        0x1F801DC0,      0x1F801DD4,      0x1F801DFE,      0x1F801DA0,       0x1F801DBC,
    };
    uint16_t value = 0x0123;
    for (uint32_t a : plain) {
        // Moves to a new pattern for each register, so a read that returned the previous
        // register's value would show. The mask keeps bit 15 clear: 0x0123 becomes 291 × 31 + 7 =
        // 9028, or 0x2344.
        value = (uint16_t)(value * 31 + 7) & 0x7FFF;
        spu_write(a, value);
        EXPECT_EQ(spu_read(a), value) << std::hex << a;
    }
    EXPECT_EQ(spu_read(0x1F801DAA), 0);
    spu_write(SPUCNT, 0xC0F5);
    EXPECT_EQ(spu_read(SPUCNT), 0xC0F5);
    EXPECT_EQ(spu_ctrl_read(), 0xC0F5);
}

TEST(SpuRegs, VolumeRegistersReadTheSweepLevelInSweepMode) {
    reset();
    spu_write(voice_reg(2, 0), 0x1234);
    EXPECT_EQ(spu_read(voice_reg(2, 0)), 0x1234);
    // Current volumes take four bytes per voice, left then right, so voice 2 is at +8 and +10. The
    // level is twice the written value: 0x1234 × 2 = 0x2468.
    EXPECT_EQ(spu_read(0x1F801E00 + 8), 0x2468);
    spu_write(voice_reg(2, 2), 0x8000);
    EXPECT_EQ(spu_read(voice_reg(2, 2)), 0);  // sweep level, which starts at 0
    EXPECT_EQ(spu_read(0x1F801E00 + 10), 0);
    spu_write(MAIN_VOL_R, 0x2000);
    EXPECT_EQ(spu_read(0x1F801DBA), 0x4000);
    spu_write(0x1F801E00 + 8, 0x7777);  // current volumes ignore writes
    EXPECT_EQ(spu_read(0x1F801E00 + 8), 0x2468);
    EXPECT_EQ(spu_read(0x1F801E60), 0);
    EXPECT_EQ(spu_read(0x1F801FFE), 0);
}

TEST(SpuRegs, RepeatAddressWriteMovesTheLoopPoint) {
    reset();
    spu_write(voice_reg(7, 14), 0x0123);
    EXPECT_EQ(g_spu.voices[7].repeat_addr, 0x0910);  // (0x123 × 8) AND 0x7FFF0
    // 0xFFFF × 8 is 0x7FFF8; the mask then clears bit 3.
    spu_write(voice_reg(7, 14), 0xFFFF);
    EXPECT_EQ(g_spu.voices[7].repeat_addr, 0x7FFF0);
}

TEST(SpuRegs, EndxHalvesAndKeyLatches) {
    reset();
    g_spu.endx_latch = 0x00ABCDEF;
    EXPECT_EQ(spu_read(0x1F801D9C), 0xCDEF);
    EXPECT_EQ(spu_read(0x1F801D9E), 0x00AB);
    // The write must leave the latch alone, so the same upper half is read again.
    spu_write(0x1F801D9E, 0);
    EXPECT_EQ(spu_read(0x1F801D9E), 0x00AB);
    spu_write(0x1F801D8C, 0x0003);
    spu_write(0x1F801D8E, 0x0080);
    // The second address supplies the upper 16 bits: 0x0080 << 16 with 0x0003 selects voices 0, 1
    // and 23.
    EXPECT_EQ(g_spu.koff_latch, 0x00800003u);
}

TEST(SpuRegs, SpustatMirrorsControlAndCaptureHalf) {
    reset();
    spu_write(SPUCNT, 0x803F);
    uint16_t s = spu_read(0x1F801DAE);
    EXPECT_EQ(s & 0x3F, 0x3F);
    EXPECT_EQ(s & 0x80, 0x80);  // bit 5 mirrored in bit 7
    // The mask leaves out bit 11, the capture half, which the loop below checks.
    EXPECT_EQ(s & 0xF700, 0);
    spu_write(SPUCNT, 0x8000);
    for (int block = 0; block < 4; block++) {
        EXPECT_EQ(spu_read(0x1F801DAE) & 0x800, (block & 1) ? 0x800 : 0) << block;
        // Reading at frames 0 and 255 of each block pins the flip to exact multiples of 256
        // frames.
        render(255);
        EXPECT_EQ(spu_read(0x1F801DAE) & 0x800, (block & 1) ? 0x800 : 0) << block;
        render(1);
    }
}

TEST(SpuRegs, WritesAreReportedToTheAudioTrace) {
    reset();
    audio_trace_init();
    spu_write(0x1F801C04, 0x1000);
    AudioTraceEvent e[2];
    // There is room for two events, so a result of 1 shows that the write was recorded once.
    ASSERT_EQ(audio_trace_events_get(e, 2), 1);
    EXPECT_EQ(e[0].type, 1);
    EXPECT_EQ(e[0].value, 0x1F801C04u);
    EXPECT_EQ(e[0].argument, 0x1000u);
}

TEST(SpuRegs, DebugRecordsDescribeTheState) {
    reset();
    enable(0x80);
    setup_voice(4, 0x2000);
    write_kon(1 << 4);
    spu_write(voice_reg(4, 0), 0x8000);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 1u << 4);
    EXPECT_EQ(g.kon, 1u << 4);
    EXPECT_EQ(g.sweep_l_mask, 1u << 4);
    EXPECT_EQ(g.reverb_write, 1);
    SpuVoiceState v;
    spu_get_voice_state(4, &v);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.start, 0x2000 >> 3);
    // Voices end at 23. The record still holds active = 1 from voice 4, so reading 0 shows the
    // call overwrote it.
    spu_get_voice_state(24, &v);
    EXPECT_EQ(v.active, 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 1u);
    EXPECT_EQ(info.main_vol_l, 0x3FFF);
    SpuEvent ev[8];
    ASSERT_EQ(spu_event_get(ev, 8), 1);
    EXPECT_EQ(ev[0].kind, 1);
    EXPECT_EQ(ev[0].voice, 4);
    EXPECT_EQ(ev[0].address, 0x2000u);
    EXPECT_EQ(spu_event_total(), 1u);
    spu_event_reset();
    EXPECT_EQ(spu_event_get(ev, 8), 0);
}
