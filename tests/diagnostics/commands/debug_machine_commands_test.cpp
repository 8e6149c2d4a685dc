// The execution-control commands and the debug hooks over a powered-on
// machine: registers, guest memory, the turbo flag, the read record with the
// RAM read watch, the frame history with its snapshots, and the pad overrides.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "diagnostics/commands/debug_frame_record.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask_text;

// The server, the hooks and the read record keep their state in globals that outlive a test, so
// the fixture brings them to a known start: ctx as the server's CPU, no record armed, an empty
// read watch and frame 0. The tests then set such globals directly, send a command through
// ask_text and compare the answer as text, so field order and number format count too.
class DebugMachineCommands : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        debug_server_set_cpu(&ctx);
        debug_hooks_reset();
        debug_read_record_arm(-1);
        // Equal bounds make an empty watch, because the upper bound is excluded.
        s_rwatch_lo = s_rwatch_hi = 0;
        s_frame_count = 0;
    }
    // Takes ctx back from the server, so that no later test reaches this fixture's CPU through it.
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

TEST_F(DebugMachineCommands, RegistersAndFrame) {
    // r[31] is the last general register, so its value has to stand right before the bracket that
    // closes "gpr" and the "hi" field after it.
    ctx.r[31] = 0x80012345;
    ctx.cop0[12] = 0x401;
    s_frame_count = 42;
    const std::string r = ask_text(R"({"cmd":"get_registers","id":2})");
    // A position of 0 means that the answer starts with this text; the rest of the long line is
    // left open and probed field by field.
    EXPECT_EQ(0u, r.find("{\"id\":2,\"ok\":true,\"frame\":42,\"gpr\":[\"0x00000000\","));
    EXPECT_NE(r.find("\"0x80012345\"],\"hi\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"cop0_sr\":\"0x00000401\""), std::string::npos);
    EXPECT_EQ("{\"id\":1,\"ok\":true,\"frame\":42}\n", ask_text(R"({"cmd":"frame","id":1})"));
    // With the CPU gone, the command has to answer an error, and the two guest helpers have to
    // return 0 rather than follow a null pointer.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ("{\"id\":2,\"ok\":false,\"error\":\"no cpu\"}\n", ask_text(R"({"cmd":"get_registers","id":2})"));
    EXPECT_EQ(0u, debug_guest_ra());
    EXPECT_EQ(0u, debug_guest_sp());
}

TEST_F(DebugMachineCommands, GuestMemoryReadsAndWrites) {
    // Byte i holds 0xA0 + i, so each value in an answer shows which address it came from.
    for (int i = 0; i < 8; i++) psx_write_byte(0x80001000 + i, 0xA0 + i);
    // The address 1000 without segment bits reaches the same RAM as 0x80001000, where the bytes
    // were written.
    const std::string quoted = ask_text(R"({"cmd":"read_ram","addr":"1000","len":4})");
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"addr\":\"0x00001000\",\"len\":4,\"hex\":\"a0a1a2a3\"}\n", quoted);
    EXPECT_EQ(quoted, ask_text(R"({"cmd":"dump_ram","addr":4096,"len":4})"))
        << "quoted texts hexadecimal, bare numbers decimal";
    // A length of 0 is raised to 1 instead of being refused.
    EXPECT_NE(ask_text(R"({"cmd":"read_ram","addr":"80001000","len":0})").find("\"len\":1,\"hex\":\"a0\""),
              std::string::npos);
    // 3,000,000 is cut to 2,097,152 bytes, the whole of main RAM.
    const std::string big = ask_text(R"({"cmd":"read_ram","addr":"80000000","len":3000000})");
    EXPECT_NE(big.find("\"len\":2097152,"), std::string::npos);
    // The 7 characters of the "hex" key with its opening quote and the 3 of the tail (quote,
    // brace, newline) are taken off; two digits a byte remain, 4,194,304 in all.
    EXPECT_EQ(2u * 2097152, big.size() - big.find("\"hex\":\"") - 7 - 3) << "one line of 2 MiB of hex";
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n", ask_text(R"({"cmd":"read_ram"})"));
    EXPECT_EQ("{\"id\":5,\"ok\":true}\n", ask_text(R"({"cmd":"write_ram","id":5,"addr":"0x80001002","val":"7f"})"));
    EXPECT_EQ(0x7Fu, psx_read_byte(0x80001002));
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n", ask_text(R"({"cmd":"write_ram","addr":"1000"})"));
    // Words are little-endian: the bytes a0 a1 7f a3, with 7f from the write above, read as
    // 0xA37FA1A0.
    const std::string words = ask_text(R"({"cmd":"mem_words","addr":"80001000","count":2})");
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"addr\":\"0x80001000\",\"words\":[\"0xA37FA1A0\",\"0xA7A6A5A4\"]}\n", words);
    EXPECT_NE(ask_text(R"({"cmd":"mem_words","addr":"0","count":0})").find("[\"0x"), std::string::npos);
    const std::string many = ask_text(R"({"cmd":"mem_words","addr":"0","count":1000})");
    size_t n = 0;
    // The search starts at 40 to pass over the "addr" value, which also begins with a quoted 0x,
    // at position 25. The first word stands at 47, so only words are counted, and a request for
    // 1000 gives 256.
    for (size_t p = many.find("\"0x", 40); p != std::string::npos; p = many.find("\"0x", p + 1)) n++;
    EXPECT_EQ(256u, n);
}

