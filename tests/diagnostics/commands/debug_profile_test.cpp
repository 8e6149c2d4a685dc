// The phase sampler's commands over fed samples, freeze_check's histogram,
// idle_skip, the lockstep windows and bios_info.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/commands/debug_fn_trace.h"
#include "diagnostics/commands/debug_phase_sampler.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/machine/lockstep.h"
#include "runtime/psx_bios_image.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// Times are in milliseconds. A fixed time makes the seconds that a window covers the same on every
// run.
uint64_t fixed_clock() { return 100500; }  // second 100, half-way

// Samples are fed with explicit times and read back through the commands, so both the clock and
// the sample store are set up afresh around each test.
class DebugProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        phase_sampler_set_clock(fixed_clock);
        phase_sampler_reset();
    }
    // Removes the fixed clock and the fed samples, so that neither reaches the tests that follow.
    void TearDown() override {
        phase_sampler_set_clock(nullptr);
        phase_sampler_reset();
    }
};

TEST_F(DebugProfileTest, PhaseProfileWindows) {
    // With no samples the shares would be divisions by zero, so they must print as 0.0000. The raw
    // text is searched because parsing would lose the four decimals.
    const std::string quiet = debug_server_run_request(R"({"cmd":"phase_profile"})");
    for (const char *key : {"\"samples\":0,", "\"interp_share\":0.0000,", "\"other_share\":0.0000,"})
        EXPECT_NE(quiet.find(key), std::string::npos) << key << " in " << quiet;
    // The window is held between 1 and 62 seconds.
    EXPECT_EQ(ask(R"({"cmd":"phase_profile","window":100})")["window_s"], 62);
    EXPECT_EQ(ask(R"({"cmd":"phase_profile","window":0})")["window_s"], 1);

    // All seven samples fall in second 98: three of phase 1 (interpreter), two of phase 3
    // (static), one of phase 4 (GPU) and one of phase 0 (other). Only the phase 0 sample carries
    // the exception flag.
    for (int phase : {1, 1, 1, 3, 3, 4, 0}) phase_sampler_sample(98000 + 10 * phase, phase, 0, 0x80010000, phase == 0);
    phase_sampler_sample(100100, 1, 0, 0, 0);  // the current second is left out
    phase_sampler_sample(30000, 1, 0, 0, 0);   // older than the window
    // At second 100 a window of 5 covers seconds 95 to 99, which takes in the seven samples and
    // leaves out the two fed last.
    Json a = ask(R"({"cmd":"phase_profile","window":5})");
    EXPECT_EQ(a["samples"], 7);
    EXPECT_EQ(a["interp_samples"], 3);
    EXPECT_EQ(a["static_samples"], 2);
    EXPECT_EQ(a["gpu_samples"], 1);
    EXPECT_EQ(a["other_samples"], 1);
    EXPECT_EQ(a["exc_samples"], 1);
    // Each share is rounded to four decimals, so the sum can be slightly off: 0.4286 + 0.2857 +
    // 0.1429 + 0.1429 is 1.0001.
    const double sum = a["interp_share"].get<double>() + a["native_share"].get<double>() +
                       a["static_share"].get<double>() + a["gpu_share"].get<double>() + a["other_share"].get<double>();
    EXPECT_NEAR(sum, 1.0, 1e-3);
    EXPECT_EQ(ask(R"({"cmd":"phase_profile","window":1})")["samples"], 0) << "second 99 holds nothing";
}

TEST_F(DebugProfileTest, PhaseHotTables) {
    // Static samples give their function in the fourth argument; the native sample after them
    // gives its address in the third.
    for (uint32_t fn : {0x80010000u, 0x80020000u, 0x80020000u, 0x80030000u, 0x80020000u, 0x80030000u})
        phase_sampler_sample(98000, 3, 0, fn, 0);
    phase_sampler_sample(98000, 2, 0x80100000, 0, 0);
    // "static", "stats" and "s" all choose the static table, while "other" or no name at all gives
    // the native one. A "top" of 0 is raised to 1.
    struct Case {
        const char *request;
        const char *set;
        std::size_t listed;
    } cases[] = {
        {R"({"cmd":"phase_hot","set":"static"})", "static", 3},
        {R"({"cmd":"phase_hot","set":"stats"})", "static", 3},
        {R"({"cmd":"phase_hot","set":"other"})", "native", 1},
        {R"({"cmd":"phase_hot"})", "native", 1},
        {R"({"cmd":"phase_hot","set":"s","top":0})", "static", 1},
        {R"({"cmd":"phase_hot","set":"s","top":2})", "static", 2},
    };
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_EQ(a["set"], c.set) << c.request;
        EXPECT_EQ(a["top"].size(), c.listed) << c.request;
    }
    const Json a = ask(R"({"cmd":"phase_hot","set":"static"})");
    // The total covers only the chosen phase, so the native sample is not in it and the leading
    // function has 3 of 6, a share of 0.5. The rest follow by falling count, 2 and then 1.
    EXPECT_EQ(a["phase_samples_total"], 6);
    EXPECT_EQ(a["top"][0], Json::parse(R"({"addr":"0x80020000","samples":3,"share":0.5})"));
    EXPECT_EQ(a["top"][1]["addr"], "0x80030000");
    EXPECT_EQ(a["top"][2]["addr"], "0x80010000");
}

