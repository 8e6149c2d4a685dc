// Charging, batching, device service to the next event, and restore resync.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "runtime/bus/io_registers.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_unit_timing.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine_devices.h"
#include "runtime/machine/psx_machine_state.h"
#include "runtime/psx_contract.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/diag_rings.h"

namespace {

using Cycles = psx_test::ExecutionCoreTest;

TEST_F(Cycles, BatchThatWouldWrapCommitsAtOnce) {
    g_psx_cyc_bb_defer = 1;  // inside generated code the batch grows without a bound
    g_psx_cyc_batch = 0xFFFFFFF0u;
    psx_cyc_charge(0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);

    g_psx_cyc_batch = 0xFFFFFFFFu;
    psx_cyc_step(&ctx, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u) << "a batch of 0xFFFFFFFF counts as wrapping";
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20 + 0xFFFFFFFFull + 1);
}

TEST_F(Cycles, InsideGeneratedCodeTheBatchWaitsForTheBlockEnd) {
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 100; i++) psx_cyc_step(&ctx, 0);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Cycles, OnlyTheOutermostExitCommits) {
    g_psx_cyc_bb_defer = 2;  // a function entered by running off the end of another
    psx_cyc_charge(9);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 1);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_cycle_count, 9u);
}

TEST_F(Cycles, OutsideGeneratedCodeTheBatchIsBoundedByTheNextService) {
    psx_next_service_cycle = 10;
    psx_cyc_charge(3);
    EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
    EXPECT_EQ(g_psx_cyc_batch, 3u);
    psx_cyc_charge(6);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    psx_cyc_charge(1);  // reaches the service point
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_GT(psx_next_service_cycle, 10u) << "devices were serviced";
}

TEST_F(Cycles, LocalAccumulatorIsFoldedAndCounted) {
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(5);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_get_cycle_count(), 5u);
    acc = 0x0FFFFFFE;
    psx_cyc_charge(4);  // would exceed 0x0FFFFFFF: folded, then restarted with n
    EXPECT_EQ(acc, 4u);
    EXPECT_EQ(psx_cycle_count, 0x0FFFFFFEu);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, 0x0FFFFFFEu + 4);
    g_psx_cyc_local_acc = nullptr;
}

// The drive answers GetStat at once and raises its interrupt line 5000 cycles
// later: a device event at a known cycle.
void drive_event_in_5000() {
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x01);
}

void drive_acknowledge() {
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
}

std::vector<uint64_t> drive_raises() {
    std::vector<uint64_t> out;
    for (const psx_test::DeviceNote &n : psx_test::device_notes())
        if (n.source == 2) out.push_back(n.cycle);
    return out;
}

TEST_F(Cycles, ServiceStepsLandExactlyOnDeviceEvents) {
    drive_event_in_5000();
    psx_cycle_count = 20000;
    psx_devices_service_to_now();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5000}));
    EXPECT_EQ(psx_cycle_count, 20000u);
}

TEST_F(Cycles, EventIsNeverServicedEarly) {
    drive_event_in_5000();
    psx_cycle_count = 4999;
    psx_devices_service_to_now();
    EXPECT_TRUE(drive_raises().empty());
    psx_cycle_count = 5000;
    psx_devices_service_to_now();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5000}));
}

TEST_F(Cycles, EventsAtDifferentCyclesFireInOneService) {
    drive_event_in_5000();
    psx_cycle_count = 5000;
    psx_devices_service_to_now();
    drive_acknowledge();
    drive_event_in_5000();  // at 5000: rises at 10000
    psx_cycle_count = 30000;
    psx_devices_service_to_now();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5000, 10000}));
    EXPECT_EQ(psx_cycle_count, 30000u);
}

TEST_F(Cycles, NextServicePointIsTheNearestEventCappedAt16384) {
    psx_cycle_count = 100;
    psx_devices_service_to_now();
    EXPECT_EQ(psx_next_service_cycle, 100u + 16384);
    drive_event_in_5000();
    psx_devices_mmio_sync();  // nothing to advance: only refreshes the service point
    EXPECT_EQ(psx_next_service_cycle, 5100u);
    EXPECT_TRUE(drive_raises().empty());
}

