// The debug server's overlay rows over a loaded shard: status and candidates
// list its entries, native off and the block list send a call to the
// interpreter (the counters move), the switches answer as set, the probe names
// the chosen candidate, autocompile_run asks the active provider, and every
// answer is one JSON document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/server/debug_commands.h"
#include "overlay/capture/code_provider.h"
#include "overlay/diag/overlay_debug_commands.h"
#include "overlay/diag/overlay_probe.h"
#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_shadow.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/psx_dispatch_entry.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using namespace psx_test;

// Each function has one range of 0x10 bytes, the four words that SetUp puts into RAM at the same
// address.
const Fn kAdd{0x80012380, {{0x80012380, 0x10}}};
const Fn kSelfWrite{0x80012400, {{0x80012400, 0x10}}};
const Fn kChecks{0x80012440, {{0x80012440, 0x10}}};

// Loads one shard with three entries before each test. The tests then send JSON requests with
// ask() and compare the answers with the loader's own counters and with what dispatch() does.
class OverlayDebugCommands : public OverlayCacheTest {
protected:
    void SetUp() override {
        OverlayCacheTest::SetUp();
        overlay_debug_commands_register();
        psx_machine_power_on(&ctx);
        // Puts the next service far ahead, so that it does not fall into the few calls a test
        // makes.
        psx_next_service_cycle = 1u << 30;
        // Candidates are matched by CRC against RAM, so the words are in place before the manifest
        // is made and the shard is loaded.
        put_words(0x12380, {0x00851021, 0x03E00008, 0x00000000, 0x00000000});
        put_words(0x12400, {0x24020001, 0x24030002, 0x00000000, 0x00000000});
        put_words(0x12440, {0x24020003, 0x24030004, 0x00000000, 0x00000000});
        init_loader();
        const std::string path =
            publish("gcc", "00012000_0a0b0c0d.so", "extra", manifest_for({kAdd, kSelfWrite, kChecks}));
        // The result is the number of registered entries. A failure here keeps the test body from
        // running on an empty loader.
        ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 3) << overlay_loader_last_msg();
    }
    // The debug commands change process-wide switches, so each one is put back before the base
    // class cleans up.
    void TearDown() override {
        overlay_irq_policy_reset();
        overlay_probe_reset();
        overlay_loader_set_diff_mode(0);
        g_psx_cps_mode = 0;
        g_event_step_conservative = 0;
        g_call_unit_depth = 0;
        code_provider_install(nullptr);
        OverlayCacheTest::TearDown();
    }
    // True means a native function ran, false that the call is left to the interpreter. The
    // arguments 40 and 2 are set anew each time, so the add function gives 42 in r[2].
    bool dispatch(uint32_t address) {
        ctx.r[31] = 0x80010000;
        ctx.r[4] = 40;
        ctx.r[5] = 2;
        return overlay_loader_dispatch(&ctx, address);
    }
    CPUState ctx{};
};

TEST_F(OverlayDebugCommands, StatusAndCandidatesListTheShardsEntries) {
    const Json s = ask(R"({"cmd":"overlay_loader_status","id":4})");
    // The request's id is echoed as the first key of the answer.
    EXPECT_EQ(keys(s)[0], "id");
    EXPECT_EQ(s["active"], 1);
    // Three entries come from a single load, as all of them are in one shard.
    EXPECT_EQ(s["registered"], 3);
    EXPECT_EQ(s["loads"], 1);
    EXPECT_EQ(s["cache_dir"], root());
    EXPECT_TRUE(s.contains("irq_skip_nested") && s.contains("image_warm_pending"));

    std::vector<std::string> entries;
    const Json all = ask(R"({"cmd":"overlay_candidates"})");
    for (const Json &c : all["candidates"]) entries.push_back(c["addr"]);
    // The listing order is no part of what is checked, so the addresses are sorted first.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"0x80012380", "0x80012400", "0x80012440"}));
    const Json at = ask(R"({"cmd":"overlay_candidates","pc":"0x80012400"})")["candidates"];
    ASSERT_EQ(1u, at.size());
    EXPECT_EQ(at[0]["addr"], "0x80012400");
    EXPECT_EQ(at[0]["match"], 1);
    // With "lazy" the candidates value is an object that holds an "entries" array, not an array
    // itself.
    EXPECT_TRUE(ask(R"({"cmd":"overlay_candidates","pc":"0x80012400","lazy":1})")["candidates"]["entries"].is_array());
}

TEST_F(OverlayDebugCommands, NativeOffAndTheBlockListSendCallsToTheInterpreter) {
    ASSERT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(ctx.r[2], 42u);
    EXPECT_EQ(g_ovd.stats.native, 1u);

    EXPECT_EQ(ask(R"({"cmd":"overlay_native_off"})")["native_exec"], 0);
    // The refused call raises the interpreted counter and leaves the native one at 1, which is why
    // the next native call makes it 2.
    EXPECT_FALSE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.interpreted, 1u);
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_on"})")["native_exec"], 1);
    EXPECT_TRUE(dispatch(0x80012380));
    EXPECT_EQ(g_ovd.stats.native, 2u);

    const Json b = ask(R"({"cmd":"overlay_native_block","addr":"0x80012380"})");
    EXPECT_EQ(b["count"], 1);
    // The list keeps the address without its segment bits: 0x80012380 is blocked as 0x00012380.
    EXPECT_EQ(b["blocked"], Json::parse(R"(["0x00012380"])"));
    EXPECT_FALSE(dispatch(0x80012380));
    // Without an address the command only reports. The single blocked call above is the one hit.
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_block"})")["hits"], 1);
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_block","clear":1})")["count"], 0);
    EXPECT_TRUE(dispatch(0x80012380));

    const Json ring = ask(R"({"cmd":"overlay_native_ring"})")["ring"];
    // The ring holds just calls that ran natively. Five dispatches were made, one refused with
    // native off and one by the block list, which leaves three.
    EXPECT_EQ(ring["calls_total"], 3);
    ASSERT_FALSE(ring["recent"].empty());
    EXPECT_EQ(ring["recent"][0]["addr"], "0x80012380");
}

