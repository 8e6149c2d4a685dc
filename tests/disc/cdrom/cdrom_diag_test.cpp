// The drive's diagnostics: timing statistics of a known read sequence (parsed
// as JSON), the command and sector histories, the state record and the copy
// of the last sector.
#include <nlohmann/json.hpp>

#include "disc/cdrom/cdrom_internal.h"
#include "disc/cdrom/cdrom_trace.h"
#include "runtime/dma/dma.h"
#include "runtime/machine/psx_services.h"
#include "tests/disc/cdrom_test_support.h"
#include "tests/support/debug_answer.h"

namespace cdrom_test {
namespace {

class CdromDiag : public CdromTest {
protected:
    // The timing statistics outlive a test, so each one opens its own window after the drive has
    // been set up.
    void SetUp() override {
        CdromTest::SetUp();
        cdrom_timing_reset();
    }
    // The statistics as one JSON object.
    static nlohmann::json stats() {
        // The function writes the members without the enclosing braces, so they are added before
        // parsing.
        char buf[2048];
        int n = cdrom_timing_stats_json(buf, sizeof buf);
        EXPECT_GT(n, 0);
        return nlohmann::json::parse(std::string("{") + buf + "}");
    }
    // Returns the cycle at which ReadN was issued. Sector times are counted from there: the first
    // is due 903,168 cycles later at single speed, the following ones every 451,584. The read's
    // INT3 is acknowledged here so that it cannot hold back the first sector.
    uint64_t start_read(int lba) {
        setloc(lba);
        uint64_t issued = now();
        command(0x06);
        ack();
        return issued;
    }
};

TEST_F(CdromDiag, StatisticsCountAKnownReadSequence) {
    insert_disc(100);
    const uint64_t window = now();
    start_read(20);
    // next_irq acknowledges each INT1 before the next sector is due, so pended and lost stay at 0.
    for (int k = 0; k < 4; k++) EXPECT_EQ(next_irq().number, 1) << "sector " << k;
    // Ends the read after exactly four sectors. The two waits below take its INT3 and its second
    // response.
    command(0x09);  // Pause
    next_irq();
    next_irq();
    nlohmann::json s = stats();
    EXPECT_EQ(s["stream_starts"], 1);
    EXPECT_EQ(s["records"], 4);
    EXPECT_EQ(s["dropped"], 0);
    EXPECT_EQ(s["data_sectors"], 4);
    EXPECT_EQ(s["schedule_exact"], 4) << "the service runs the drive exactly at its events";
    EXPECT_EQ(s["schedule_early"], 0);
    EXPECT_EQ(s["schedule_late"], 0);
    EXPECT_EQ(s["late_bins"], nlohmann::json::array({4, 0, 0, 0, 0}));
    EXPECT_EQ(s["irq_armed"], 4);
    EXPECT_EQ(s["arm_delay_max"], 0);
    EXPECT_EQ(s["intc_exposed"], 4);
    // Each interrupt is armed with its sector and reaches the interrupt controller 5,000 cycles
    // later.
    EXPECT_EQ(s["exposure_delay_avg"], 5000);
    EXPECT_EQ(s["exposure_delay_max"], 5000);
    EXPECT_EQ(s["exposure_over_1x_sector"], 0);
    EXPECT_EQ(s["pended"], 0);
    EXPECT_EQ(s["lost"], 0);
    // Four sectors have three gaps between them.
    EXPECT_EQ(s["data_span_cycles"], 3 * 451584) << "first scheduled to last actual sector";
    EXPECT_EQ(s["window_cycles"], now() - window);
    EXPECT_EQ(s["read_start_count"], 1);
    EXPECT_EQ(s["pause_count"], 1);
    // The upper bound is the plain sum of the five latency groups.
    EXPECT_EQ(s["latency_upper_cycles"], s["read_start_cycles"].get<uint64_t>() + s["pause_cycles"].get<uint64_t>() +
                                             s["seek_cycles"].get<uint64_t>() + s["motor_cycles"].get<uint64_t>() +
                                             s["stop_cycles"].get<uint64_t>());

    // A reset starts the counters again but does not empty the ring of records, so the newest one
    // can still be read by its index.
    cdrom_timing_reset();
    s = stats();
    EXPECT_EQ(s["records"], 0) << "a new window";
    EXPECT_EQ(s["data_sectors"], 0);
    EXPECT_EQ(s["read_start_count"], 0);
    CdromTimingRecord r{};
    EXPECT_EQ(cdrom_timing_record((int64_t)cdrom_timing_total() - 1, &r), 1) << "the ring is kept";
}

TEST_F(CdromDiag, HeldAndLostInterruptsAreMarkedOnTheirOwnRecords) {
    insert_disc(100);
    // Indexes keep growing across tests. base is this read's first sector, so base + 1 is the
    // second and base + 3 the fourth.
    const int64_t base = (int64_t)cdrom_timing_total();  // the ring lives for the process
    uint64_t issued = start_read(10);
    // 903,168 cycles bring the first sector and three times 451,584 the other three; one more
    // cycle steps past the last event.
    advance_to(issued + 903168 + 3 * 451584 + 1);  // four sectors, none acknowledged
    ack();
    next_irq(1000000);  // the held one, delivered after the acknowledge
    nlohmann::json s = stats();
    EXPECT_EQ(s["data_sectors"], 4);
    // The first sector's INT1 is standing, so sectors 2, 3 and 4 are each held. There is one place
    // for a held interrupt: 3 replaces 2, then 4 replaces 3.
    EXPECT_EQ(s["pended"], 3) << "sectors 2 to 4 were held";
    EXPECT_EQ(s["lost"], 2) << "the held ones of sectors 2 and 3 were overwritten";
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(base + 3, &r), 1);
    // 0x04 marks a held interrupt, 0x10 one that was delivered and 0x08 one that was lost. Sector
    // 4 was held and then delivered, sector 2 held and then lost.
    EXPECT_EQ(r.flags & 0x14, 0x14) << "the newest held sector took the INT1 when delivered";
    EXPECT_EQ(r.flags & 0x08, 0);
    ASSERT_EQ(cdrom_timing_record(base + 1, &r), 1);
    EXPECT_EQ(r.flags & 0x0C, 0x0C);
}

// A data sector that finds the previous interrupt unacknowledged is a read
// hold: its INT1 is held back, or a running DMA transfer takes the sector over
// without one. The counter lives for the process, so each case reads its rise.
TEST_F(CdromDiag, ReadHoldsCountSectorsThatFindAnInterruptUnacknowledged) {
    // A hold is counted for both unacknowledged cases, but pended rises only when an INT1 is
    // really kept back. With a DMA transfer running the sector is taken over, so three holds go
    // with 0 pended.
    struct Case {
        const char *name;
        bool acknowledge, dma;
        uint64_t holds, pended;
    } cases[] = {
        {"every sector acknowledged", true, false, 0, 0},
        {"none acknowledged", false, false, 3, 3},
        {"none acknowledged, a DMA transfer running", false, true, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Returns the DMA channels to their initial state, so a transfer started by another case
        // cannot take the sectors here.
        dma_init();
        insert_disc(100);
        CdromDebugState before{};
        cdrom_debug_snapshot(&before);
        if (c.dma) {
            dma_write(0x1F8010F0, 0x8000);      // DPCR: channel 3 enabled
            dma_write(0x1F8010B0, 0x10000);     // MADR
            dma_write(0x1F8010B4, 0x00010200);  // BCR: one block of 512 words
            // CHCR is written last because it starts the transfer; address, block size and the
            // channel's enable bit must be in place by then.
            dma_write(0x1F8010B8, 0x11000000);  // CHCR: start, to RAM
            ASSERT_EQ(dma_cdrom_transfer_active(), 1);
        }
        const uint64_t issued = start_read(10);
        if (c.acknowledge) {
            for (int k = 0; k < 4; k++) EXPECT_EQ(next_irq().number, 1) << "sector " << k;
        } else {
            advance_to(issued + 903168 + 3 * 451584 + 1);  // four sectors, the first INT1 left standing
        }
        CdromDebugState after{};
        cdrom_debug_snapshot(&after);
        // Sectors 10 to 13 arrived in each case, so the counters differ because of the handling
        // and not the number of sectors.
        EXPECT_EQ(after.last_sector_lba, 13);
        EXPECT_EQ(after.read_hold_events - before.read_hold_events, c.holds);
        EXPECT_EQ(after.int1_pended - before.int1_pended, c.pended);
        const psx_test::Json state = psx_test::ask(R"({"cmd":"cdrom_state","id":4})");
        EXPECT_EQ(state["read_hold_events"], after.read_hold_events);
        EXPECT_EQ(state["int1_pended"], after.int1_pended);
        // Stops the transfer, which would otherwise still be waiting for the drive in a later
        // test.
        dma_init();
    }
}

// Runs of records a polling loop made in one go read back record by record
// as if each access had written its own, between single records, also once
// more runs came than the trace keeps as runs (the oldest written out).
TEST_F(CdromDiag, TraceRunsReadBackAsTheirRecords) {
    // Restarts the sequence at 0, so an index into want is also the record's sequence number.
    cdrom_debug_clear_trace();
    struct Want {
        uint64_t cycle;
        uint8_t kind;
        uint32_t address, value;
        int32_t read_delay;
    };
    std::vector<Want> want;
    CdromTraceEntry models[2];
    // Each round writes one single record and a run of 1 to 5 passes with two records each. Over
    // 300 rounds that is 300 + 2 * 900 = 2,100 records.
    for (uint32_t r = 0; r < 300; r++) {
        // Set before the single record and the models are made, since both take the drive's state
        // from here. Runs that are not reading keep this 7,000.
        g_cd.read_delay = 7000;
        cd_trace('W', 0x1F801801, r);
        want.push_back({now(), 'W', 0x1F801801, r, 7000});
        cd_trace_fill(models[0], 'W', 0x1F801800, 1);
        cd_trace_fill(models[1], 'R', 0x1F801803, 0xE0 + r % 8);
        // Record k of pass i is stamped start + i * cycles + offsets[k]. For r = 1 there are two
        // passes, giving cycles 1003, 1009, 1015 and 1021.
        const uint64_t offsets[2] = {3, 9}, start = 1000 * r, cycles = 12, n = 1 + r % 5, from = start + 1;
        const bool reading = r & 1;
        // When reading, the delay counts down from 5,000 at cycle from. For r = 1 from is 1001, so
        // the record at 1003 shows 4,998.
        cd_trace_run(models, offsets, 2, start, cycles, n, from, reading, 5000);
        for (uint64_t i = 0; i < n; i++)
            for (uint32_t k = 0; k < 2; k++) {
                const uint64_t at = start + i * cycles + offsets[k];
                want.push_back({at, (uint8_t)(k ? 'R' : 'W'), k ? 0x1F801803u : 0x1F801800u, k ? 0xE0 + r % 8 : 1u,
                                reading ? 5000 - (int32_t)(at - from) : 7000});
            }
    }
    // A run must advance the sequence by its full number of records, not by one.
    ASSERT_EQ(want.size(), g_cd_trace_seq);
    const CdromTraceRecord *ring = nullptr;
    cdrom_debug_get_trace(&ring);
    // Checks both ways of reading: the entry rebuilt from its sequence number and the ring slot at
    // seq modulo the ring size. Starting at 0 means the ring has to hold all 2,100 records.
    for (uint64_t seq = 0; seq < want.size(); seq++) {
        SCOPED_TRACE("record " + std::to_string(seq));
        CdromTraceEntry e;
        cd_trace_entry(seq, e);
        const Want &w = want[seq];
        EXPECT_EQ(w.cycle, e.cycle);
        EXPECT_EQ(w.kind, e.kind);
        EXPECT_EQ(w.address, e.address);
        EXPECT_EQ(w.value, e.value);
        EXPECT_EQ(w.read_delay, e.drive.read_delay);
        const CdromTraceRecord &f = ring[seq % kCdTraceRecords];
        EXPECT_EQ(seq, f.seq);
        EXPECT_EQ(w.value, f.value);
        EXPECT_EQ(w.read_delay, f.read_delay);
    }
}

TEST_F(CdromDiag, HistoriesHoldTheLastCommandsAndSectors) {
    insert_disc(100);
    start_read(20);
    for (int k = 0; k < 3; k++) next_irq();
    command(0x09);
    next_irq();
    next_irq();

    const CdromCommandRecord *cmds = nullptr;
    // The result counts commands since the last clear, not those held, so the newest one sits at
    // (nc - 1) modulo the ring size.
    const uint64_t nc = cdrom_debug_get_command_history(&cmds);
    ASSERT_GE(nc, 3u);
    const CdromCommandRecord &pause = cmds[(nc - 1) % kCdCommandRecords];
    const CdromCommandRecord &readn = cmds[(nc - 2) % kCdCommandRecords];
    const CdromCommandRecord &setloc = cmds[(nc - 3) % kCdCommandRecords];
    EXPECT_EQ(pause.cmd, 0x09);
    EXPECT_EQ(pause.kind, 'C');
    EXPECT_EQ(readn.cmd, 0x06);
    EXPECT_EQ(setloc.cmd, 0x02);
    EXPECT_EQ(setloc.param_count, 3);
    EXPECT_EQ(setloc.params[0], 0x00);
    EXPECT_EQ(setloc.params[1], 0x02);
    EXPECT_EQ(setloc.params[2], 0x20) << "LBA 20 + 150 = 00:02:20";

    const CdromSectorRecord *secs = nullptr;
    const uint64_t ns = cdrom_debug_get_sector_history(&secs);
    // Three sectors are fewer than the ring holds, so they lie in slots 0 to 2 in order of
    // arrival.
    ASSERT_EQ(ns, 3u);
    for (int k = 0; k < 3; k++) {
        const CdromSectorRecord &r = secs[k];
        EXPECT_EQ(r.lba, 20 + k);
        EXPECT_EQ(r.size, 2048);
        EXPECT_EQ(r.delivered, 1);
        EXPECT_EQ(r.bytes[0], data_byte(20 + k, 0));
        EXPECT_EQ(r.bytes[127], data_byte(20 + k, 127));
    }

    // Past the ring's size the newest command sits at its sequence's index.
    for (int i = 0; i < kCdCommandRecords; i++) {
        // A full ring of new commands overwrites each earlier slot, whatever index the newest one
        // had before.
        command(0x01);  // GetStat
        next_irq();
    }
    const uint64_t total = cdrom_debug_get_command_history(&cmds);
    EXPECT_EQ(total, nc + kCdCommandRecords);
    EXPECT_EQ(cmds[(total - 1) % kCdCommandRecords].seq, total - 1);
    EXPECT_EQ(cmds[(total - 1) % kCdCommandRecords].cmd, 0x01);
    // The oldest command still held; its slot is the one the next command will overwrite.
    EXPECT_EQ(cmds[(total - kCdCommandRecords) % kCdCommandRecords].seq, total - kCdCommandRecords);

    cdrom_debug_clear_command_history();
    EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 0u);
}

TEST_F(CdromDiag, StateRecordAndLastSectorCopy) {
    insert_disc(100);
    set_mode(0x80);
    start_read(30);
    next_irq();
    CdromDebugState st;
    // Filled with a nonzero pattern so that bytes the snapshot leaves alone would show up in the
    // reserved area.
    std::memset(&st, 0xAB, sizeof st);
    cdrom_debug_snapshot(&st);
    // A null record is accepted and leaves the drive's state as it was.
    cdrom_debug_snapshot(nullptr);
    EXPECT_EQ(st.mode_reg, 0x80);
    EXPECT_EQ(st.disc_present, 1);
    EXPECT_EQ(st.reading, 1);
    EXPECT_EQ(st.read_cmd, 0x06);
    EXPECT_EQ(st.last_sector_lba, 30);
    EXPECT_EQ(st.last_sector_size, 2048);
    EXPECT_EQ(st.speed_divisor, g_disc_speed_divisor);
    EXPECT_EQ(st.trace_seq, cdrom_debug_get_trace(nullptr));
    for (uint8_t b : st.reserved) EXPECT_EQ(b, 0) << "zeroed before it is filled";

    CdromLastSectorInfo info{};
    uint8_t buf[128];
    // The arguments are offset, length, buffer and info. Nothing is copied from offset 2048 on,
    // but the info record is still filled.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 100, buf, &info), 0) << "offset at the size";
    EXPECT_EQ(info.last_sector_lba, 30);
    EXPECT_EQ(info.slot_size, 2048);
    // Only 2,048 - 2,000 = 48 of the 100 requested bytes exist, so the copy is cut there and
    // buf[47] is the sector's last byte.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, buf, nullptr), 48);
    EXPECT_EQ(buf[0], data_byte(30, 2000));
    EXPECT_EQ(buf[47], data_byte(30, 2047));
    // A missing buffer and a negative offset both give 0 bytes.
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, nullptr), 0);
    EXPECT_EQ(cdrom_debug_copy_last_sector(-1, 100, buf, nullptr), 0);
}