TEST_F(Cycles, ChargesReachingTheServicePointServiceDevices) {
    drive_event_in_5000();
    psx_next_service_cycle = 0;
    psx_devices_service_to_now();
    ASSERT_EQ(psx_next_service_cycle, 5000u);
    g_psx_cyc_bb_defer = 1;
    while (psx_get_cycle_count() < 5040) psx_cyc_step(&ctx, 0);
    EXPECT_TRUE(drive_raises().empty()) << "generated code services only at block ends";
    psx_cyc_batch_flush();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5000}));
}

// The CPU's timing is part of the restored state (its own section): the
// resync leaves it as the load put it.
TEST_F(Cycles, ResyncAfterRestoreKeepsTheCpuTimingAndServicesAtOnce) {
    psx_cycle_count = 12345;
    g_psx_cyc_batch = 10;
    g_psx_cyc_bb_defer = 3;
    ctx.ld_count[4] = 9;
    ctx.ld_current = 4;
    ctx.ld_pending = 7;
    ctx.ld_latency = 5;
    ctx.muldiv_busy_until = 12399;
    psx_cycles_resync_after_restore();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(ctx.ld_count[4], 9);
    EXPECT_EQ(ctx.ld_current, 4);
    EXPECT_EQ(ctx.ld_pending, 7);
    EXPECT_EQ(ctx.ld_latency, 5u);
    EXPECT_EQ(ctx.muldiv_busy_until, 12399u);
    EXPECT_EQ(psx_next_service_cycle, 0u);

    drive_event_in_5000();  // at 12345
    psx_cyc_charge(1);
    EXPECT_TRUE(drive_raises().empty()) << "devices resume from the restored count";
    psx_cyc_charge(5000);
    psx_cyc_batch_flush();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{17345})) << "devices were serviced from the restored count";
}

// A machine powered on again with every device serviced up to `cycle`.
void serviced_fresh_at(CPUState &ctx, uint64_t cycle) {
    psx_test::reset_execution_core(ctx);
    psx_cycle_count = cycle;
    psx_devices_service_to_now();
}

// A register access between events: the drive's registers, and reads of the
// serial port's and DMA's, step their own row alone (no service pass); any
// other access takes a pass. Either way every row stands at the access once
// something outside looks.
TEST_F(Cycles, RegisterAccessBetweenEventsStepsItsOwnRowAlone) {
    struct Case {
        const char *name;
        void (*access)();
        bool alone;
    };
    const Case cases[] = {
        {"drive status read", [] { psx_io_read(0x1F801800, 1); }, true},
        {"drive index write", [] { psx_io_write(0x1F801800, 1, 1); }, true},
        {"serial status read", [] { psx_io_read(0x1F801044, 2); }, true},
        {"serial data byte read", [] { psx_io_read(0x1F801040, 1); }, true},
        {"DMA channel control read", [] { psx_io_read(0x1F8010C8, 4); }, true},
        {"DMA interrupt register half read", [] { psx_io_read(0x1F8010F6, 2); }, true},
        {"serial mode write", [] { psx_io_write(0x1F801048, 0x0D, 2); }, false},
        {"DMA control write", [] { psx_io_write(0x1F8010F0, 0x07654321, 4); }, false},
        {"timer read", [] { psx_io_read(0x1F801100, 2); }, false},
        {"interrupt mask read", [] { psx_io_read(0x1F801074, 4); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serviced_fresh_at(ctx, 100);
        const uint32_t since = interrupts_get_cycles_since_vblank();
        const uint64_t alone = g_psx_lone_row_syncs;
        psx_cycle_count = 1000;
        c.access();
        EXPECT_EQ(g_psx_lone_row_syncs - alone, c.alone ? 1u : 0u);
        psx_cycle_count = 3000;
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), since + 900) << "the rows stand at the access";
        psx_devices_service_to_now();
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), since + 2900);
    }
}

