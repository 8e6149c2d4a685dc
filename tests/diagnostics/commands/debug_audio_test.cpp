// The SPU, audio-trace and MDEC commands: RAM clamps, event windows, the WAV
// dump through the confined output path, the empty MDEC ring, key orders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/mdec/mdec.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_server.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ask;
using psx_test::Json;
using psx_test::keys;

// Runs each test inside its own temporary folder, because the WAV command takes paths relative to
// the current one. The SPU, the audio trace and the MDEC are global, so they are reset for each
// test.
class DebugAudioTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir());
        spu_test::reset();
        mdec_init();
    }
    void TearDown() override {
        // The process must leave the folder before the base class cleans it up.
        std::filesystem::current_path(old_);
        audio_trace_init();
        TempDirTest::TearDown();
    }
    std::filesystem::path old_;
};

TEST_F(DebugAudioTest, SpuRamIsReadWithinSoundRam) {
    // Sound RAM is 524288 bytes, so these are its last eight. The transfer address counts in units
    // of 8, which this start satisfies.
    spu_test::write_ram(524280, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char *request;
        const char *addr;
        int len;
        const char *hex;
    } cases[] = {
        {R"({"cmd":"spu_ram","addr":524280,"len":16})", "0x7FFF8", 8, "0102030405060708"},  // stops at the end
        {R"({"cmd":"spu_ram","addr":524280,"len":0})", "0x7FFF8", 1, "01"},                 // len 0 reads one byte
        {R"({"cmd":"spu_ram","addr":524288})", "0x80000", 0, ""},                           // beyond: nothing
        {R"({"cmd":"spu_ram","addr":524284,"len":99999})", "0x7FFFC", 4, "05060708"},
    };
    // The length is cut to what remains: from 524284 only four bytes are left, however many are
    // asked for. A start at the very end is still answered, with length 0.
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_EQ(a["addr"], c.addr) << c.request;
        EXPECT_EQ(a["len"], c.len) << c.request;
        EXPECT_EQ(a["hex"], c.hex) << c.request;
    }
}

TEST_F(DebugAudioTest, SpuStateAndEvents) {
    spu_write(spu_test::SPUCNT, 0xC000);           // on, unmuted
    spu_write(spu_test::voice_reg(3, 8), 0x80FF);  // voice 3's ADSR low word
    // Key on comes after the other writes so that it is the newest event, which the checks below
    // expect at the back of the list.
    spu_write(spu_test::KON_LO, 1u << 3);
    const Json voices = ask(R"({"cmd":"spu_voices"})");
    ASSERT_EQ(voices["voices"].size(), 24u);
    EXPECT_EQ(voices["voices"][3]["adsr_lo"], "0x80FF");
    // Key order is compared as well as presence, so adding or moving a field in the answer means
    // updating this list.
    EXPECT_EQ(keys(voices["voices"][0]),
              (std::vector<std::string>{"v", "active", "vol_l", "vol_r", "pitch", "start", "loop", "adsr_lo", "adsr_hi",
                                        "cur_addr", "repeat_addr", "flags", "sample_idx", "phase", "env", "env_phase",
                                        "vol_cur_l", "vol_cur_r"}));
    const Json status = ask(R"({"cmd":"spu_status"})");
    EXPECT_EQ(keys(status).size(), 31u);
    EXPECT_EQ(keys(status).back(), "sweep_main");
    const Json events = ask(R"({"cmd":"spu_events","count":10000})");
    // The requested 10000 is above the limit of 4096 events for one answer.
    EXPECT_LE(events["count"].get<int>(), 4096);
    ASSERT_GE(events["count"].get<int>(), 1) << "the key-on";
    EXPECT_EQ(events["events"].back()["kind"], "KEYON");
    EXPECT_EQ(events["events"].back()["v"], 3);
    // The raw answer is compared here, since a parsed one would hide the two newlines that end it.
    EXPECT_EQ(debug_server_run_request(R"({"cmd":"spu_events_reset","id":2})"), "{\"id\":2,\"ok\":true}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"spu_events"})")["count"], 0);
}

