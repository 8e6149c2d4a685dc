// State digests: stable for one state, moved by a one-byte change, combined
// as documented, unknown (never matching) when a scratch buffer cannot grow,
// and of the settled machine, as its snapshot holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "devices/spu/spu.h"
#include "disc/hash/crc32.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/machine/psx_machine.h"
#include "state/blob/machine_blob.h"
#include "state/blob/state_digests.h"

namespace {

class StateDigests : public ::testing::Test {
protected:
    CPUState cpu;
    void SetUp() override {
        psx_machine_power_on(&cpu);
        cpu.r[2] = 0x1234;
        ram[0x4000] = 0x77;
    }
    void TearDown() override { netplay_digest_set_buffer_limit(SIZE_MAX); }
};

struct All {
    NetplayCoreDigestParts core;
    uint32_t av, cdrom, spu, mdec, aux, spad, dma, sio, ext, master;
    bool operator==(const All &) const = default;
};

All all(const CPUState &cpu) {
    All a{};
    netplay_core_digest_parts(&cpu, &a.core);
    a.av = netplay_av_digest().value;
    a.cdrom = netplay_cdrom_digest().value;
    a.spu = netplay_spu_digest().value;
    a.mdec = netplay_mdec_digest().value;
    a.aux = netplay_aux_digest().value;
    a.spad = netplay_spad_digest();
    a.dma = netplay_dma_digest().value;
    a.sio = netplay_sio_digest().value;
    a.ext = netplay_baseline_ext_digest().value;
    a.master = netplay_master_digest(&cpu).value;
    return a;
}

// One CRC over words fed as 4 little-endian bytes each.
uint32_t crc_of_words(std::initializer_list<uint32_t> words) {
    uint8_t bytes[64];
    size_t n = 0;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) bytes[n++] = (uint8_t)(w >> (8 * i));
    return crc32_compute(bytes, n);
}

TEST_F(StateDigests, StableForOneStateAndAcrossPowerOns) {
    const All first = all(cpu);
    EXPECT_EQ(all(cpu), first);
    psx_machine_power_on(&cpu);
    cpu.r[2] = 0x1234;
    ram[0x4000] = 0x77;
    EXPECT_EQ(all(cpu), first);
    EXPECT_EQ(netplay_core_digest(&cpu), first.core.core);
}

TEST_F(StateDigests, AOneByteRamChangeMovesTheRamPartOnly) {
    const All before = all(cpu);
    ram[0x1FFFFF] ^= 1;
    const All after = all(cpu);
    EXPECT_NE(after.core.ram, before.core.ram);
    EXPECT_NE(after.core.core, before.core.core);
    EXPECT_NE(after.master, before.master);
    EXPECT_EQ(after.core.cpu, before.core.cpu);
    EXPECT_EQ(after.core.clock, before.core.clock);
    EXPECT_EQ(after.av, before.av);
    EXPECT_EQ(after.ext, before.ext);
}

TEST_F(StateDigests, CombinedDigestsAreCrcsOfTheirLittleEndianParts) {
    const All a = all(cpu);
    const auto crc_of = crc_of_words;
    EXPECT_EQ(a.master, crc_of({a.core.core, a.cdrom}));
    EXPECT_EQ(a.core.core, crc_of({a.core.cpu, a.core.clock, a.core.timers, a.core.ram, a.core.dirty_map}));
    EXPECT_EQ(a.aux, crc_of({a.spu, a.mdec}));
    EXPECT_EQ(a.ext, crc_of({a.aux, a.cdrom, a.spad, a.dma, a.sio}));
    EXPECT_EQ(a.spad, crc32_compute(scratchpad, 1024));
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);

    uint32_t parts[5];
    ASSERT_TRUE(netplay_sio_digest_parts(parts));
    EXPECT_NE(parts[0], 0u);
}

TEST_F(StateDigests, ADigestWhoseBufferCannotGrowIsUnknownAndNeverMatches) {
    const NetplayDigest known = netplay_cdrom_digest();
    EXPECT_TRUE(known.known);
    EXPECT_TRUE(netplay_digest_match(known, netplay_cdrom_digest()));
    netplay_digest_set_buffer_limit(16);
    const NetplayDigest unknown = netplay_cdrom_digest();
    EXPECT_FALSE(unknown.known);
    EXPECT_FALSE(netplay_digest_match(unknown, netplay_cdrom_digest()));
    EXPECT_FALSE(netplay_digest_match(known, unknown));
    EXPECT_FALSE(netplay_av_digest().known);
    EXPECT_FALSE(netplay_master_digest(&cpu).known);
    EXPECT_FALSE(netplay_baseline_ext_digest().known);
    uint32_t parts[5] = {1, 1, 1, 1, 1};
    EXPECT_FALSE(netplay_sio_digest_parts(parts));
    for (uint32_t p : parts) EXPECT_EQ(p, 0u);
}