TEST_F(Cycles, DriveCommandAfterLoneAccessesKeepsItsEventCycle) {
    psx_cycle_count = 100;
    psx_devices_service_to_now();
    const uint64_t alone = g_psx_lone_row_syncs;
    for (uint64_t at : {400u, 700u}) {
        psx_cycle_count = at;
        psx_io_read(0x1F801800, 1);
    }
    psx_cycle_count = 1000;
    psx_io_write(0x1F801800, 0, 1);
    psx_io_write(0x1F801801, 0x01, 1);  // GetStat: the line rises 5000 cycles later
    EXPECT_EQ(g_psx_lone_row_syncs - alone, 3u) << "the command write finds the drive in step";
    psx_cycle_count = 20000;
    psx_devices_service_to_now();
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{6000}));
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 20000u);
}

// What a run of register polls saw: each poll's value and the service point
// it left, and every interrupt raised.
struct PollRun {
    std::vector<uint32_t> values;
    std::vector<uint64_t> service_points;
    std::vector<uint64_t> raises;
};

// Polls `reg` every `gap` cycles from 1000 to 6000 after `start` (at 1000),
// with every look taken afresh and no row stepping alone when `every_look`.
PollRun poll_run(CPUState &ctx, void (*start)(), uint32_t reg, uint32_t gap, int every_look) {
    serviced_fresh_at(ctx, 1000);
    psx_io_write(0x1F801074, 0xFFFF, 4);  // every line enabled
    start();
    g_psx_deadline_check = every_look;
    PollRun run;
    for (uint64_t at = 1000 + gap; at <= 6000; at += gap) {
        psx_cycle_count = at;
        run.values.push_back(psx_io_read(reg, 4));
        run.service_points.push_back(psx_next_service_cycle);
    }
    g_psx_deadline_check = 0;
    psx_devices_service_to_now();
    for (const psx_test::DeviceNote &n : psx_test::device_notes()) run.raises.push_back(n.cycle);
    return run;
}

// A block of 16 words from RAM to the SPU through channel 4, done some
// cycles after it moved.
void start_spu_block() {
    psx_io_write(0x1F8010F0, 0x08888888, 4);  // every channel enabled
    psx_io_write(0x1F8010F4, 0x00900000, 4);  // channel 4's interrupt
    psx_io_write(0x1F8010C0, 0x10000, 4);
    psx_io_write(0x1F8010C4, 0x00010010, 4);  // one block of 16 words
    psx_io_write(0x1F8010C8, 0x01000201, 4);  // from RAM
}

// A movie's decode through both MDEC channels: 20 monochrome 8-bit blocks in
// (21 words, a word a cycle), their 320 words out at 14 cycles a word, the
// output channel started after the input or before it (waiting on the
// decoder until the input's last word runs the command).
void start_mdec_decode(bool output_first) {
    constexpr uint32_t kBlocks = 20, kIn = 0x6000, kOut = 0x7000;
    psx_io_write(0x1F8010F0, 0x08888888, 4);                                          // every channel enabled
    psx_io_write(0x1F8010F4, 0x00820000, 4);                                          // channel 1's interrupt
    psx_write_word(kIn, 0x28000000 | kBlocks);                                        // decode, 8-bit, one word a block
    for (uint32_t b = 1; b <= kBlocks; b++) psx_write_word(kIn + 4 * b, 0xFE000400);  // DC 0, end of block
    const auto input = [] {
        psx_io_write(0x1F801080, kIn, 4);
        psx_io_write(0x1F801084, 0x00010000 | (kBlocks + 1), 4);
        psx_io_write(0x1F801088, 0x01000201, 4);  // from RAM
    };
    const auto output = [] {
        psx_io_write(0x1F801090, kOut, 4);
        psx_io_write(0x1F801094, 0x00010000 | (16 * kBlocks), 4);
        psx_io_write(0x1F801098, 0x01000200, 4);  // to RAM
    };
    if (output_first) output();
    input();
    if (!output_first) output();
}