// The next-event command reads every device's distance: after a drive access
// that stepped the drive alone, the timer's distance is the one from the
// access, not from where the timer stood before it.
TEST_F(DebugMachineCommands, NextEventDistancesAreReadFromSettledRows) {
    psx_cycle_count = 100;
    psx_io_write(0x1F801074, 1u << 4, 4);  // timer 0's line
    psx_io_write(0x1F801108, 0x8000, 4);   // its target...
    psx_io_write(0x1F801104, 1u << 4, 4);  // ...raises, counting from 0 at cycle 100
    // Settles the devices at cycle 100, so that the timer's count has a known start before the
    // clock jumps.
    psx_devices_service_to_now();
    psx_cycle_count = 1000;
    // Reading the drive's register at cycle 1000 brings the drive up to date but leaves the other
    // devices at cycle 100. The assertion after it makes sure that this uneven state exists, since
    // otherwise the command would have nothing to settle.
    psx_io_read(0x1F801800, 1);
    ASSERT_NE(g_psx_rows_ahead, 0u) << "the drive stepped alone";
    const std::string answer = ask_text(R"({"cmd":"cycles_to_next_event"})");
    // By cycle 1000 the timer has counted 900 of its 32,768, so 31,868 cycles remain. An answer
    // from the unsettled timer would still say 32,768.
    EXPECT_NE(answer.find("\"timers\":" + std::to_string(0x8000 - 900) + ","), std::string::npos) << answer;
}

TEST_F(DebugMachineCommands, RemovedCommandsTurboAndFixedAnswers) {
    // Removed commands still get an answer with an explanation, so a client that sends one is told
    // why nothing happens.
    EXPECT_NE(ask_text(R"({"cmd":"pause","id":1})").find("\"error\":\"pause is removed; query a ring buffer"),
              std::string::npos);
    EXPECT_EQ("{\"id\":1,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n",
              ask_text(R"({"cmd":"continue","id":1})"));
    EXPECT_NE(ask_text(R"({"cmd":"step"})").find("step is removed"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"run_to_frame"})").find("run_to_frame is removed"), std::string::npos);
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"missing enabled\"}\n", ask_text(R"({"cmd":"turbo"})"));
    // "on" is accepted in place of "enabled", and a nonzero value is stored as 1.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"enabled\":1}\n", ask_text(R"({"cmd":"turbo","on":5})"));
    EXPECT_EQ(1, debug_server_turbo_enabled());
    // When both names are given, "enabled" wins: 0 against 1 leaves turbo off, which turbo_state
    // then confirms.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"enabled\":0}\n", ask_text(R"({"cmd":"turbo","enabled":0,"on":1})"));
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"enabled\":0}\n", ask_text(R"({"cmd":"turbo_state"})"));
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"vk_perf\":[]}\n", ask_text(R"({"cmd":"vk_perf"})"));
    // These answers depend on the state of the machine, so only the presence of a typical field is
    // checked.
    EXPECT_NE(ask_text(R"({"cmd":"irq_state"})").find("\"IEc\":"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"timers_state"})").find("{\"ch\":2,"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"cycles_to_next_event"})").find("\"sio\":"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"vblank_rate"})").find("\"doff_cnt\":"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"ping","id":4})").find("{\"id\":4,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":"),
              std::string::npos);
}