// While the netplay bisect window is open the drive logs each command's issue,
// a command queued behind an unacknowledged interrupt, and each second
// response, with the netplay tick and the drive's state; outside it, nothing.
TEST_F(CdromDiag, BisectLinesFollowTheWindow) {
    // The service table is shared by the process, so it is copied here and put back once the
    // commands have run.
    const PsxServices saved = g_psx_services;
    // Static because the services are plain function pointers: the lambda cannot capture, but it
    // can reach a static variable.
    static int window_open;
    window_open = 0;
    g_psx_services.psx_netplay_cd_bisect_active = [] { return window_open; };
    g_psx_services.psx_netplay_sim_tick = [] { return 77u; };
    g_psx_services.psx_netplay_is_resimulating = [] { return 1; };
    insert_disc(100);

    testing::internal::CaptureStderr();
    command(0x01);  // GetStat outside the window
    next_irq();
    window_open = 1;
    command(0x02, {0x00, 0x02, 0x05});  // Setloc 00:02:05
    // Produces two lines: QUEUE when it is written, then ISSUE once the Setloc's interrupt has
    // been acknowledged.
    command(0x01);                      // written before the Setloc's interrupt is acknowledged: queued
    next_irq();
    next_irq();
    command(0x09);  // Pause: a second response
    next_irq();
    next_irq();
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before the first ASSERT, which could leave the test early and keep the lambdas
    // installed.
    g_psx_services = saved;

    std::vector<std::string> lines;
    // Keeps only whole lines that start with the log's 20-character prefix, so other output on
    // stderr does not change the count.
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        if (log.compare(at, 20, "psxtovrel: rb cd-cmd") == 0) lines.push_back(log.substr(at, end - at));
    ASSERT_EQ(lines.size(), 5u) << log;
    const char *kinds[] = {"ISSUE", "QUEUE", "ISSUE", "ISSUE", "DONE"};
    const char *codes[] = {"cmd=02", "cmd=01", "cmd=01", "cmd=09", "cmd=09"};
    for (size_t i = 0; i < lines.size(); i++) {
        // rfind with position 0 matches only at the start of the line, so this checks the prefix,
        // the kind and the tick together.
        EXPECT_EQ(lines[i].rfind(std::string("psxtovrel: rb cd-cmd ") + kinds[i] + " sim=77 ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(codes[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(" resim=1"), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[0].find("n=3 params=00,02,05 "), std::string::npos) << lines[0];
    // 00:02:05 is 2 * 75 + 5 = 155 sectors, and less the 150 of the lead-in that is LBA 5.
    EXPECT_NE(lines[0].find(" seek=00:02:05 lba=5 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("n=0 params=- "), std::string::npos) << lines[1];
    EXPECT_NE(lines[4].find("params=- "), std::string::npos) << "a second response has no parameters";
}

}  // namespace
}  // namespace cdrom_test