// A guest waiting on the serial port (a pad byte shifting, then its
// acknowledge) or on a DMA completion (a block to the SPU, done some cycles
// after it moved; a movie's decoded blocks, moved as the decoder gives them)
// reads the port's status or the channel's control register in a loop. Each
// read steps that row alone and a status read changes the port, which is
// then asked again for its next event without a whole new look: every
// poll reads what it reads when each poll takes a full service with a fresh
// look, the interrupts rise on the same cycles, and no service point lies
// later than there.
TEST_F(Cycles, PollsOfTheSerialPortAndDmaSeeTheirEventsOnTheirCycles) {
    struct Case {
        const char *name;
        void (*start)();
        uint32_t reg;
        uint32_t gap;
    };
    const auto pad_byte = [] {
        sio_connect_pad(0);
        psx_io_write(0x1F80104A, 0x1003, 2);  // select the pad
        psx_io_write(0x1F801040, 0x01, 1);
    };
    const Case cases[] = {
        {"pad byte, status every 7 cycles", pad_byte, 0x1F801044, 7},
        {"pad byte, status every 130 cycles", pad_byte, 0x1F801044, 130},
        {"SPU block, control every 3 cycles", start_spu_block, 0x1F8010C8, 3},
        {"SPU block, control every 61 cycles", start_spu_block, 0x1F8010C8, 61},
        // A word moves every 14 cycles: the polls between words step alone.
        {"MDEC decode, output control every 2 cycles", [] { start_mdec_decode(false); }, 0x1F801098, 2},
        {"MDEC decode, output control every 5 cycles", [] { start_mdec_decode(false); }, 0x1F801098, 5},
        {"MDEC output first, its control every 3 cycles", [] { start_mdec_decode(true); }, 0x1F801098, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t mismatches = g_psx_deadline_mismatches;
        const PollRun fresh = poll_run(ctx, c.start, c.reg, c.gap, 1);
        EXPECT_EQ(g_psx_deadline_mismatches, mismatches) << "every kept due was the device's answer";
        const uint64_t alone = g_psx_lone_row_syncs;
        const PollRun run = poll_run(ctx, c.start, c.reg, c.gap, 0);
        EXPECT_GT(g_psx_lone_row_syncs - alone, run.values.size() / 2) << "most polls stepped their row alone";
        ASSERT_FALSE(fresh.raises.empty());
        EXPECT_EQ(run.values, fresh.values);
        EXPECT_EQ(run.raises, fresh.raises);
        ASSERT_EQ(run.service_points.size(), fresh.service_points.size());
        for (std::size_t i = 0; i < run.service_points.size(); i++)
            EXPECT_LE(run.service_points[i], fresh.service_points[i]) << "poll " << i;
    }
}

// A movie's decode through both MDEC channels: `decodes` commands of
// `blocks` monochrome 8-bit blocks each (a word a block) in one input
// transfer, and an output transfer of `out_words` (16 a block: all of the
// output, or less or more, when the output channel waits on the decoder's
// next command), started after the input or before it. The output's RAM
// holds a mark until a word lands on it.
struct MdecMovie {
    const char *name;
    uint32_t decodes, blocks, out_words;
    bool output_first;
    uint32_t gap;  // cycles between polls
};
constexpr uint32_t kMovieIn = 0x6000, kMovieOut = 0x7000, kMovieMark = 0xDEADBEEF;

uint32_t movie_in_words(const MdecMovie &m) { return m.decodes * (m.blocks + 1); }

void start_movie(const MdecMovie &m) {
    psx_io_write(0x1F8010F0, 0x08888888, 4);  // every channel enabled
    psx_io_write(0x1F8010F4, 0x00830000, 4);  // both MDEC channels' interrupts
    uint32_t at = kMovieIn;
    for (uint32_t d = 0; d < m.decodes; d++) {
        psx_write_word(at, 0x28000000 | m.blocks);  // decode, 8-bit, one word a block
        for (uint32_t b = 0; b < m.blocks; b++) psx_write_word(at += 4, 0xFE000400 + d);  // DC d, end of block
        at += 4;
    }
    for (uint32_t w = 0; w < m.out_words + 16; w++) psx_write_word(kMovieOut + 4 * w, kMovieMark);
    const auto input = [&m] {
        psx_io_write(0x1F801080, kMovieIn, 4);
        psx_io_write(0x1F801084, 0x00010000 | movie_in_words(m), 4);
        psx_io_write(0x1F801088, 0x01000201, 4);  // from RAM
    };
    const auto output = [&m] {
        psx_io_write(0x1F801090, kMovieOut, 4);
        psx_io_write(0x1F801094, 0x00010000 | m.out_words, 4);
        psx_io_write(0x1F801098, 0x01000200, 4);  // to RAM
    };
    if (m.output_first) output();
    input();
    if (!m.output_first) output();
}

// What a poll of D1_CHCR saw, with both channels' registers, the interrupt
// flags, the decoder's progress and the RAM both channels touch.
struct MoviePoll {
    uint64_t cycle;
    uint32_t value, in_madr, in_chcr, out_madr, out_bcr, dicr, istat;
    uint32_t out_len, out_pos, param_count, words_read;
    std::vector<uint8_t> ram;
    bool operator==(const MoviePoll &) const = default;
};

MoviePoll poll_movie(const MdecMovie &m) {
    MoviePoll p{};
    p.cycle = psx_cycle_count;
    p.value = psx_io_read(0x1F801098, 4);
    p.in_madr = dma_read(0x1F801080);
    p.in_chcr = dma_read(0x1F801088);
    p.out_madr = dma_read(0x1F801090);
    p.out_bcr = dma_read(0x1F801094);
    p.dicr = dma_get_dicr();
    p.istat = i_stat;
    MdecDebugState st;
    mdec_debug_get_state(&st);
    p.out_len = st.out_len;
    p.out_pos = st.out_pos;
    p.param_count = st.param_count;
    p.words_read = st.out_words_read;
    const uint8_t *ram_at = memory_get_ram_ptr();
    p.ram.assign(ram_at + kMovieIn, ram_at + kMovieIn + 4 * movie_in_words(m));
    p.ram.insert(p.ram.end(), ram_at + kMovieOut, ram_at + kMovieOut + 4 * (m.out_words + 16));
    return p;
}

// The DMA interrupts raised since the rings were reset: (cycle, line value).
std::vector<std::pair<uint64_t, uint32_t>> movie_raises() {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const psx_test::DeviceNote &n : psx_test::device_notes()) out.emplace_back(n.cycle, n.value);
    return out;
}