TEST_F(DebugMachineCommands, ReadRecordFromTheRamReadWatch) {
    // The watch covers 0x1000 up to but not including 0x1010. A read is recorded only if it falls
    // in this range while the current frame is the armed one.
    s_rwatch_lo = 0x1000;
    s_rwatch_hi = 0x1010;
    s_frame_count = 3;
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"armed_frame\":3,\"cur_frame\":3}\n",
              ask_text(R"({"cmd":"record_frame","frame":3})"));
    debug_server_trace_ram_read_watch(0x1000, 0x11);  // lo included
    debug_server_trace_ram_read_watch(0x1010, 0x22);  // hi excluded
    s_frame_count = 4;
    debug_server_trace_ram_read_watch(0x1004, 0x33);  // another frame
    s_frame_count = 3;
    // Of the three reads only the first meets both conditions, hence a total of 1 with the value
    // 0x11.
    const std::string dump = ask_text(R"({"cmd":"record_frame_dump"})");
    EXPECT_EQ(0u, dump.find("{\"id\":0,\"ok\":true,\"frame\":3,\"total\":1,\"overflow\":0,\"offset\":0,\"entries\":["
                            "{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00001000\",\"val\":\"0x00000011\",\"pc\":"
                            "\"0x00000000\",\"ra\":\"0x00000000\",\"cyc\":"))
        << dump;
    EXPECT_EQ("]}\n\n", dump.substr(dump.size() - 4)) << "ends with an empty line";
    // This command reports the same total but does not list the entry, which is of kind "ramr".
    EXPECT_NE(ask_text(R"({"cmd":"record_reads_dump"})").find("\"total\":1,\"offset\":0,\"entries\":[]}"),
              std::string::npos);
    // One entry is already held, so these kReadRecordCap further matches fill the record and leave
    // one over. The count stays at the capacity and the surplus goes to the overflow counter.
    for (uint32_t i = 1; i < kReadRecordCap + 1; i++) debug_server_trace_ram_read_watch(0x1008, i);
    EXPECT_EQ(kReadRecordCap, s_rec_count);
    EXPECT_EQ(1u, s_rec_overflow) << "the 400,001st match";
    // A negative frame is stored as -1, the same value SetUp uses to disarm the record.
    EXPECT_NE(ask_text(R"({"cmd":"record_frame","frame":-7})").find("\"armed_frame\":-1"), std::string::npos);
}