// Only the saved CPU section counts: a field the state load rebuilds (bus
// callbacks, busy stamps, load-delay scoreboard) must never split two
// machines' digests, and every saved field must move the CPU part.
TEST_F(StateDigests, TheCpuPartCoversTheSavedFieldsAndNoOther) {
    struct Case {
        const char *field;
        std::function<void(CPUState &)> change;
        bool moves;
    };
    const Case cases[] = {
        {"r[31]", [](CPUState &c) { c.r[31] ^= 1; }, true},
        {"pc", [](CPUState &c) { c.pc ^= 4; }, true},
        {"hi", [](CPUState &c) { c.hi ^= 1; }, true},
        {"lo", [](CPUState &c) { c.lo ^= 1; }, true},
        {"status", [](CPUState &c) { c.cop0[12] ^= 1; }, true},
        {"cause", [](CPUState &c) { c.cop0[13] ^= 0x100; }, true},
        {"epc", [](CPUState &c) { c.cop0[14] ^= 4; }, true},
        {"gte data 31", [](CPUState &c) { c.gte_data[31] ^= 1; }, true},
        {"gte control 31", [](CPUState &c) { c.gte_ctrl[31] ^= 1; }, true},
        {"other cop0 (BadVaddr)", [](CPUState &c) { c.cop0[8] ^= 1; }, false},
        {"read_word callback", [](CPUState &c) { c.read_word = nullptr; }, false},
        {"muldiv busy stamp", [](CPUState &c) { c.muldiv_busy_until += 7; }, false},
        {"gte busy stamp", [](CPUState &c) { c.gte_busy_until += 7; }, false},
        {"load-delay counters", [](CPUState &c) { c.ld_count[5] ^= 1; }, false},
        {"pending load",
         [](CPUState &c) {
             c.ld_pending ^= 3;
             c.ld_latency += 2;
         },
         false},
    };
    NetplayCoreDigestParts base;
    netplay_core_digest_parts(&cpu, &base);
    for (const Case &k : cases) {
        CPUState changed = cpu;
        k.change(changed);
        NetplayCoreDigestParts parts;
        netplay_core_digest_parts(&changed, &parts);
        EXPECT_EQ(parts.cpu != base.cpu, k.moves) << k.field;
        EXPECT_EQ(parts.core != base.core, k.moves) << k.field;
        EXPECT_EQ(parts.clock, base.clock) << k.field;
    }
}

// Between two services the core charges cycles that the devices (the timers,
// the interrupt controller's VBlank distance) have not run yet, and a few sit
// in the charging batch. A digest is of the machine as a snapshot holds it,
// settled: the end of a live frame takes its digests before the frame's
// snapshot and a replayed frame after it, and the two of one state differed.
TEST_F(StateDigests, ADigestIsOfTheMachineItsSnapshotHolds) {
    struct Case {
        const char *charge;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"cycles the devices have not run", [] { psx_cycle_count += 5000; }},
        {"cycles in the charging batch", [] { g_psx_cyc_batch += 17; }},
    };
    for (const Case &k : cases) {
        psx_machine_power_on(&cpu);
        k.run();
        const All before = all(cpu);
        uint8_t *blob = nullptr;
        size_t length = 0;
        ASSERT_EQ(boot_state_save_buffer_raw(1, 2, &blob, &length), 1);
        std::free(blob);
        EXPECT_EQ(all(cpu), before) << k.charge;
    }
}

// The mode is read once per process, so it is tried in a child that sets it
// before the first SPU digest: there the digest covers the register CRC alone
// and differs from the default one of the same state.
TEST_F(StateDigests, SpuRegistersOnlyModeLeavesSoundRamOutOfSpuAndAux) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing in this test may take an SPU digest before the child sets the mode.
    std::vector<uint8_t> snapshot(spu_snapshot_bytes());
    spu_snapshot_write(snapshot.data());
    const uint32_t registers = crc32_compute(snapshot.data(), snapshot.size());
    const uint32_t regs_only = crc_of_words({registers});
    const uint8_t le[4] = {(uint8_t)registers, (uint8_t)(registers >> 8), (uint8_t)(registers >> 16),
                           (uint8_t)(registers >> 24)};
    const uint32_t with_ram =
        crc32_update(crc32_update(0xFFFFFFFF, le, 4), spu_get_ram_ptr(), spu_get_ram_bytes()) ^ 0xFFFFFFFF;
    ASSERT_NE(regs_only, with_ram);
    const uint32_t aux = crc_of_words({regs_only, netplay_mdec_digest().value});
    auto child = [&] {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", "1", 1);
        const bool spu = netplay_spu_digest().value == regs_only;
        std::exit(spu && netplay_aux_digest().value == aux ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "rb SPU digest REGS-ONLY");
}

}  // namespace