TEST_F(DebugAudioTest, AudioWavWritesTheAskedFramesOfATap) {
    std::vector<int16_t> pcm;
    // Each frame is a left and right pair, i and -i, so a shifted start or swapped channels would
    // show in the comparison.
    for (int i = 0; i < 300; i++) pcm.insert(pcm.end(), {(int16_t)i, (int16_t)-i});
    audio_trace_set_tap_rate(1, 44100);
    audio_trace_pcm(1, pcm.data(), 300);
    const Json a = ask(R"({"cmd":"audio_wav","path":"cd.wav","tap":1,"count":100})");
    EXPECT_EQ(a, Json::parse(R"({"id":0,"ok":true,"tap":1,"frames":100,"rate":44100,"tap_total":300})"));
    std::ifstream f(dir() / "cd.wav", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A stereo 16-bit frame takes 4 bytes, so 100 frames are 400 bytes after the 44-byte header.
    ASSERT_EQ(bytes.size(), 44u + 400u) << "the 100 oldest frames after the header";
    EXPECT_EQ(std::memcmp(bytes.data() + 44, pcm.data(), 400), 0);
    // Start may be given as a string, and without a count the dump runs to the newest frame: 300 -
    // 290 = 10.
    EXPECT_EQ(ask(R"({"cmd":"audio_wav","path":"b.wav","tap":1,"start":"290"})")["frames"], 10);
    struct Refusal {
        const char *request, *err;
    } refusals[] = {
        {R"({"cmd":"audio_wav","tap":1})", "missing path"},
        {R"({"cmd":"audio_wav","path":"x.wav","tap":2})", "dump failed (bad tap/path or empty ring)"},  // never written
        {R"({"cmd":"audio_wav","path":"x.wav","tap":4})", "dump failed (bad tap/path or empty ring)"},
        {R"({"cmd":"audio_wav","path":"../x.wav","tap":1})", "dump failed (bad tap/path or empty ring)"},
        {R"({"cmd":"audio_wav","path":"/tmp/x.wav","tap":1})", "dump failed (bad tap/path or empty ring)"},
        {R"({"cmd":"audio_wav","path":"x.wav","tap":1,"start":300})", "dump failed (bad tap/path or empty ring)"},
    };
    for (const Refusal &r : refusals) {
        const Json a2 = ask(r.request);
        EXPECT_EQ(a2["ok"], false) << r.request;
        EXPECT_EQ(a2["err"], r.err) << r.request;
    }
    // A refusal must not leave a file behind, neither in the folder nor in its parent, where
    // ../x.wav would have landed.
    EXPECT_FALSE(std::filesystem::exists(dir() / "x.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir().parent_path() / "x.wav"));
    const Json stats = ask(R"({"cmd":"audio_stats"})");
    EXPECT_EQ(stats["taps"][1]["name"], "cd_in");
    // The failed dumps and the successful ones did not use up or add any frames.
    EXPECT_EQ(stats["taps"][1]["frames"], 300);
    EXPECT_EQ(keys(stats["out"]), (std::vector<std::string>{"active", "mode", "host_rate", "fill_ms", "target_ms",
                                                            "underruns", "overflow_drops", "correction"}));
}

TEST_F(DebugAudioTest, AudioEventsNameTheirKinds) {
    audio_trace_event(7, 0x1234, 2);
    audio_trace_event(11, 0, 0);
    const Json a = ask(R"({"cmd":"audio_events","count":0})");
    EXPECT_EQ(a["count"], 1) << "count 0 clamps to 1";
    // The single event returned is the newest one, and kind 11 has no name, so it is shown as a
    // question mark.
    EXPECT_EQ(a["events"][0]["kind"], "?");
    const Json b = ask(R"({"cmd":"audio_events","count":2})");
    // Asking for two puts the older event first, which is kind 7.
    EXPECT_EQ(b["events"][0]["kind"], "CD_PUSH");
    EXPECT_EQ(b["events"][0]["a"], "0x1234");
    EXPECT_EQ(keys(b["events"][0]), (std::vector<std::string>{"seq", "smp", "frame", "kind", "a", "b"}));
}

TEST_F(DebugAudioTest, MdecStateAndItsEmptyTrace) {
    const Json trace = ask(R"({"cmd":"mdec_trace","id":5})");
    // An empty ring still answers with every field present and echoes the id of the request.
    EXPECT_EQ(trace, Json::parse(R"({"id":5,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],
                                     "emitted":0})"));
    const Json state = ask(R"({"cmd":"mdec_state"})");
    EXPECT_EQ(keys(state).size(), 24u);
    // The first two keys are the common answer fields, so the MDEC's own fields start at index 2.
    EXPECT_EQ(keys(state)[2], "command");
    EXPECT_EQ(keys(state).back(), "trace_total");
    EXPECT_EQ(ask(R"({"cmd":"mdec_trace_clear"})"), Json::parse(R"({"id":0,"ok":true})"));
}

TEST(DebugFmvQuiet, TheFlagFollowsTheRequestWhenAllowed) {
    // Any nonzero request is stored as 1, and the setter returns the resulting flag. The second
    // half also switches it off again, since it is global and would outlive the test.
    EXPECT_EQ(debug_server_set_fmv_quiet(5), 1);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
}

}  // namespace