std::vector<std::vector<uint8_t>> save_machine() {
    psx_machine_state_settle_for_save();
    std::vector<std::vector<uint8_t>> blob;
    for (const PsxStateSection &s : psx_machine_state_sections()) {
        blob.emplace_back(s.bytes());
        s.write(blob.back().data());
    }
    return blob;
}

void load_machine(const std::vector<std::vector<uint8_t>> &blob) {
    std::size_t i = 0;
    for (const PsxStateSection &s : psx_machine_state_sections()) {
        ASSERT_EQ(s.read(blob[i].data(), (uint32_t)blob[i].size()), 1) << s.name;
        i++;
    }
    psx_cycles_resync_after_restore();
}

constexpr uint64_t kMovieStart = 1000, kMovieEnd = 12000;

// The polls from the first after `from` to kMovieEnd. Stepwise: the devices
// move a cycle at a time between them, so every word lands on its own cycle.
std::vector<MoviePoll> movie_polls(const MdecMovie &m, uint64_t from, bool stepwise) {
    std::vector<MoviePoll> polls;
    for (uint64_t at = from + m.gap; at <= kMovieEnd; at += m.gap) {
        if (stepwise) {
            while (psx_cycle_count < at) {
                psx_cycle_count++;
                psx_devices_service_to_now();
            }
        }
        psx_cycle_count = at;
        polls.push_back(poll_movie(m));
    }
    return polls;
}

