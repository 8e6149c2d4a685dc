// The machine module: power-on leaves a clean console bound to its CPU, and
// the machine-state sections come in the blob's order and restore what they saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_machine_state.h"

namespace {

using Blob = std::vector<std::vector<uint8_t>>;

// Payloads are stored by position in the section list, not by tag, so saved[3] holds tag 4.
// bytes() is asked at the time of saving because a section can grow, as the one with queued CD
// audio does.
Blob save_all() {
    Blob blob;
    for (const PsxStateSection &s : psx_machine_state_sections()) {
        std::vector<uint8_t> payload(s.bytes());
        s.write(payload.data());
        blob.push_back(std::move(payload));
    }
    return blob;
}

// A machine whose every saved part differs from power-on.
void disturb(CPUState &cpu) {
    cpu.r[4] = 0x12345678;
    cpu.pc = 0x80010000;
    cpu.gte_ctrl[31] = 0xCAFE;
    ram[0x1234] = 0xAB;
    scratchpad[7] = 0xCD;
    i_stat = 0x5;
    i_mask = 0x3;
    timers_write(0x1F801114, 0x8);     // counter 1 mode
    timers_write(0x1F801118, 0x1234);  // counter 1 target
    // Set directly, so the counters programmed above do not advance with it.
    psx_cycle_count = 123456;
    vram[3][5] = 0x7FFF;
    spu_get_ram_ptr()[100] = 0x42;
    // Two stereo frames of two 16-bit samples, 8 bytes in all; the count passed on the next line
    // is in frames.
    const int16_t cd_frames[4] = {100, -100, 200, -200};
    spu_cd_audio_push(cd_frames, 2);
}

// Copying avoids an unaligned read at offsets such as 10. The bytes are taken in host order, which
// equals the stored order on a little-endian host.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(Machine, PowerOnClearsTheConsoleAndBindsTheCpu) {
    CPUState cpu;
    // The first power-on gives disturb a working machine to change; the second is the one under
    // test.
    psx_machine_power_on(&cpu);
    disturb(cpu);
    psx_machine_power_on(&cpu);
    EXPECT_EQ(psx_machine_cpu(), &cpu);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.r[4], 0u);
    EXPECT_EQ(cpu.ld_pending, PSX_LD_NONE);
    EXPECT_EQ(cpu.read_word, &psx_read_word);
    EXPECT_EQ(cpu.write_byte, &psx_write_byte);
    EXPECT_EQ(ram[0x1234], 0);
    EXPECT_EQ(scratchpad[7], 0);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(vram[3][5], 0);
    EXPECT_EQ(spu_get_ram_ptr()[100], 0);
    // An empty queue still takes 4 bytes, and queued frames add 4 bytes apiece.
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u) << "no CD audio queued";
    EXPECT_EQ(timers_read(0x1F801118), 0u);
}

TEST(Machine, StateSectionsComeInTheBlobOrderWithTheirSizes) {
    CPUState cpu;
    psx_machine_power_on(&cpu);
    // Tag 14 comes last, after 20. The order is part of the blob's format, so moving a section
    // changes what saved blobs mean.
    const uint32_t tags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 14};
    auto sections = psx_machine_state_sections();
    // Stops the test on a mismatch, so the loop below cannot index past the end of tags.
    ASSERT_EQ(sections.size(), std::size(tags));
    for (size_t i = 0; i < sections.size(); i++) EXPECT_EQ(sections[i].tag, tags[i]) << i;
    // Sizes are pinned for these tags alone; 7, 9, 11, 12, 13 and 15 are covered by the order
    // check but not here.
    const struct {
        uint32_t tag, bytes;
    } sizes[] = {{1, 524},     {2, 2097152}, {3, 1024}, {4, 12}, {5, 48}, {6, 8},   {8, 1048576},
                 {10, 524288}, {16, 4096},   {17, 4},   {18, 8}, {19, 8}, {20, 56}, {14, 64}};
    for (auto [tag, bytes] : sizes) {
        const PsxStateSection *s = psx_machine_state_section(tag);
        ASSERT_NE(s, nullptr) << tag;
        EXPECT_EQ(s->bytes(), bytes) << s->name;
    }
    // An unknown tag gives a null pointer, which callers must check for.
    EXPECT_EQ(psx_machine_state_section(21), nullptr);
}

