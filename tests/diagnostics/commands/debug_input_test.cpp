// The pad input commands and the route they script, stepped through the
// input-override getter one frame per call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sio/sio.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// The override and the route live in state shared by the process, so the hooks are reset on both
// sides of a test. Otherwise a held button would leak into the next one.
class DebugInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        debug_hooks_reset();
    }
    void TearDown() override { debug_hooks_reset(); }
    // The words the getter reports on `n` calls (-1 as 0xFFFFFFFF).
    static std::vector<uint32_t> frames(int n) {
        std::vector<uint32_t> out;
        // The getter is not a plain read: a call uses up one frame of a timed press or of the
        // route. The number of calls is therefore part of what the tests check.
        for (int i = 0; i < n; i++) out.push_back(debug_server_get_input_override());
        return out;
    }
};

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST_F(DebugInputTest, OverridesAndSticks) {
    EXPECT_EQ(ask(R"({"cmd":"press","buttons":"0x40"})"), Json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(frames(3), (std::vector<uint32_t>{0x40, 0x40, kNone})) << "two frames by default";
    // Buttons may be a JSON number as well as a hexadecimal string. Four calls are enough to tell
    // a hold from the default of two frames.
    ask(R"({"cmd":"press","buttons":16,"frames":0})");
    EXPECT_EQ(frames(4), (std::vector<uint32_t>(4, 16))) << "frames 0 holds";
    ask(R"({"cmd":"clear_input"})");
    EXPECT_EQ(frames(1), (std::vector<uint32_t>{kNone}));
    // The string needs no 0x prefix. The stick value 300 is limited to 255, and the three axes not
    // named rest at the centre value 128.
    ask(R"({"cmd":"set_input","buttons":"FFEF","lx":300})");
    EXPECT_EQ(frames(2), (std::vector<uint32_t>{0xFFEF, 0xFFEF})) << "hexadecimal, held";
    const Json status = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(status["override_axes"], Json::parse("[255,128,128,128]"));
    EXPECT_EQ(status["override_axes_valid"], true);
    EXPECT_EQ(status["override"], 0xFFEF);
    EXPECT_EQ(psx_test::keys(status["slot0"]), (std::vector<std::string>{"buttons", "connected", "analog", "sticks"}));
    // The raw text is checked here because parsing drops the newline that ends an answer.
    EXPECT_EQ(debug_server_run_request(R"({"cmd":"pad_status"})").back(), '\n');
    uint8_t axes[4];
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 255);
    // A value of -1 counts as missing, and 65536 is the first value too large for 16 bits. The
    // order of rows matters: the start in the last row finds an empty route only because the
    // refused appends before it added nothing.
    struct Refusal {
        const char *request, *error;
    } refusals[] = {
        {R"({"cmd":"set_input"})", "missing buttons"},
        {R"({"cmd":"press","buttons":-1})", "missing buttons"},
        {R"({"cmd":"press"})", "missing buttons"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":1})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_start"})", "input route is empty"},
    };
    for (const Refusal &r : refusals) EXPECT_EQ(ask(r.request)["error"], r.error) << r.request;
}

TEST_F(DebugInputTest, TheRouteStepsOneFramePerCall) {
    // This held override is here to be removed: once the route has run out, the getter must report
    // no input and not 7.
    ask(R"({"cmd":"set_input","buttons":"7"})");
    // The answer counts entries, not frames, so two entries of two frames each give 2 steps and
    // four frames of input.
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":2,"buttons":1})")["steps"], 1);
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":2,"buttons":2})")["steps"], 2);
    const Json start = ask(R"({"cmd":"input_route_start","id":3})");
    EXPECT_EQ(start["steps"], 2);
    EXPECT_TRUE(start.contains("start_frame"));
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":3})")["error"], "input route is active");
    EXPECT_EQ(frames(5), (std::vector<uint32_t>{1, 1, 2, 2, kNone})) << "the start cleared the single override";
    // A finished route stops by itself, with the index one past the last entry.
    EXPECT_EQ(ask(R"({"cmd":"input_route_status"})"),
              Json::parse(R"({"id":0,"ok":true,"active":false,"steps":2,"index":2,"remaining":0})"));
    ask(R"({"cmd":"input_route_start"})");  // finished: starts again from entry 0
    // Three calls use up the first entry and one frame of the second, so the stop below finds
    // index 1 with a frame still to go.
    EXPECT_EQ(frames(3), (std::vector<uint32_t>{1, 1, 2}));
    ask(R"({"cmd":"input_route_stop"})");
    EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["index"], 1) << "stop keeps the index";
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":3})")["steps"], 3) << "stopped: appends again";
    // Stopping does not pause the route: the index kept at 1 is dropped and play begins at entry 0
    // again.
    ask(R"({"cmd":"input_route_start"})");
    EXPECT_EQ(frames(1), (std::vector<uint32_t>{1})) << "a restart begins at the first entry";
    ask(R"({"cmd":"clear_input"})");
    const Json cleared = ask(R"({"cmd":"input_route_status"})");
    EXPECT_EQ(cleared["active"], false);
    EXPECT_EQ(cleared["steps"], 3) << "clear_input keeps the entries";
    ask(R"({"cmd":"input_route_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["steps"], 0);
    // The route was emptied just above, so exactly kInputRouteCap appends fit and the next one
    // must be refused.
    for (int i = 0; i < kInputRouteCap; i++) ask(R"({"cmd":"input_route_append","frames":1,"buttons":0})");
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":0})")["error"], "input route is full");
}

}  // namespace