// A movie's MDEC transfers move their words in runs between the steps that
// change what anything else sees (the completions, a command's start or run,
// the decoder's last output word), with the DMA row's due at the next of
// them: a guest polling the output channel sees at every poll what it sees
// with every cycle stepped (each word on its own cycle), in the channel's
// registers, the interrupt flags, the decoder and RAM, and every interrupt
// rises on the same cycle; nearly every poll steps only the DMA row. A save
// in the middle of a transfer and its load give the same polls again.
TEST_F(Cycles, MovieTransfersMovedInRunsMatchEveryCycleStepped) {
    const MdecMovie movies[] = {
        {"decode, output after input, polls every 3 cycles", 1, 20, 320, false, 3},
        {"decode, output after input, polls every 41 cycles", 1, 20, 320, false, 41},
        {"decode, output after input, polls every 500 cycles", 1, 20, 320, false, 500},
        {"output first, polls every 14 cycles", 1, 20, 320, true, 14},
        {"two decodes in one input, output waiting for the second", 2, 8, 256, false, 9},
        {"output shorter than the decoder's", 1, 12, 100, false, 23},
    };
    for (const MdecMovie &m : movies) {
        SCOPED_TRACE(m.name);
        serviced_fresh_at(ctx, kMovieStart);
        psx_io_write(0x1F801074, 0xFFFF, 4);  // every line enabled
        start_movie(m);
        psx_test::diag_rings_reset();
        const std::vector<MoviePoll> stepwise = movie_polls(m, kMovieStart, true);
        const auto stepwise_raises = movie_raises();

        serviced_fresh_at(ctx, kMovieStart);
        psx_io_write(0x1F801074, 0xFFFF, 4);
        start_movie(m);
        psx_test::diag_rings_reset();
        const uint64_t services = g_psx_service_passes, alone = g_psx_lone_row_syncs;
        const std::vector<MoviePoll> runs = movie_polls(m, kMovieStart, false);
        const uint64_t stepped = g_psx_service_passes - services, stepped_alone = g_psx_lone_row_syncs - alone;
        const auto run_raises = movie_raises();

        ASSERT_EQ(runs.size(), stepwise.size());
        for (std::size_t i = 0; i < runs.size(); i++)
            ASSERT_TRUE(runs[i] == stepwise[i]) << "poll at " << runs[i].cycle;
        EXPECT_EQ(run_raises, stepwise_raises);
        ASSERT_FALSE(run_raises.empty()) << "the output channel completed";
        EXPECT_NE(stepwise.back().ram, stepwise.front().ram);
        EXPECT_LE(stepped - stepped_alone, 8u + runs.size() / 50) << "full services besides the polls stepping alone";

        // Saved after a third of the polls, in the middle of the transfer,
        // and loaded after the last: the polls after the save come again.
        const std::size_t k = runs.size() / 3;
        serviced_fresh_at(ctx, kMovieStart);
        psx_io_write(0x1F801074, 0xFFFF, 4);
        start_movie(m);
        for (std::size_t i = 0; i <= k; i++) {
            psx_cycle_count = runs[i].cycle;
            poll_movie(m);
        }
        const auto saved = save_machine();
        movie_polls(m, runs[k].cycle, false);
        load_machine(saved);
        psx_test::diag_rings_reset();
        const std::vector<MoviePoll> loaded = movie_polls(m, runs[k].cycle, false);
        ASSERT_EQ(loaded.size(), runs.size() - k - 1);
        for (std::size_t i = 0; i < loaded.size(); i++)
            ASSERT_TRUE(loaded[i] == stepwise[k + 1 + i]) << "poll at " << loaded[i].cycle << " after the load";
        std::vector<std::pair<uint64_t, uint32_t>> later;
        for (const auto &r : stepwise_raises)
            if (r.first > runs[k].cycle) later.push_back(r);
        EXPECT_EQ(movie_raises(), later);
    }
}

// A guest that starts a transfer and then runs code that touches no register
// (a checksum over RAM, say, until the completion's interrupt comes): the
// completion the write scheduled is serviced at its own cycle, as for a guest
// that polls the channel, not at the service point the look before the write
// had set (up to 16,384 cycles later), nor sooner when some other sync (a
// savestate, a debugger's request) happens to come first.
TEST_F(Cycles, AnEventARegisterWriteSchedulesComesAtItsCycleWithoutFurtherAccesses) {
    const PollRun polled = poll_run(ctx, start_spu_block, 0x1F8010C8, 3, 1);
    ASSERT_FALSE(polled.raises.empty());
    const uint64_t completion = polled.raises.front();

    serviced_fresh_at(ctx, 1000);
    psx_io_write(0x1F801074, 0xFFFF, 4);  // every line enabled
    start_spu_block();
    uint64_t seen = 0;
    while (!seen && psx_cycle_count < 1000 + 20000) {
        psx_cyc_charge(1);
        psx_cyc_batch_flush();
        if (i_stat & (1u << 3)) seen = psx_cycle_count;
    }
    EXPECT_EQ(seen, completion) << "the completion's interrupt is pending from its own cycle on";
}

