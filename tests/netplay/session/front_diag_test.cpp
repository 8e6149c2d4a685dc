// The netplay diagnostics: the session log's rate, its summary with escaped
// texts, its truncation when a new session starts, and the CD trace window.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/netplay/front_fixture.h"

namespace {

std::string read_all(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct EnvValue {
    const char *name;
    EnvValue(const char *n, const char *value) : name(n) {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
        np_diag_forget_switches();
    }
    ~EnvValue() {
        unsetenv(name);
        np_diag_forget_switches();
    }
};

TEST(FrontDiag, TheLogRateIsClampedToOneToThirtyLinesASecond) {
    struct Case {
        const char *hz;
        uint32_t interval_ms;
    } cases[] = {{nullptr, 500}, {"", 500}, {"0", 1000}, {"1", 1000}, {"4", 250}, {"100", 33}, {"30", 33}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.hz ? k.hz : "(unset)");
        EnvValue hz("PSX_NET_DIAG_HZ", k.hz);
        EXPECT_EQ(k.interval_ms, np_diag_interval_ms());
    }
}

TEST(FrontDiag, TheCdTraceWindowTakesAnAscendingRangeOnly) {
    struct Case {
        const char *value;
        uint32_t first, last;
    } cases[] = {{"1", 150, 250}, {"300-400", 300, 400}, {"400-300", 150, 250}, {"7-7", 7, 7}, {"5-9x", 150, 250}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        EnvValue cd("PSX_RB_CD_BISECT", k.value);
        CapturedStderr cap;
        uint32_t first = 0, last = 0;
        np_cd_bisect_window(&first, &last);
        cap.take();
        EXPECT_EQ(k.first, first);
        EXPECT_EQ(k.last, last);
    }
    EnvValue off("PSX_RB_CD_BISECT", "0");
    EXPECT_EQ(0, psx_netplay_cd_bisect_active());
}

// Runs the test in a folder of its own and goes back whatever happens.
struct InFolder {
    std::filesystem::path dir, old;
    InFolder()
        : dir(std::filesystem::temp_directory_path() / ("np_diag_" + std::to_string(getpid()))),
          old(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~InFolder() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

TEST(FrontDiag, ASessionLogStartsWithItsSummaryAndANewSessionTruncatesIt) {
    InFolder folder;
    EnvValue on("PSX_NET_DIAG", "1");
    const auto log = folder.dir / "saves" / "netplay" / "net_diag.jsonl";
    for (int delay : {2, 3}) {
        SCOPED_TRACE(delay);
        FrontMatch m(2, 0, delay);
        CapturedStderr cap;
        ASSERT_TRUE(m.start());
        np_keep(g_np.lobby_id,
                "a\"b\\c\x01"
                "d");
        const bool ran = m.run_until_running() && m.run_to(5);
        const std::string err = cap.take();
        ASSERT_TRUE(ran) << err;
        EXPECT_NE(std::string::npos, err.find("psx_netplay: diag writing saves/netplay/net_diag.jsonl "
                                              "(PSX_NET_DIAG_HZ interval 500ms)\n"))
            << err;
        np_diag_close();
        const std::string text = read_all(log);
        EXPECT_EQ(0u, text.find("{\"type\":\"summary\",\"t_ms\":")) << text;
        EXPECT_EQ(text.find("\"type\":\"summary\""), text.rfind("\"type\":\"summary\"")) << "one summary";
        EXPECT_NE(std::string::npos, text.find("\"input_delay\":" + std::to_string(delay) + ",")) << text;
        EXPECT_NE(std::string::npos, text.find("\"lobby_id\":\"a\\\"b\\\\cd\"")) << text;
        EXPECT_NE(std::string::npos, text.find("\"transport\":\"lan\",\"bind\":\"127.0.0.1:0\"")) << text;
    }
    EXPECT_EQ(std::string::npos, read_all(log).find("\"input_delay\":2,")) << "truncated by the second session";
}

// The pad switches take the exact text "1" only; the pad-edge line names the
// pressed and released bits and a Start press.
TEST(FrontDiag, PadTracesTakeExactlyOneAndNameTheEdges) {
    struct Case {
        const char *log, *trace;
        int log_on, trace_on;
    } cases[] = {{"1", nullptr, 1, 0}, {"1 ", nullptr, 0, 0}, {nullptr, "1 ", 0, 0},
                 {nullptr, "1", 1, 1}, {"0", "0", 0, 0},      {"yes", nullptr, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.log ? k.log : "-") + "/" + (k.trace ? k.trace : "-"));
        if (k.log)
            setenv("PSX_RB_PAD_LOG", k.log, 1);
        else
            unsetenv("PSX_RB_PAD_LOG");
        if (k.trace)
            setenv("PSX_RB_PAD_TRACE", k.trace, 1);
        else
            unsetenv("PSX_RB_PAD_TRACE");
        np_pad_trace_forget();
        CapturedStderr cap;
        EXPECT_EQ(k.log_on, np_pad_log_on());
        EXPECT_EQ(k.trace_on, np_pad_trace_on());
        cap.take();
    }
    setenv("PSX_RB_PAD_LOG", "1", 1);
    unsetenv("PSX_RB_PAD_TRACE");
    np_pad_trace_forget();
    CapturedStderr cap;
    np_pad_edge(kNpEdgeLocal, 0, 0xFFFF);
    np_pad_edge(kNpEdgeLocal, 0, 0xFFF7);
    np_pad_edge(kNpEdgeLocal, 0, 0xFFF7);
    np_pad_edge(kNpEdgeLocal, 0, 0xFFBF);
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb pad-edge local slot=0 sim=0 buttons=ffff\u2192fff7 "
                                          "press=0008 release=0000 START\u2193\n"))
        << err;
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb pad-edge local slot=0 sim=0 buttons=fff7\u2192ffbf "
                                          "press=0040 release=0008 START\u2191\n"))
        << err;
    EXPECT_EQ(2u, size_t(std::count(err.begin(), err.end(), '\n')) - 1) << "one line per change, after the switch's";
    unsetenv("PSX_RB_PAD_LOG");
    np_pad_trace_forget();
}

