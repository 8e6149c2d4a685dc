// The event ring and the device trace with their commands: wrap-around,
// names, the tail and dump windows, arming.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/traces/device_trace.h"
#include "diagnostics/traces/event_ring.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ask_text;

// Fills the event ring and the device trace through their recording functions, then reads them
// back through the debug commands and compares the answer text. Both recorders keep process-wide
// state, so the fixture empties them around each test and moves into a temporary directory for the
// dump file. Sequence numbers go on counting past the ring size, which is how the tests tell
// overwritten entries from held ones. count_of counts entries in an answer by a piece of text that
// each of them contains.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class EventDeviceRings : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir());
        event_ring_clear();
        device_trace_reset();
        // Clearing the trace leaves its switch as it was, so it is turned off separately. Each
        // test starts from a disarmed trace.
        device_trace_arm(0);
    }
    // Returns to the old directory before the base class tears down the temporary one, and empties
    // both recorders for tests elsewhere in the process.
    void TearDown() override {
        std::filesystem::current_path(old_);
        event_ring_clear();
        device_trace_reset();
        TempDirTest::TearDown();
    }
    std::filesystem::path old_;
};

TEST_F(EventDeviceRings, EventRingWrapsAndDumpsItsHeldEntries) {
    // One event more than the ring holds: the last takes the slot of event 0, while event 1 is
    // still there with its own number as aux.
    for (uint32_t i = 0; i < kEventRingSize + 1; i++) event_ring_record_aux(9, 17, i);
    EXPECT_EQ(nullptr, event_ring_entry(0)) << "event 0 was overwritten";
    ASSERT_NE(nullptr, event_ring_entry(1));
    EXPECT_EQ(1u, event_ring_entry(1)->aux);
    // This record gets number 65,537 and overwrites event 1, which is why the dump below starts
    // with sequence 2.
    EXPECT_EQ(1, event_ring_record(3, 2)) << "translated code: mode 1";
    const std::string answer = ask_text(R"({"cmd":"event_ring_dump","id":2})");
    EXPECT_EQ("{\"id\":2,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":65536}\n\n", answer);
    std::ifstream f(dir() / "event_ring.json");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(0u, text.str().find("[{\"seq\":2,")) << "the oldest held entry first";
    EXPECT_NE(text.str().find("\"kind\":\"ISTAT_RAISE\",\"mode\":\"STATIC\""), std::string::npos);
    // A path outside the working directory is answered as a failed open, and the check after it
    // shows that no file was made in the parent directory.
    EXPECT_NE(ask_text(R"({"cmd":"event_ring_dump","path":"../x.json"})").find("event_ring file open failed"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir().parent_path() / "x.json"));
}

TEST_F(EventDeviceRings, EventRingTailCountsAndNames) {
    // Goes one past the last named kind, so both ends of the name table are covered: 11 has no
    // name and falls back to the text of kind 0.
    for (int kind = 0; kind <= 11; kind++) event_ring_record_aux(kind, 1, 0xAB);
    // The requested count is held between 1 and 4,000: 0 gives one entry here, and 5,000 below
    // gives 4,000.
    EXPECT_EQ(1u, count_of(ask_text(R"({"cmd":"event_ring_tail","n":0})"), "\"seq\":")) << "n 0 lists one";
    const std::string all = ask_text(R"({"cmd":"event_ring_tail","n":12})");
    // Twelve events were recorded and twelve asked for, so the tail starts at sequence 0, the
    // oldest.
    EXPECT_EQ(0u, all.find("{\"id\":0,\"ok\":true,\"ring\":{\"total\":12,\"events\":[{\"seq\":0,"));
    EXPECT_EQ(2u, count_of(all, "\"kind\":\"NONE\"")) << "kinds 0 and 11";
    for (const char *name : {"IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK", "DMA_DONE", "MODE",
                             "DMA_SCHED", "ENQ", "DEQ"})
        EXPECT_EQ(1u, count_of(all, std::string("\"") + name + "\"")) << name;
    for (int i = 0; i < 5000; i++) event_ring_record(1, 0);
    EXPECT_EQ(4000u, count_of(ask_text(R"({"cmd":"event_ring_tail","n":5000})"), "\"seq\":")) << "5,000 lists 4,000";
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"cleared\":true}\n\n", ask_text(R"({"cmd":"event_ring_clear"})"));
    EXPECT_EQ(0u, event_ring_total());
}

// Notes are dropped while the trace is disarmed, and the arm command accepts 0 and 1 only. The
// source filter works on the listing and not on the counters: three notes are held, but one is
// emitted.
TEST_F(EventDeviceRings, DeviceTraceArmingAndDump) {
    device_trace_note(7, 1);
    EXPECT_EQ(0u, device_trace_total()) << "disarmed: nothing noted";
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"armed\":0,\"total\":0}\n\n", ask_text(R"({"cmd":"devtrace_ctl","arm":2})"))
        << "arm 2 changes nothing";
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"armed\":1,\"total\":0}\n\n", ask_text(R"({"cmd":"devtrace_ctl","arm":1})"));
    device_trace_note(0, 5);
    device_trace_note(2, 6);
    device_trace_note(7, 7);
    const std::string dump = ask_text(R"({"cmd":"devtrace_dump","src":2})");
    // The totals cover all three notes, while the first listed entry has sequence 1 because the
    // note from source 0 was filtered out.
    EXPECT_NE(dump.find("\"total\":3,\"armed\":1,\"count\":3,\"events\":[{\"seq\":1,"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"srcn\":2,\"src\":\"cdrom\",\"detail\":6}],\"emitted\":1}\n"), std::string::npos);
    // A source number without a name gives a question mark instead of a null pointer.
    EXPECT_STREQ("?", device_source_str(11));
    // A reset drops the notes and restarts the total but leaves the trace armed.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"armed\":1,\"total\":0}\n\n", ask_text(R"({"cmd":"devtrace_ctl","reset":1})"));
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n",
              ask_text(R"({"cmd":"starv_ring"})"));
}

}  // namespace