// A row's interrupt distance as a reader outside the service asks it.
uint32_t irq_distance(uint32_t row) { return kPsxMachineDevices[__builtin_ctz(row)].cycles_to_irq(0xFFFFFFFFu); }

// After a drive access steps the drive alone, the drive's own state may be
// read, every other row's only once the rows are settled; the check counts
// each read that finds its row behind.
TEST_F(Cycles, AReadOfARowStandingBehindAnotherIsCountedUntilTheRowsSettle) {
    struct Case {
        const char *name;
        void (*read)();
        bool behind;
    };
    static uint8_t record[16384];  // wider than any record
    const Case cases[] = {
        {"drive distance", [] { irq_distance(kPsxRowCdrom); }, false},
        {"drive record", [] { cdrom_snapshot_write(record); }, false},
        {"timer distance", [] { irq_distance(kPsxRowTimers); }, true},
        {"timer record", [] { timers_snapshot_write(record); }, true},
        {"DMA distance", [] { irq_distance(kPsxRowDma); }, true},
        {"serial port distance", [] { irq_distance(kPsxRowSio); }, true},
        {"VBlank distance", [] { irq_distance(kPsxRowVblank); }, true},
        {"SPU sample distance", [] { irq_distance(kPsxRowSpuSample); }, true},
        {"cycles since VBlank (settles itself)", [] { interrupts_get_cycles_since_vblank(); }, false},
    };
    const uint64_t before = g_psx_unsettled_row_reads;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serviced_fresh_at(ctx, 100);
        psx_cycle_count = 1000;
        psx_io_read(0x1F801800, 1);
        const uint64_t counted = g_psx_unsettled_row_reads;
        c.read();
        EXPECT_EQ(g_psx_unsettled_row_reads - counted, c.behind ? 1u : 0u);
        psx_devices_settle();
        c.read();
        EXPECT_EQ(g_psx_unsettled_row_reads - counted, c.behind ? 1u : 0u) << "settled rows read as they stand";
    }
    g_psx_unsettled_row_reads = before;  // the reads counted here were meant
}

// A GPU list of one-word nodes walked from cycle 100 (two cycles a node) while
// the drive counts to its event at 5100: every node step, the drive's event
// and the walk's end land on their cycles whether the CPU commits many cycles
// or few at a time, as when the service looks at every step (the kept-distance
// check turns the walk's run of steps off).
TEST_F(Cycles, AListWalkAndAnEventDuringItLandOnTheirCycles) {
    constexpr uint32_t kNodes = 3000, kList = 0x10000;
    struct Case {
        const char *name;
        uint32_t chunk;
        int every_look;
    };
    const Case cases[] = {
        {"one service", 20000, 0},
        {"commits of 7 cycles", 7, 0},
        {"commits of 1000 cycles", 1000, 0},
        {"one service, every step looked at", 20000, 1},
        {"commits of 7, every step looked at", 7, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serviced_fresh_at(ctx, 100);
        psx_test::diag_rings_reset();
        for (uint32_t i = 0; i < kNodes; i++) {
            const uint32_t node = kList + 8 * i;
            psx_write_word(node, (1u << 24) | (i + 1 < kNodes ? node + 8 : 0xFFFFFFu));
            psx_write_word(node + 4, 0xE1000000u);  // draw mode: a word with no drawing
        }
        psx_io_write(0x1F8010F0, 0x08888888, 4);  // every channel enabled
        psx_io_write(0x1F8010F4, 0x00840000, 4);  // channel 2's interrupt
        psx_io_write(0x1F8010A0, kList, 4);
        psx_io_write(0x1F8010A4, 0, 4);
        psx_io_write(0x1F8010A8, 0x01000401, 4);  // linked list from RAM
        drive_event_in_5000();
        g_psx_deadline_check = c.every_look;
        const uint64_t alone = g_psx_walk_steps_alone;
        for (uint64_t at = 100; at < 20000;) {
            at = std::min<uint64_t>(at + c.chunk, 20000);
            psx_cycle_count = at;
            psx_devices_service_to_now();
        }
        g_psx_deadline_check = 0;
        std::vector<uint64_t> walk_ends;
        for (const psx_test::DeviceNote &n : psx_test::device_notes())
            if (n.source == 3) walk_ends.push_back(n.cycle);
        EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5100}));
        EXPECT_EQ(walk_ends, (std::vector<uint64_t>{100 + 2 * kNodes}));
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), 20000u);
        if (c.every_look)
            EXPECT_EQ(g_psx_walk_steps_alone, alone);
        else
            EXPECT_GT(g_psx_walk_steps_alone - alone, 5000u) << "the walk stepped with the others waiting";
    }
}

