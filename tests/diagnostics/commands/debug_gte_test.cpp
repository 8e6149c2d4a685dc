// The GTE commands: register files of the registered CPU, and the dumps of
// rings the engine does not keep, in their empty forms.
#include <gtest/gtest.h>

#include "diagnostics/server/debug_cpu.h"
#include "runtime/cpu_state.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

TEST(DebugGteCommands, RegistersAndEmptyDumps) {
    // Another test may have left a CPU registered, and the refusal can be seen only without one.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(ask(R"({"cmd":"gte_state"})")["error"], "no cpu");
    CPUState cpu{};
    // The last control register with only its top bit set shows that the full range is reported
    // and that values print as unsigned, eight digits wide.
    cpu.gte_ctrl[31] = 0x80000000u;
    cpu.gte_data[7] = 0x1234;
    debug_server_set_cpu(&cpu);
    const Json state = ask(R"({"cmd":"gte_state"})");
    EXPECT_EQ(psx_test::keys(state), (std::vector<std::string>{"id", "ok", "gte_exec", "gte_ctrl", "gte_data"}));
    EXPECT_EQ(state["gte_ctrl"][31], "0x80000000");
    EXPECT_EQ(state["gte_data"][7], "0x00001234");
    // The registered pointer must not outlive the local CPU state.
    debug_server_set_cpu(nullptr);
    // With no entries to give, the answers still show how arguments are treated: an offset of -4
    // is reported as 0, while 12 comes back unchanged although it lies past the end.
    struct Case {
        const char *request, *answer;
    } cases[] = {
        {R"({"cmd":"gte_ring_dump","count":9999})", R"({"id":0,"ok":true,"total":0,"emitted":0,"entries":[]})"},
        {R"({"cmd":"gte_intpl_dump","offset":-4})",
         R"({"id":0,"ok":true,"total":0,"emitted":0,"offset":0,"entries":[]})"},
        {R"({"cmd":"gte_intpl_dump","offset":12})",
         R"({"id":0,"ok":true,"total":0,"emitted":0,"offset":12,"entries":[]})"},
        {R"({"cmd":"gte_frame_stats","frames":0})", R"({"id":0,"ok":true,"emitted":0,"frames":[]})"},
        {R"({"cmd":"gte_latch_dump"})", R"({"id":0,"ok":true,"latch_total":0,"emitted":0,"entries":[]})"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.request), Json::parse(c.answer)) << c.request;
}

}  // namespace