TEST(Machine, EverySectionRestoresWhatItSaved) {
    CPUState cpu;
    psx_machine_power_on(&cpu);
    disturb(cpu);
    const Blob saved = save_all();

    // Wipes the disturbed state, so the values found below can come from nothing but the saved
    // payloads.
    psx_machine_power_on(&cpu);
    auto sections = psx_machine_state_sections();
    for (size_t i = 0; i < sections.size(); i++)
        EXPECT_EQ(sections[i].read(saved[i].data(), (uint32_t)saved[i].size()), 1) << sections[i].name;

    EXPECT_EQ(cpu.r[4], 0x12345678u);
    EXPECT_EQ(cpu.gte_ctrl[31], 0xCAFEu);
    EXPECT_EQ(ram[0x1234], 0xAB);
    EXPECT_EQ(i_stat, 0x5u);
    EXPECT_EQ(psx_cycle_count, 123456u);
    EXPECT_EQ(vram[3][5], 0x7FFF);
    EXPECT_EQ(spu_get_ram_ptr()[100], 0x42);
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u + 2 * 4) << "the CD audio queued for the mixer";
    // Saving again compares the full payloads, including parts that have no check of their own
    // above.
    EXPECT_EQ(save_all(), saved);
}

TEST(Machine, InterruptAndTimerSectionsArePackedLittleEndian) {
    CPUState cpu;
    psx_machine_power_on(&cpu);
    disturb(cpu);
    const Blob saved = save_all();
    const std::vector<uint8_t> &irq = saved[3], &timers = saved[4];
    EXPECT_EQ(le32(irq, 0), 0x5u);
    EXPECT_EQ(le32(irq, 4), 0x3u);
    // The record holds three 16-bit counts, three 32-bit modes from offset 6, then three 16-bit
    // targets from 18. Counter 1 therefore has its mode at 6 + 4 = 10 and its target at 18 + 2 =
    // 20. The mask leaves out status bits that a mode write or counting may set.
    EXPECT_EQ(le32(timers, 10) & 0x8, 0x8u);          // counter 1 mode
    EXPECT_EQ(timers[20] | timers[21] << 8, 0x1234);  // counter 1 target
    EXPECT_EQ(le32(saved[5], 0), 123456u);
}

TEST(Machine, APayloadOfTheWrongLengthChangesNothing) {
    CPUState cpu;
    psx_machine_power_on(&cpu);
    disturb(cpu);
    const Blob saved = save_all();
    for (const PsxStateSection &s : psx_machine_state_sections()) {
        // One byte too many and one too few must both be refused with 0. If a refused payload were
        // partly applied, its 0xEE bytes would show up in the comparison at the end.
        std::vector<uint8_t> junk(s.bytes() + 1, 0xEE);
        EXPECT_EQ(s.read(junk.data(), (uint32_t)junk.size()), 0) << s.name;
        EXPECT_EQ(s.read(junk.data(), s.bytes() - 1), 0) << s.name;
    }
    EXPECT_EQ(save_all(), saved);
}

// A BIOS image read before the power-on is loaded as its file would be.
TEST(Machine, ABiosImageReadBeforeLoadsAsItsFile) {
    std::vector<uint8_t> image(PSX_BIOS_SIZE);
    // i * 7 repeats every 256 bytes; the shifted term adds one per 2048 bytes, so neighbouring
    // blocks differ and a block copied to the wrong place is noticed.
    for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7 + (i >> 11));
    const std::string path = testing::TempDir() + "machine_test_bios.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    std::fclose(f);
    CPUState cpu;
    PsxMachineBoot boot;
    boot.bios_path = path.c_str();
    psx_machine_power_on(&cpu, boot);
    const uint32_t sum = memory_get_bios_checksum(), crc = memory_compute_bios_crc32();
    std::remove(path.c_str());  // the image alone from here on
    psx_machine_power_on(&cpu);
    // bios_path still names the removed file, so this load can succeed through the image alone.
    // The buffer has to stay alive until the power-on below.
    boot.bios_image = image.data();
    boot.bios_image_size = image.size();
    psx_machine_power_on(&cpu, boot);
    EXPECT_EQ(std::memcmp(bios_rom, image.data(), image.size()), 0);
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(memory_compute_bios_crc32(), crc);
}

}  // namespace