TEST_F(DebugMachineCommands, FrameHistorySnapshotsAndFingerprints) {
    // An empty history answers zeros for oldest and newest, so a reader has to look at "count" to
    // tell it from one that holds frame 0.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n", ask_text(R"({"cmd":"history"})"));
    debug_frame_record_init();
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"slot\":1,\"addr\":\"0x80002000\"}\n",
              ask_text(R"({"cmd":"set_snapshot","slot":1,"addr":"80002000"})"));
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n",
              ask_text(R"({"cmd":"set_snapshot","slot":4})"));
    // Each byte holds its own offset in the 128-byte block. This has to be in RAM before the
    // frames are recorded, as that is when the snapshot is taken.
    for (int i = 0; i < 128; i++) psx_write_byte(0x80002000 + i, i);
    for (int f = 0; f < 3; f++) debug_server_record_frame();
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n", ask_text(R"({"cmd":"history"})"));
    // 0x8000207E is offset 126, so two bytes are exactly the last two of the block, 7e and 7f.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"frame\":1,\"addr\":\"0x8000207E\",\"len\":2,\"hex\":\"7e7f\"}\n",
              ask_text(R"({"cmd":"read_frame_ram","frame":1,"addr":"8000207E","len":2})"));
    EXPECT_NE(ask_text(R"({"cmd":"read_frame_ram","frame":1,"addr":"8000207F","len":2})")
                  .find("address not in any snapshot region for this frame"),
              std::string::npos)
        << "straddles the end of the block";
    EXPECT_NE(ask_text(R"({"cmd":"read_frame_ram","frame":9,"addr":"80002000"})").find("frame not in buffer"),
              std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"get_frame","frame":2})").find("\"last_func\":\"(no tracking)\",\"gpr\":["),
              std::string::npos);
    // Both ends count: 10 to 210 is 201 frames, one above the limit.
    EXPECT_NE(ask_text(R"({"cmd":"frame_range","start":10,"end":210})").find("max 200 frames per request"),
              std::string::npos);
    // A reversed range is answered with an empty list, not an error.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"frames\":[]}\n", ask_text(R"({"cmd":"frame_range","start":10,"end":5})"));
    // Frame 3 was not recorded. The range lists it as unavailable and the time series below puts
    // null in its place, so positions still match frame numbers.
    const std::string range = ask_text(R"({"cmd":"frame_range","start":2,"end":3})");
    EXPECT_NE(range.find("{\"frame\":2,\"verify\":-1,"), std::string::npos);
    EXPECT_NE(range.find("{\"frame\":3,\"available\":false}"), std::string::npos);
    EXPECT_NE(ask_text(R"({"cmd":"frame_timeseries","start":1,"end":3})").find("},null]}"), std::string::npos);
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n",
              ask_text(R"({"cmd":"first_failure"})"));
    // "available" counts the 3 frames held, while the entries start at the requested frame 2.
    const std::string fp = ask_text(R"({"cmd":"frame_fingerprint","frame_lo":2})");
    EXPECT_NE(fp.find("\"available\":3,\"entries\":[{\"frame\":2,\"wr\":\"0x14650fb0739d0383\""), std::string::npos)
        << fp;
    // Address 0 turns the slot off, which get_snapshots shows as active 0.
    EXPECT_EQ("{\"id\":0,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}\n",
              ask_text(R"({"cmd":"set_snapshot","slot":1,"addr":"0"})"));
    EXPECT_NE(ask_text(R"({"cmd":"get_snapshots"})").find("{\"slot\":1,\"addr\":\"0x00000000\",\"active\":0}"),
              std::string::npos);
}

// This test has no fixture, so it resets the hooks itself at both ends. Each call for the pad
// override stands for one frame and uses up one frame of a timed override or route step;
// 0xFFFFFFFF means that no override applies.
TEST(DebugHooks, InputOverrideAndRouteStepping) {
    debug_hooks_reset();
    EXPECT_EQ(0xFFFFFFFFu, debug_server_get_input_override());
    s_input_override = 0x1234;
    s_input_frames = 3;
    for (int i = 0; i < 3; i++) EXPECT_EQ(0x1234u, debug_server_get_input_override()) << i;
    EXPECT_EQ(0xFFFFFFFFu, debug_server_get_input_override());
    s_input_override = 0x55;
    // A frame count of 0 means no time limit, so the value holds however often it is asked for.
    s_input_frames = 0;
    for (int i = 0; i < 5; i++) EXPECT_EQ(0x55u, debug_server_get_input_override()) << "until cleared";
    // The override is cleared first so that the values read next can come only from the route.
    s_input_override = -1;
    s_input_route[0] = {2, 0xA};
    s_input_route[1] = {2, 0xB};
    s_input_route_count = 2;
    s_input_route_index = 0;
    // The counter has to be loaded with the length of the first step, since the route is set up
    // here by hand. Two steps of 2 frames then give A, A, B, B, and the fifth call finds the route
    // finished.
    s_input_route_remaining = 2;
    s_input_route_active = 1;
    const uint32_t expect[] = {0xA, 0xA, 0xB, 0xB, 0xFFFFFFFF};
    for (uint32_t e : expect) EXPECT_EQ(e, debug_server_get_input_override());
    s_input_route[0] = {0, 0xC};
    s_input_route_count = 1;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_route_active = 1;
    for (int i = 0; i < 4; i++) EXPECT_EQ(0xCu, debug_server_get_input_override()) << "a step of 0 frames holds";
    uint8_t axes[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, debug_server_get_axis_override(axes));
    EXPECT_EQ(1, axes[0]) << "untouched while off";
    // Once switched on, the call returns 1 and overwrites the caller's array; after a reset the
    // axes stand at 0x80, the middle of their range.
    s_axis_override = 1;
    EXPECT_EQ(1, debug_server_get_axis_override(axes));
    EXPECT_EQ(0x80, axes[3]);
    debug_hooks_reset();
}

}  // namespace
