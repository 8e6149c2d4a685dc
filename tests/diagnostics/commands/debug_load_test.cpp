// The load-acceleration switches and statistics, the drive's overwrite
// counters, the ring clears, and the front end's turbo and load-transition rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "disc/cdrom/vsync_query.h"
#include "frontend/debug/debug_commands_front.h"
#include "frontend/settings/frontend_config.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;
using psx_test::keys;

TEST(DebugLoadCommands, SwitchesApplyOnlyZeroOrOne) {
    // The rate is a global that the drive emulation also uses, so it is saved here and put back
    // after the two requests.
    const int rate = g_instant_max_per_frame;
    // 10000 is limited to 4096. The text is compared unparsed, since the empty line that ends the
    // answer would be lost in the parser.
    EXPECT_EQ(debug_server_run_request(R"({"cmd":"cdrom_instant_rate","n":10000})"),
              "{\"id\":0,\"ok\":true,\"instant_max_per_frame\":4096}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"cdrom_instant_rate"})")["instant_max_per_frame"], 4096) << "n 0 changes nothing";
    g_instant_max_per_frame = rate;
    // The counters are not reset here, so this expects that no overwrite has happened earlier in
    // the process.
    EXPECT_EQ(ask(R"({"cmd":"cd_overwrite"})"),
              Json::parse(R"({"id":0,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},
                              "last":{"prev_int":0,"new_int":0,"frame":0}})"));
    const Json shards = ask(R"({"cmd":"data_shards","enable":1})");
    // Index 2 is the first key after id and ok, so this checks the order of the answer's fields
    // too.
    EXPECT_EQ(keys(shards)[2], "enabled");
    EXPECT_EQ(shards["enabled"], 1);
    // The switch was set to 1 just before, so an answer of 1 shows that 7 was ignored and not
    // taken as false.
    EXPECT_EQ(ask(R"({"cmd":"data_shards","enable":7})")["enabled"], 1) << "7 keeps the switch";
    ask(R"({"cmd":"data_shards","enable":0})");
    // The three switches get 1, 0 and 1, so an answer that mixed up two neighbouring fields would
    // show. The reset below undoes them for later tests.
    const Json vq = ask(R"({"cmd":"vsync_query_hle","enable":1,"horizon":0,"extra":1})");
    EXPECT_EQ(vq["enabled"], 1);
    EXPECT_EQ(vq["horizon_enabled"], 0);
    EXPECT_EQ(vq["extra_horizon_enabled"], 1);
    psx_vsync_query_hle_reset();
    // The value 2 is neither on nor off, so the request leaves the setting alone and only the
    // position of the key is checked.
    EXPECT_EQ(keys(ask(R"({"cmd":"warm_cd_route","enable":2})"))[2], "configured");
    const std::string timing = debug_server_run_request(R"({"cmd":"cdrom_timing","reset":1})");
    EXPECT_EQ(keys(Json::parse(timing))[2], "stream_starts");
    EXPECT_EQ(timing.substr(timing.size() - 2), "\n\n");
    for (const char *clear :
         {"cdrom_trace_clear", "cdrom_command_history_clear", "cdrom_sector_history_clear", "dma_trace_clear"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + clear + "\"}"), Json::parse(R"({"id":0,"ok":true})")) << clear;
}

TEST(DebugLoadCommands, FrontEndTurboRows) {
    // The turbo rows belong to the front end and must be registered with the server before they
    // can be requested.
    frontend_debug_commands_register();
    const int loads = g_turbo_loads_enabled, sink = g_turbo_audio_sink_enabled;
    // A known starting value is needed here: with 1 in place, the request with 2 can be seen to
    // change nothing.
    g_turbo_loads_enabled = 1;
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":2})")["enabled"], 1) << "2 changes nothing";
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":0})")["enabled"], 0);
    EXPECT_EQ(keys(ask(R"({"cmd":"turbo_loads"})")),
              (std::vector<std::string>{"id", "ok", "enabled", "load_active", "game_started", "turbo_frames"}));
    EXPECT_EQ(ask(R"({"cmd":"turbo_audio_sink","n":1})")["enabled"], 1);
    // Both settings are globals shared with other tests, so their values from before the test
    // return.
    g_turbo_loads_enabled = loads;
    g_turbo_audio_sink_enabled = sink;
    const std::string edges = debug_server_run_request(R"({"cmd":"load_transitions","count":0})");
    EXPECT_EQ(keys(ask(R"({"cmd":"load_transitions"})")), (std::vector<std::string>{"id", "ok", "total", "edges"}));
    EXPECT_EQ(edges.substr(edges.size() - 2), "\n\n");
}