// The verdicts on Start presses: applied twice on one tick, pressed again at
// once after a release, produced for the tip with nothing staged.
TEST(FrontDiag, PadTraceVerdictsNameStartDoubles) {
    setenv("PSX_RB_PAD_TRACE", "1", 1);
    np_pad_trace_forget();
    CapturedStderr cap;
    np_pad_trace_sio(0, 0xFFFF);
    np_pad_trace_sio(0, 0xFFF7);
    np_pad_trace_sio(0, 0xFFF7);  // the same tick again
    np_pad_trace_sio(0, 0xFFFF);
    np_pad_trace_sio(0, 0xFFF7);  // pressed again without a tick between
    np_pad_trace_tip(40, 44, 0xFFFF);
    np_pad_trace_tip(41, 45, 0xFFF7);
    const std::string err = cap.take();
    for (const char *line :
         {"psxtovrel: rb pad-trace VERDICT dup_sio slot=0 sim=0 apply_n=2 (same sim Start\u2193 re-applied \u2014 "
          "\u00a763 class) tip_hold=0 resim=0 episode=0 D=",
          "psxtovrel: rb pad-trace VERDICT pulse src=sio sim=0 gap_after_up=0 (bounce/debounce hole \u22642) ",
          "psxtovrel: rb pad-trace tip-produce sim=41 wire=45 buttons=ffff\u2192fff7 START\u2193 path=replay/finish ",
          "psxtovrel: rb pad-trace VERDICT tip_without_stage sim=41 (produce Start\u2193 with no staged Start \u2014 "
          "\u00a758-class bypass) "})
        EXPECT_NE(std::string::npos, err.find(line)) << line << "\n" << err;
    EXPECT_EQ(std::string::npos, err.find("multipress"));
    unsetenv("PSX_RB_PAD_TRACE");
    np_pad_trace_forget();
}

// The Start bisect and consumer lines: exactly "1" turns each on, a source
// not known prints "na", and the consumer writes a line per seat only when
// the tick or the Start state changes, naming the edge.
TEST(FrontDiag, StartBisectAndConsumerLines) {
    {
        EnvValue a("PSX_START_BISECT", "1 ");
        EnvValue b("PSX_START_CONSUMER", "0");
        psx_start_diag_forget();
        EXPECT_FALSE(psx_start_bisect_enabled());
        EXPECT_FALSE(psx_start_consumer_enabled());
    }
    EnvValue a("PSX_START_BISECT", "1");
    EnvValue b("PSX_START_CONSUMER", "1");
    psx_start_diag_forget();
    CapturedStderr cap;
    EXPECT_TRUE(psx_start_bisect_enabled());
    psx_start_bisect_log("cap", 7, 1, 0, -1, -1, 1, 0, 0);
    psx_start_consumer_note(1, 10, 0xFFFF);
    psx_start_consumer_note(1, 10, 0xFFFF);
    psx_start_consumer_note(1, 11, 0xFFF7);
    psx_start_consumer_note(1, 12, 0xFFFF);
    psx_start_consumer_note(4, 12, 0xFFFF);  // no such seat
    EXPECT_EQ(1u, psx_start_consumer_offline_frame());
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: start-bisect ON (PSX_START_BISECT=1 \u2014 "));
    EXPECT_NE(std::string::npos, err.find("psxtovrel: start-consumer ON (PSX_START_CONSUMER=1 \u2014 "));
    EXPECT_NE(std::string::npos, err.find("psxtovrel: start-bisect n=1 mode=offline path=cap wall_ms=")) << err;
    EXPECT_NE(std::string::npos, err.find(" sim=7 sdl=1 cap=0 deb=na sio=na latch=1 tip_hold=0 resim=0\n")) << err;
    for (const char *line : {"n=1 mode=offline sim=10 slot=1 start=0 edge=- buttons=ffff ",
                             "n=2 mode=offline sim=11 slot=1 start=1 edge=\u2193 buttons=fff7 ",
                             "n=3 mode=offline sim=12 slot=1 start=0 edge=\u2191 buttons=ffff "})
        EXPECT_NE(std::string::npos, err.find(std::string("psxtovrel: start-consumer ") + line)) << line << err;
    EXPECT_EQ(std::string::npos, err.find("start-consumer n=4")) << err;
    psx_start_diag_forget();
}

}  // namespace