TEST(DebugFreezeCheck, RecentFunctionHistogram) {
    debug_fn_trace_init();
    Json a = ask(R"({"cmd":"freeze_check"})");
    EXPECT_EQ(a["recent_total"], 0);
    EXPECT_TRUE(a["hist"].empty());
    EXPECT_EQ(a["step_count"], 0);
    EXPECT_EQ(a["run_to"], 0);
    EXPECT_EQ(a["paused"], 0);
    EXPECT_EQ(a["window"], 256);

    // Fills the ring by hand with 20 different functions, 0x80010004 to 0x80010050. The sequence
    // number has to be set as well, because it tells the command how many entries are held.
    for (uint32_t i = 0; i < 20; i++) s_fn_entry[i].func = 0x80010000 + 4 * (i + 1);
    s_fn_entry_seq = 20;
    a = ask(R"({"cmd":"freeze_check","window":0})");
    EXPECT_EQ(a["window"], 1);
    EXPECT_EQ(a["recent_total"], 1);
    a = ask(R"({"cmd":"freeze_check"})");
    EXPECT_EQ(a["recent_total"], 20);
    EXPECT_EQ(a["recent_func_min"], "0x80010004");
    EXPECT_EQ(a["recent_func_max"], "0x80010050");
    // The histogram has 16 slots for 20 functions. With all counts equal, the 17th to 20th take
    // the first slot in turn, each starting again at a count of 1.
    ASSERT_EQ(a["hist"].size(), 16u);
    EXPECT_EQ(a["hist"][0], Json::parse(R"({"func":"0x80010050","count":1})")) << "the last function, first slot";
    for (int i = 1; i < 16; i++) {  // the 2nd to 16th functions stay in their slots
        char func[16];
        std::snprintf(func, sizeof func, "0x%08X", 0x80010000 + 4 * (i + 1));
        EXPECT_EQ(a["hist"][i], Json({{"func", func}, {"count", 1}})) << i;
    }
    debug_fn_trace_init();
}

TEST(DebugControls, IdleSkipAndLockstepWindows) {
    const int saved = g_idle_skip_enabled;
    // -1 marks a setting that has not been read yet. The value 5 is neither 0 nor 1, so the
    // request is ignored and the mark survives.
    g_idle_skip_enabled = -1;
    EXPECT_EQ(ask(R"({"cmd":"idle_skip","enable":5})")["enabled"], -1) << "not read yet, not changed";
    EXPECT_EQ(ask(R"({"cmd":"idle_skip","enable":1})")["enabled"], 1);
    EXPECT_EQ(ask(R"({"cmd":"idle_skip"})")["enabled"], 1);
    g_idle_skip_enabled = saved;

    precise_slice_reset();
    // Kept as the reference for the next request, in which a lone bound has to leave everything as
    // it was.
    const Json before = ask(R"({"cmd":"lockstep"})")["lockstep"];
    EXPECT_EQ(ask(R"({"cmd":"lockstep","lo":5})")["lockstep"], before) << "only lo changes nothing";
    const Json set = ask(R"({"cmd":"lockstep","lo":5,"hi":9})")["lockstep"];
    EXPECT_EQ(set["window"], Json::parse("[5,9]"));
    // The function lockstep takes its window in the same way but reports it under a name of its
    // own.
    EXPECT_EQ(ask(R"({"cmd":"lockstep_func","lo":2,"hi":3,"record_only":1})")["lockstep_func"]["window"],
              Json::parse("[2,3]"));
    precise_slice_reset();
}

TEST(DebugBiosInfo, NamesTheImageAndComparesWordSums) {
    // The image description is a global, so it is copied here and put back at the end.
    const PsxBiosImage saved = psx_bios_image;
    // The quote inside the sha256 text checks escaping: left as it is, it would end the string
    // early and the answer would not parse.
    psx_bios_image = PsxBiosImage{0x500, 0x4BA0, 0x7F000, 0xBFC06FF0, 0x80001234, 0x80000, 0, "ab\"cd", "TESTBIOS", 1};
    // The leading zero shows that the CRC is padded to eight digits, unlike the addresses, which
    // print as 0x500.
    psx_bios_image.crc32 = 0x0123ABCD;
    // Taking the sum from the loaded image makes the two sums equal; adding 1 further down is
    // enough to turn "match" to 0.
    psx_bios_image.word_sum = memory_get_bios_checksum();
    Json a = ask(R"({"cmd":"bios_info"})");
    EXPECT_EQ(psx_test::keys(a),
              (std::vector<std::string>{"id", "ok", "image_id", "sha256", "crc32", "size", "bundled", "kbless_ram_lo",
                                        "kbless_ram_hi", "kbless_rom_off", "shell_entry_phys", "deliver_event_ret",
                                        "image_wordsum", "loaded_wordsum", "match"}));
    EXPECT_EQ(a["image_id"], "TESTBIOS");
    EXPECT_EQ(a["sha256"], "ab\"cd");
    EXPECT_EQ(a["crc32"], "0123ABCD");
    EXPECT_EQ(a["kbless_ram_lo"], "0x500");
    EXPECT_EQ(a["deliver_event_ret"], "0x80001234");
    EXPECT_EQ(a["match"], 1);
    psx_bios_image.word_sum += 1;
    EXPECT_EQ(ask(R"({"cmd":"bios_info"})")["match"], 0);
    psx_bios_image = saved;
}

}  // namespace