TEST_F(Cycles, ConservativeModeStepsEveryCycle) {
    g_event_step_conservative = 1;
    drive_event_in_5000();
    psx_cyc_charge(5006);
    EXPECT_EQ(psx_cycle_count, 5006u);
    EXPECT_EQ(drive_raises(), (std::vector<uint64_t>{5000}));
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(Cycles, ReplayChargesOnlyMoveTheReplayClock) {
    g_ls_replay_active = 1;
    psx_cyc_charge(50);
    EXPECT_EQ(psx_cycle_count, 0u);
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(5), 0) << "already replaying";
    psx_cyc_charge(50);
    EXPECT_EQ(psx_cycle_replay_end(), 1050u);
    EXPECT_EQ(psx_cycle_count, 0u);
    g_ls_replay_active = 0;
    EXPECT_EQ(psx_cycle_replay_begin(1000), 0) << "only while load/store replay runs";
}

TEST_F(Cycles, MultiplyLatencyFollowsOperandSize) {
    EXPECT_EQ(psx_mult_latency_u(0x7FF), 7u);
    EXPECT_EQ(psx_mult_latency_u(0x800), 10u);
    EXPECT_EQ(psx_mult_latency_u(0xFFFFF), 10u);
    EXPECT_EQ(psx_mult_latency_u(0x100000), 14u);
    EXPECT_EQ(psx_mult_latency_u(0xFFFFFFFF), 14u);
    EXPECT_EQ(psx_mult_latency_s(-1), 7u);
    EXPECT_EQ(psx_mult_latency_s(-0x800), 7u);
    EXPECT_EQ(psx_mult_latency_s(-0x801), 10u);
    EXPECT_EQ(psx_mult_latency_s(INT32_MIN), 14u);
}

TEST_F(Cycles, MulDivStallChargesTheRemainingBusyTime) {
    psx_cycle_count = 100;
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    EXPECT_EQ(ctx.muldiv_busy_until, 137u);
    psx_cycle_count = 136;
    uint64_t before = cycles();
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(cycles(), before) << "one cycle before free charges nothing";
    EXPECT_EQ(ctx.muldiv_busy_until, 136u);

    psx_muldiv_set(&ctx, 10);
    g_psx_cyc_batch = 3;  // batched cycles are charged on top of the stall
    g_psx_cyc_batch_limit = 64;
    ctx.ld_count[0] = 4;
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 136u + 3 + 10);
    EXPECT_EQ(ctx.ld_count[0], 0) << "the stall uses up hidden load latency";
}

TEST_F(Cycles, GteBusyTimeStallsAndBecomesLoadLatency) {
    EXPECT_EQ(psx_gte_cmd_latency(0x4A280030), 22u) << "RTPT";
    EXPECT_EQ(psx_gte_cmd_latency(0x00000001), 14u) << "RTPS";
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
    psx_cycle_count = 50;
    psx_gte_set(&ctx, 22);
    EXPECT_EQ(ctx.gte_busy_until, 72u);
    psx_cycle_count = 60;
    psx_gte_read(&ctx, 5);
    EXPECT_EQ(ctx.ld_latency, 12u);
    EXPECT_EQ(ctx.ld_pending, 5);
    EXPECT_EQ(psx_cycle_count, 72u);
    psx_gte_read(&ctx, 6);
    EXPECT_EQ(ctx.ld_latency, 0u);
    psx_gte_set(&ctx, 4);
    psx_cycle_count = 74;
    psx_gte_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 76u);
}

}  // namespace
