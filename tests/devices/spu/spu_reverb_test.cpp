// Reverb work-area addressing, half-rate stepping and write enable.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

constexpr uint32_t mLSAME = 0x1F801DD4;
constexpr uint32_t mLAPF2 = 0x1F801DF8;
constexpr uint32_t mRAPF2 = 0x1F801DFA;
constexpr int R_mLSAME = spu_reg(mLSAME);

void put16(uint32_t addr, int16_t v) {
    spu_ram[addr] = (uint8_t)v;
    spu_ram[addr + 1] = (uint8_t)((uint16_t)v >> 8);
}

int16_t get16(uint32_t addr) { return (int16_t)(spu_ram[addr] | spu_ram[addr + 1] << 8); }

}  // namespace

TEST(SpuReverbAddressing, WrapsInsideTheWorkArea) {
    struct Case {
        uint16_t mbase;
        uint32_t rev_cur;
        uint16_t reg;
        int32_t offset;
        uint32_t address;
    };
    const Case cases[] = {
        {0x0000, 0x00000, 0x0000, -2, 0x7FFFE},  // before the start: last halfword of RAM
        {0x0000, 0x00000, 0x0001, 0, 0x00008},
        {0x0000, 0x7FFFE, 0x0001, 0, 0x00006},
        {0xFFFF, 0x7FFF8, 0x0000, 6, 0x7FFFE},  // 8-byte area at the end of RAM
        {0xFFFF, 0x7FFF8, 0x0001, 0, 0x7FFF8},
        {0xFFFF, 0x7FFF8, 0x0000, -2, 0x7FFFE},
        {0x1000, 0x08000, 0x0000, -2, 0x7FFFE},
        {0x1000, 0x7FFF0, 0x0004, 0, 0x08010},
        {0x1000, 0x08000, 0x0000, -0x10, 0x7FFF0},
        {0x1000, 0x7FFF0, 0x0002, 0, 0x08000},         // exactly one area on: the start
        {0xFFFF, 0x7FFF8, 0x0010, 2, 0x7FFFA},         // sixteen times round the 8-byte area
        {0xFFFF, 0x7FFF8, 0x0000, -0x42, 0x7FFFE},     // and back more than once
        {0x1000, 0x08000, 0x0000, -0x7FFF8, 0x78008},  // an all-pass reach longer than the area
    };
    for (const Case &c : cases) {
        reset();
        spu_write(MBASE, c.mbase);
        g_spu.rev_cur = c.rev_cur;
        spu_write(mLSAME, c.reg);
        put16(c.address, 0x1234);
        EXPECT_EQ(rev_read(R_mLSAME, c.offset), 0x1234) << std::hex << c.mbase << " " << c.rev_cur << " " << c.reg;
        rev_write(R_mLSAME, 40000);  // clamps
        if (c.offset == 0) {
            EXPECT_EQ(get16(c.address), 0x7FFF);
        }
    }
}

TEST(SpuReverbAddressing, CurrentAddressStepsAtHalfRateAndWrapsToTheBase) {
    reset();
    spu_write(MBASE, 0x1000);
    EXPECT_EQ(g_spu.rev_cur, 0x8000u);
    spu_write(SPUCNT, 0x8000);
    render(4);
    EXPECT_EQ(g_spu.rev_cur, 0x8004u);
    g_spu.rev_cur = 0x7FFFE;
    render(2);
    EXPECT_EQ(g_spu.rev_cur, 0x8000u);
}

TEST(SpuReverb, SameSideReflectionWritesTheFilteredInput) {
    reset();
    spu_write(MBASE, 0x8000);       // work area from 0x40000
    spu_write(0x1F801DC4, 0x4000);  // vIIR 0.5
    spu_write(0x1F801DFC, 0x4000);  // vLIN 0.5
    spu_write(mLSAME, 0x10);
    reverb_step(1000, 0, true);
    // [mLSAME] = 0 + (0.5 × (0 + 500 - 0)) at rev_cur + 0x80
    EXPECT_EQ(get16(0x40000 + 0x80), 250);
    EXPECT_EQ(g_spu.rev_cur, 0x40002u);
}

TEST(SpuReverb, WithWritesOffStoredEchoesStillPlay) {
    reset();
    spu_write(MBASE, 0x8000);
    spu_write(0x1F801D84, 0x7FFF);  // vLOUT
    spu_write(0x1F801D86, 0x7FFF);  // vROUT
    spu_write(mLAPF2, 0x100);
    spu_write(mRAPF2, 0x200);
    for (uint32_t a = 0x40000; a < 0x80000; a += 2) put16(a, 8000);
    std::vector<uint8_t> before(spu_ram, spu_ram + SPU_RAM_BYTES);
    spu_write(SPUCNT, 0x8000);  // enabled, reverb writes off
    spu_write(MAIN_VOL_L, 0x3FFF);
    spu_write(MAIN_VOL_R, 0x3FFF);
    auto out = render(64);
    EXPECT_GT(out[126], 3000);
    EXPECT_GT(out[127], 3000);
    // Capture buffers are written every frame; the work area is not.
    EXPECT_TRUE(std::equal(before.begin() + 0x40000, before.end(), spu_ram + 0x40000));
}

TEST(SpuReverb, EchoOfAVoiceAppearsOnlyWithItsEonBit) {
    for (bool eon : {false, true}) {
        reset();
        enable(0x80);
        spu_write(MBASE, 0xE000);
        spu_write(0x1F801D84, 0x7FFF);
        spu_write(0x1F801D86, 0x7FFF);
        spu_write(0x1F801DFC, 0x7FFF);  // vLIN
        spu_write(0x1F801DFE, 0x7FFF);  // vRIN
        spu_write(0x1F801DC4, 0x7FFF);  // vIIR
        spu_write(0x1F801DC6, 0x7FFF);  // vCOMB1
        spu_write(mLSAME, 0x40);
        spu_write(0x1F801DD6, 0x40);  // mRSAME
        spu_write(0x1F801DD8, 0x40);  // mLCOMB1 reads what mLSAME wrote
        spu_write(0x1F801DDA, 0x40);
        spu_write(mLAPF2, 0x10);
        spu_write(mRAPF2, 0x10);
        spu_write(0x1F801DC0, 0);  // dAPF1 0: the all-passes pass their input
        spu_write(0x1F801DC2, 0);
        write_ram(0x2000, block(0x00, 3, std::vector<int>(28, 4)));
        setup_voice(0, 0x2000);
        spu_write(0x1F801D98, eon ? 1 : 0);
        write_kon(1);
        render(8);  // the voice is still in its first block
        EXPECT_EQ(g_spu.rev_out_l != 0, eon);
        EXPECT_EQ(g_spu.rev_out_r != 0, eon);
    }
}
