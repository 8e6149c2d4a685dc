// GP0 port: word counts, command collection, environment commands, polylines
// and the fatal stops.
#include "tests/gpu/gpu_test_support.h"
#include "tests/gpu/recording_backend.h"

#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_gpu_services.h"

using Gp0Port = GpuTest;

// Lengths include the command word. Opcode 0x3C has four vertices of colour, position and texture
// coordinate, with the first colour inside the command word: 4 x 3 = 12. Polylines give -1 because
// a terminator ends them, and 0 marks opcodes with no known command.
TEST_F(Gp0Port, WordCountTable) {
    struct Range {
        uint32_t first, last;
        int words;
    };
    const Range table[] = {
        {0x00, 0x01, 1},  {0x02, 0x02, 3}, {0x03, 0x1F, 1},  {0x20, 0x23, 4}, {0x24, 0x27, 7},  {0x28, 0x2B, 5},
        {0x2C, 0x2F, 9},  {0x30, 0x33, 6}, {0x34, 0x37, 9},  {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
        {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},
        {0x6C, 0x6F, 3},  {0x70, 0x73, 2}, {0x74, 0x77, 3},  {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},
        {0xA0, 0xBF, 3},  {0xC0, 0xDF, 3}, {0xE0, 0xEF, 1},  {0xF0, 0xFE, 0}, {0xFF, 0xFF, 1},
    };
    int covered = 0;
    for (const Range &r : table) {
        for (uint32_t op = r.first; op <= r.last; op++, covered++)
            EXPECT_EQ(gp0_command_word_count(op), r.words) << std::hex << "opcode 0x" << op;
    }
    // The ranges must add up to all 256 opcodes, so a range dropped from the table is noticed.
    EXPECT_EQ(covered, 256);
}

TEST_F(Gp0Port, OneWordCommandExecutesOnItsOwnWordAndTwelveWordOnTheTwelfth) {
    // The low 11 bits of this command appear in the same bits of GPUSTAT. State 0 afterwards means
    // the port is ready for a new command.
    gp0({0xE1000123});
    EXPECT_EQ(gpu_read_gpustat() & 0x7FF, 0x123u);
    EXPECT_EQ(g_gpu.gp0_state, 0);

    uint64_t draws_before;
    gpu_get_gp0_stats(nullptr, nullptr, &draws_before, nullptr, nullptr);
    const uint32_t quads_before = gpu_get_opcode_count(0x3C);  // counts live across tests
    gpu_write_gp0(0x3C000000);
    // Ten more words bring the total to 11. The port stays in state 1, collecting, and the draw
    // count must not move until the twelfth word arrives.
    for (int i = 1; i < 11; i++) {
        gpu_write_gp0(0);
        EXPECT_EQ(g_gpu.gp0_state, 1);
        EXPECT_EQ(g_gpu.gp0_words_collected, i + 1);
    }
    uint64_t draws;
    gpu_get_gp0_stats(nullptr, nullptr, &draws, nullptr, nullptr);
    EXPECT_EQ(draws, draws_before);
    gpu_write_gp0(0);
    gpu_get_gp0_stats(nullptr, nullptr, &draws, nullptr, nullptr);
    EXPECT_EQ(draws, draws_before + 1);
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(gpu_get_opcode_count(0x3C), quads_before + 1);
}

TEST_F(Gp0Port, CommandRemembersTheSourceAddressOfItsFirstWord) {
    gpu_set_gp0_source(0x80012340);
    // Opcode 0x02 takes three words and only two are sent, so the command is still being collected
    // when the address is checked. The source set for the second word must not replace the first.
    gpu_write_gp0(0x02000000);
    gpu_set_gp0_source(0x80012344);
    gpu_write_gp0(0);
    EXPECT_EQ(g_gpu.gp0_cmd_source_addr, (int32_t)0x80012340);
}

TEST_F(Gp0Port, EnvironmentCommandsSetStateAndTellTheBackend) {
    use_recording_backend();
    uint64_t env_before;
    gpu_get_gp0_stats(nullptr, nullptr, nullptr, &env_before, nullptr);
    // The draw offset is two signed 11-bit fields: 0x400 becomes -1024 and 0x7FF becomes -1. It
    // changes state without a backend call, so five commands give only four recorded calls.
    gp0({0xE2012345, 0xE3000000 | (20 << 10) | 10, 0xE4000000 | (200 << 10) | 300, 0xE5000000 | (0x7FF << 11) | 0x400,
         0xE6000003});
    EXPECT_EQ(g_gpu.texture_window_value, 0x12345u);
    EXPECT_EQ(g_gpu.draw_offset_x, -1024);
    EXPECT_EQ(g_gpu.draw_offset_y, -1);
    EXPECT_EQ(g_gpu.set_mask_bit, 1);
    EXPECT_EQ(g_gpu.check_mask_bit, 1);
    // Each corner command reports the whole area at once. The first call therefore still has 0, 0
    // for the corner that has not been set yet.
    std::vector<BackendCall> expected = {
        {"texwin", {0x12345}},
        {"area", {10, 20, 0, 0}},
        {"area", {10, 20, 300, 200}},
        {"mask", {1, 1}},
    };
    EXPECT_EQ(g_backend_calls, expected);
    EXPECT_EQ(split_trace_this.left_seen + split_trace_this.right_seen, 0) << "neither half of a split screen";
    uint64_t env;
    gpu_get_gp0_stats(nullptr, nullptr, nullptr, &env, nullptr);
    EXPECT_EQ(env, env_before + 5);
    EXPECT_EQ(gpu_read_gpustat() & (3u << 11), 3u << 11);
}

TEST_F(Gp0Port, FlatPolylineTerminatorIsHonouredFromTheThirdVertexWord) {
    use_recording_backend();
    const uint32_t polylines_before = gpu_get_opcode_count(0x4A);  // counts live across tests
    // 0x55555555 as the second vertex is a point (-683, -683), not an end.
    gp0({0x4A0000FF, 0x06D40000 /* (0, -300) */, 0x55555555, 0x05A805A8 /* (-600, -600) */, 0x55555555});
    std::vector<BackendCall> expected = {
        {"semi", {1, 0}},
        {"line", {0, -300, -683, -683, 0x1F}},
        {"line", {-683, -683, -600, -600, 0x1F}},
    };
    EXPECT_EQ(g_backend_calls, expected);
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(gpu_get_opcode_count(0x4A), polylines_before + 1);
}

TEST_F(Gp0Port, PolylineAddsTheDrawOffsetAndSkipsOverlongSegmentsButMovesThePen) {
    use_recording_backend();
    gp0({0xE5000000 | (2 << 11) | 1});  // offset (1, 2)
    // The vertices have X 0, 1023, -1024 and -24. The step from 1023 to -1024 is 2047 wide and is
    // skipped, yet the pen still moves, so the next line starts at -1024 + 1 = -1023 rather than
    // at 1024.
    gp0({0x48000000, 0x00000000, 0x000003FF, 0x00000400 /* x -1024 */, 0x000007E8 /* -24 */, 0x50005000});
    std::vector<BackendCall> expected = {
        {"line", {1, 2, 1024, 2, 0}},     // 1023 wide: drawn
        {"line", {-1023, 2, -23, 2, 0}},  // after the skipped 2047-wide segment
    };
    EXPECT_EQ(calls_named("line"), expected);
    EXPECT_EQ(g_gpu.gp0_state, 0);
}

TEST_F(Gp0Port, ShadedPolylineEndsOnlyAtAColourWordAfterTwoVertices) {
    use_recording_backend();
    // Start colour red, a vertex, a terminator-looking colour (taken as a colour),
    // a vertex, then the terminator at the next colour position.
    gp0({0x580000F8, 0x00000000, 0x55555555, 0x00000008, 0x55555555});
    std::vector<BackendCall> lines = calls_named("shaded_line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (BackendCall{"shaded_line", {0, 0, 0x1F, 8, 0, 0x294A}}));
    EXPECT_EQ(g_gpu.gp0_state, 0);
}

// Each statement runs in a child process, so its exit does not end the test program. There is no
// fixture here, hence gpu_init inside the statement. 0xF5 has a word count of 0, while 0x1F has a
// length of 1 but no handler, and the two messages differ.
TEST(Gp0PortDeathTest, UnknownAndUnimplementedOpcodesStop) {
    EXPECT_EXIT(
        {
            gpu_init();
            gpu_write_gp0(0xF5000000);
        },
        testing::ExitedWithCode(1), "GPU GP0 unknown command 0xF5 \\(word 0xF5000000\\)");
    EXPECT_EXIT(
        {
            gpu_init();
            gpu_write_gp0(0x1F000000);
        },
        testing::ExitedWithCode(1), "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
}

// The triangle and the dot are counted, the environment command is not. The count runs on across
// tests, so records are found relative to its starting value.
TEST_F(Gp0Port, DrawingCommandsAreCountedInTheWidescreenCensus) {
    uint64_t before = gpu_ws_census_count();
    gpu_set_gp0_source(0x80005000);
    gp0({0x20000000, 0x00100005, 0x00100030, 0x00200005});  // X 5..48
    gp0({0x68000000, 0x00070009});
    gp0({0xE1000000});
    ASSERT_EQ(gpu_ws_census_count(), before + 2);
    // The count keeps growing while the records sit in a ring of 2097152 entries, so the remainder
    // gives the index.
    const WsCensusRecord *tri = gpu_ws_census_entry((uint32_t)(before % 2097152));
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->opcode, 0x20);
    EXPECT_EQ(tri->source_addr, (int32_t)0x80005000);
    EXPECT_EQ(tri->x_min, 5);
    EXPECT_EQ(tri->x_max, 48);
    const WsCensusRecord *dot = gpu_ws_census_entry((uint32_t)((before + 1) % 2097152));
    EXPECT_EQ(dot->x, 9);
    EXPECT_EQ(dot->y, 7);
    // With the census switched off, the dot still goes through the port but adds no record.
    ws_census_on = 0;
    gp0({0x68000000, 0});
    EXPECT_EQ(gpu_ws_census_count(), before + 2);
}