TEST_F(OverlayDebugCommands, SwitchesAnswerAsSet) {
    struct Case {
        const char *request, *key;
        // A JSON value lets one table hold numbers, strings and booleans.
        Json expected;
    } cases[] = {
        {R"({"cmd":"overlay_irq_ratelimit","n":0})", "ratelimit", 1},  // 0 or less sets 1
        {R"({"cmd":"overlay_irq_ratelimit","n":5})", "ratelimit", 5},
        {R"({"cmd":"overlay_irq_suppress_on"})", "irq_suppress", 1},
        {R"({"cmd":"overlay_irq_suppress_off"})", "was_suppressed", 0},
        {R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})", "event_granularity", "conservative"},
        {R"({"cmd":"overlay_native_event_granularity","mode":"normal"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_native_event_granularity","mode":"fast"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_native_event_granularity"})", "error", "missing mode (conservative|normal)"},
        {R"({"cmd":"overlay_diff_on"})", "diff_mode", 1},
        {R"({"cmd":"overlay_diff_off"})", "diff_mode", 0},
        {R"({"cmd":"overlay_rescan"})", "ok", true},
        {R"({"cmd":"overlay_capture_dump"})", "capture_entries", 0},
    };
    // The rows run in order on shared state, so each switch is turned off again by a later row.
    for (const Case &c : cases) EXPECT_EQ(ask(c.request)[c.key], c.expected) << c.request;
    int on = 0;
    uint32_t rate = 9;
    // Asks the loader itself, so that the switch is known to have changed and not just the answer.
    overlay_loader_get_irq_suppress(&on, &rate, nullptr);
    EXPECT_EQ(0, on);
    EXPECT_EQ(0u, g_event_step_conservative);
    ask(R"({"cmd":"overlay_diff_on"})");
    EXPECT_EQ(ask(R"({"cmd":"overlay_shadow_dump"})")["shadow"]["diff_mode"], 1);
    EXPECT_EQ(1, overlay_shadow_diff_mode());
    EXPECT_TRUE(ask(R"({"cmd":"overlay_shadow_detail"})")["detail"].contains("regs"));
}

TEST_F(OverlayDebugCommands, CpsProbeNotesAnInteriorAddress) {
    // Address 0x80012384 is no entry but lies inside the add function's range, 0x80012380 to
    // 0x8001238F.
    g_psx_cps_mode = 1;
    // With native execution off the probe still notes which candidate would be chosen, and the
    // outcome names that switch as the reason for not running it.
    ask(R"({"cmd":"overlay_native_off"})");
    ask(R"({"cmd":"overlay_cps_probe","addr":"0x80012384"})");
    dispatch(0x80012384);
    dispatch(0x80012388);  // another address: not counted
    // The same command without an address reads the probe without arming it again.
    const Json p = ask(R"({"cmd":"overlay_cps_probe"})");
    EXPECT_EQ(p["probe_pc"], "0x00012384");
    EXPECT_EQ(p["count"], 1);
    EXPECT_EQ(p["chosen_addr"], "0x80012380");
    EXPECT_EQ(p["chosen_nranges"], 1);
    // Just one of the three loaded functions has a range that contains the probed address.
    EXPECT_EQ(p["cands_in_range"], 1);
    EXPECT_EQ(p["crc_matched"], 1);
    EXPECT_EQ(p["outcome"], PROBE_NATIVE_OFF);
}

int s_debug_requests = 0;
// Returns the running count, so the first request answers 1, which the command passes on as
// "started".
int fake_request() { return ++s_debug_requests; }

TEST_F(OverlayDebugCommands, AutocompileRunAsksTheActiveProvider) {
    // Static, because a pointer is installed and TearDown replaces it only after the test body's
    // locals are gone.
    static const CodeProvider with{"fake", nullptr, fake_request, nullptr, nullptr};
    static const CodeProvider without{"none", nullptr, nullptr, nullptr, nullptr};
    code_provider_install(&with);
    Json a = ask(R"({"cmd":"autocompile_run"})");
    EXPECT_EQ(a["started"], 1);
    EXPECT_EQ(a["backend"], "fake");
    code_provider_install(&without);
    a = ask(R"({"cmd":"autocompile_run"})");
    EXPECT_EQ(a["started"], 0);
    // A provider without a request function is answered with 0, and the count shows that the
    // earlier provider was not asked again.
    EXPECT_EQ(1, s_debug_requests);
    const Json s = ask(R"({"cmd":"autocompile_status"})");
    EXPECT_TRUE(s["compile"].contains("state"));
    EXPECT_TRUE(s["autocapture"].contains("gate"));
}

}  // namespace