TEST(DebugLoadCommands, DriveDumpsOfClearedRings) {
    // The rings are shared by the process and other tests write to the drive, so they are cleared
    // before their empty form is compared.
    for (const char *clear : {"cdrom_trace_clear", "cdrom_command_history_clear", "cdrom_sector_history_clear"})
        ask(std::string("{\"cmd\":\"") + clear + "\"}");
    for (const char *dump : {"cdrom_trace_dump", "cdrom_command_history", "cdrom_sector_history"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + dump + "\",\"count\":0,\"id\":9}"),
                  Json::parse(R"({"id":9,"ok":true,"total":0,"oldest":0,"entries":[],"emitted":0})"))
            << dump;
    // The bursts are not cleared above, so only the names and order of the fields are checked, not
    // the counts.
    const std::string bursts = debug_server_run_request(R"({"cmd":"cdrom_bursts","count":500})");
    EXPECT_EQ(keys(Json::parse(bursts)),
              (std::vector<std::string>{"id", "ok", "total", "instant_max_per_frame", "bursts"}));
    EXPECT_EQ(bursts.substr(bursts.size() - 2), "\n\n") << "pieces on lines of their own, then an empty line";
    EXPECT_EQ(keys(ask(R"({"cmd":"cdrom_timing_dump","tail":0})")),
              (std::vector<std::string>{"id", "ok", "total", "entries"}));
}

// Rings that wrapped: the trace gives the last `count` records oldest first,
// the command history the newest first, both within what the ring still holds.
TEST(DebugLoadCommands, DriveDumpsOfWrappedRings) {
    // Starting from empty rings makes the writes below the only records, and more than a full ring
    // of them is certain to wrap.
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    for (int i = 0; i < kCdTraceRecords + 100; i++) cdrom_write(0x1F801800, 0);
    // The write to 0x1F801800 selects register bank 0. Only then does a write to 0x1F801801 count
    // as a command, so the pair is repeated each time.
    for (int i = 0; i < kCdCommandRecords + 50; i++) {
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801801, 0x01);  // Getstat
    }
    // Collects the sequence numbers in the order of the answer, so one comparison checks both
    // which records came and how they are sorted.
    auto seqs = [](const Json &answer) {
        std::vector<uint64_t> out;
        for (const Json &e : answer["entries"]) out.push_back(e["seq"].get<uint64_t>());
        return out;
    };
    struct Ring {
        const char *dump;
        uint64_t capacity;
        bool newest_first;
    };
    for (const Ring &ring :
         {Ring{"cdrom_trace_dump", kCdTraceRecords, false}, Ring{"cdrom_command_history", kCdCommandRecords, true}}) {
        const Json last = ask(std::string("{\"cmd\":\"") + ring.dump + "\",\"count\":3}");
        const uint64_t total = last["total"];
        ASSERT_GT(total, ring.capacity) << ring.dump;
        // Sequence numbers start at 0 and the newest is total - 1. With a capacity of 100 and a
        // total of 150, records 50 to 149 are still held and the oldest is 50.
        EXPECT_EQ(last["oldest"], total - ring.capacity) << ring.dump;
        // The expected numbers are built oldest first and turned round for the command history,
        // which lists the newest first.
        std::vector<uint64_t> want{total - 3, total - 2, total - 1};
        if (ring.newest_first) std::reverse(want.begin(), want.end());
        EXPECT_EQ(seqs(last), want) << ring.dump;
    }
    // Far more records are requested than the ring holds, so here the size of the answer sets the
    // limit and not the count.
    const Json all = ask(R"({"cmd":"cdrom_trace_dump","count":100000})");
    const uint64_t emitted = all["emitted"];
    ASSERT_GT(emitted, 0u);
    EXPECT_LT(emitted, (uint64_t)kCdTraceRecords) << "cut where the answer nears its capacity";
    EXPECT_EQ(seqs(all).front(), all["oldest"]) << "from the oldest held";
    // The first and last numbers together fit an unbroken run from the oldest record, so the cut
    // drops the newest records.
    EXPECT_EQ(seqs(all).back(), all["oldest"].get<uint64_t>() + emitted - 1);
    // No frame has passed in this test, so a lower bound of frame 1 filters out all the records.
    EXPECT_EQ(ask(R"({"cmd":"cdrom_trace_dump","count":5,"frame_lo":1})")["emitted"], 0) << "all on frame 0";
    const Json held = ask(R"({"cmd":"cdrom_command_history","count":100000})");
    // The command ring is small enough to fit whole in one answer. Its newest record comes first,
    // so the oldest is at the last index.
    EXPECT_EQ(held["emitted"], kCdCommandRecords);
    EXPECT_EQ(held["entries"][kCdCommandRecords - 1]["seq"], held["oldest"]);
    // The rings are left empty so that later tests do not see these thousands of synthetic writes.
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
}

}  // namespace
