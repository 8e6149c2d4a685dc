// The translator's analysis: how code is cut into functions and labels, and
// the errors that name the guest address and stop the translation.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runtime/cycles/psx_loop_shape.h"
#include "tests/support/temp_dir.h"
#include "tests/translate/mips_words.h"
#include "tools/psx_translate/translate_emit.h"
#include "tools/psx_translate/translate_program.h"

namespace {

using psx_translate::GuestProgram;
using translate_test::kJrRa;
using translate_test::kNop;

GuestElf elf_with_code(uint32_t address, const std::vector<uint32_t> &words) {
    GuestElf elf;
    elf.entry = address;
    GuestElfCode code;
    code.name = ".text";
    code.vaddr = address;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) code.bytes.push_back((uint8_t)(w >> (8 * i)));
    elf.code.push_back(code);
    return elf;
}

std::string analyse_error(const GuestElf &elf) {
    GuestProgram p;
    std::string error;
    EXPECT_FALSE(psx_translate::psx_translate_analyse(elf, p, error));
    return error;
}

TEST(TranslatorTest, FunctionsAndLabelsComeFromEntriesCallsAndBranches) {
    GuestElf elf = elf_with_code(0x80010000, {
                                                 0x0C004006,  // 80010000 jal 80010018
                                                 kNop,        // 80010004
                                                 0x1480FFFF,  // 80010008 bnez a0, 80010008 (a loop on itself)
                                                 kNop,        // 8001000C
                                                 kJrRa,       // 80010010
                                                 kNop,        // 80010014
                                                 kJrRa,       // 80010018 (called)
                                                 kNop,        // 8001001C
                                             });
    GuestProgram p;
    std::string error;
    ASSERT_TRUE(psx_translate::psx_translate_analyse(elf, p, error)) << error;
    ASSERT_EQ(2u, p.functions.size());
    EXPECT_EQ(0x80010000u, p.functions[0].entry);
    EXPECT_EQ(0x80010018u, p.functions[0].end);
    EXPECT_EQ(0x80010018u, p.functions[1].entry) << "the JAL target starts a function";
    // The label after the call site (the loop head too) and after the branch.
    EXPECT_EQ((std::set<uint32_t>{0x80010008, 0x80010010}), p.functions[0].labels);
}

struct ErrorCase {
    const char *what;
    uint32_t address;
    std::vector<uint32_t> words;
    const char *expected;  // part of the message after the address
};

TEST(TranslatorTest, UntranslatableCodeNamesTheAddress) {
    const ErrorCase cases[] = {
        {"MIPS32 mul", 0x80010000, {kNop, 0x70851002, kJrRa, kNop}, "0x80010004: instruction 0x70851002"},
        {"branch into a delay slot",
         0x80010000,
         {0x10000002, kNop, kJrRa, kNop},
         "0x80010000: branch into the delay slot at 0x8001000C"},
        {"branch in a delay slot",
         0x80010000,
         {kJrRa, 0x10000001, kNop, kNop},
         "0x80010004: branch or jump in the delay slot"},
        {"delay slot past the end", 0x80010000, {kNop, kJrRa}, "0x80010004: branch or jump whose delay slot"},
        {"outside the game text", 0x80100000, {kJrRa, kNop}, "0x80100000: section .text"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = analyse_error(elf_with_code(c.address, c.words));
        EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
    }
}

// Polling loops the runtime may run ahead: one straight path from a head to
// the branch back to it, every other branch leaving, whose iterations depend
// only on memory, registers it never writes and counters that only the
// counter slice reads.
TEST(TranslatorTest, PollingLoopsAreStraightPathsThatRepeatButForTheirCounters) {
    struct Case {
        const char *what;
        std::vector<uint32_t> words;  // the back branch (to the first word) second to last
        bool loop;
        uint32_t counters = 0, transfers = 0, accesses = 0, stores = 0, slice = 0;
    };
    const Case cases[] = {
        {"waits for a word to change", {0x8C626084, kNop, 0x1044FFFD, kNop}, true, 0, 1, 1},  // lw v0; beq v0, a0
        {"sets its own base first", {0x3C038004, 0x8C626084, 0x1040FFFD, kNop}, true, 0, 1, 1},
        {"halfword, condition computed", {0x84A20000, 0x30420001, 0x1040FFFD, kNop}, true, 0, 1, 1},
        {"counts a register down", {0x2484FFFF, 0x1480FFFE, kNop}, true, 1u << 4, 1, 0, 0, 0b011},
        // beqz v1, out; nop; sb a2, 0(a1); lbu v0, 0x1803(a0); nop; andi v0, 7; beqz v0, head; addiu v1, -1
        {"polls a register with a timeout",
         {0x10600010, kNop, 0xA0A60000, 0x90821803, kNop, 0x30420007, 0x1040FFF9, 0x2463FFFF},
         true,
         1u << 3,
         2,
         2,
         0b01,
         0b10000001},
        // beq a3, t0, out; nop; lw a0, 0x10B8(v1); addiu a3, 1; and a0, t0; bnez a0, head; addiu t1, v1, 0x10B8
        {"counts up to a bound",
         {0x10E8004E, kNop, 0x8C6410B8, 0x24E70001, 0x00882024, 0x1480FFFA, 0x246910B8},
         true,
         1u << 7,
         2,
         1,
         0,
         0b0001001},
        {"stores", {0x8CA20000, 0xACA20004, 0x1040FFFD, kNop}, true, 0, 1, 2, 0b10},
        {"byte load", {0x90A20000, kNop, 0x1040FFFD, kNop}, true, 0, 1, 1},
        {"branch and link", {0x8CA20000, kNop, 0x0451FFFD, kNop}, false},
        {"delay slot walks its base", {0x8CA20000, kNop, 0x1440FFFD, 0x24A50004}, false},  // addiu a1, a1, 4
        {"trapping add", {0x20A20001, 0x1040FFFE, kNop}, false},                           // addi v0, a1, 1
        {"a counter meets a load", {0x8CA20000, 0x00621821, 0x1460FFFD, kNop}, false},     // addu v1, v1, v0
        {"a branch inside the path", {0x10400001, kNop, 0x8CA20000, 0x1040FFFC, kNop}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PsxLoopShape shape;
        ASSERT_EQ(c.loop, psx_loop_shape_of(c.words.data(), (uint32_t)c.words.size(), shape));
        if (!c.loop) continue;
        EXPECT_EQ(c.counters, shape.counters);
        EXPECT_EQ(c.transfers, shape.transfers);
        EXPECT_EQ(c.accesses, shape.accesses);
        EXPECT_EQ(c.stores, shape.stores);
        EXPECT_EQ(c.slice, shape.slice);
    }
    // The function keeps a record for its loop, each access notes itself, and
    // the back edge hands the record to the runtime.
    GuestElf elf = elf_with_code(0x80010000, {0x8C626084, kNop, 0x1044FFFD, kNop, kJrRa, kNop});
    GuestProgram p;
    std::string error;
    ASSERT_TRUE(psx_translate::psx_translate_analyse(elf, p, error)) << error;
    const std::string source = psx_translate::psx_translate_function_source(p, p.functions[0]);
    EXPECT_NE(std::string::npos, source.find("PsxSpinLoop spin_0;"));
    EXPECT_NE(std::string::npos, source.find("spin_0.access[0] = {a_, v_, psx_cycle_count};"));
    EXPECT_NE(std::string::npos, source.find("if (const uint64_t n_ = psx_tr_spin_back_edge(ctx, spin_0, spin_shape_0, "
                                             "psx_tr_fetch_hits(0x80010000u))) psx_spin_loop_run_ahead(ctx, spin_0, "
                                             "spin_shape_0, n_);\n        goto L_80010000;"))
        << source;
}

// A wait loop that calls a leaf reading a RAM word: its path runs through the
// call, the leaf and back, every iteration alike (no counter), the leaf with
// no branch or store and only loads from main RAM at addresses it builds.
TEST(TranslatorTest, CallLoopsRunThroughALeafThatReadsRamOnly) {
    constexpr uint32_t kHead = 0x80010000, kLeaf = 0x80010100;
    constexpr uint32_t kCall = 0x0C004040, kLui = 0x3C028004,
                       kLoad = 0x8C4266A4;  // jal leaf; lui v0; lw v0, 0x66A4(v0)
    struct Case {
        const char *what;
        std::vector<uint32_t> at, words;
        bool loop;
        uint32_t transfers = 0, accesses = 0;
    };
    const std::vector<uint32_t> plain_at = {kHead,     kHead + 4,  kLeaf,     kLeaf + 4,
                                            kLeaf + 8, kLeaf + 12, kHead + 8, kHead + 12};
    const auto plain = [&](uint32_t slot, uint32_t leaf_load) {  // beq v0, s0, head after the call
        return std::vector<uint32_t>{kCall, slot, kLui, leaf_load, kJrRa, kNop, 0x1050FFFD, kNop};
    };
    const Case cases[] = {
        {"waits for a getter's word to change", plain_at, plain(kNop, kLoad), true, 3, 0},
        // move s3, v0; sltu v0, s8, v0; beqz v0, +9 (taken: stays); nop; sltu s3, s3, s5; bnez s3, head; nop
        {"stays on its path through a taken branch",
         {kHead, kHead + 4, kLeaf, kLeaf + 4, kLeaf + 8, kLeaf + 12, kHead + 8, kHead + 12, kHead + 16, kHead + 20,
          kHead + 0x38, kHead + 0x3C, kHead + 0x40},
         {kCall, kNop, kLui, kLoad, kJrRa, kNop, 0x00409825, 0x03C2102B, 0x10400009, kNop, 0x0275982B, 0x1660FFF0,
          kNop},
         true,
         4,
         0},
        // lw a1, 0(s2) after the return: the caller's own access
        {"the caller's load is its access",
         {kHead, kHead + 4, kLeaf, kLeaf + 4, kLeaf + 8, kLeaf + 12, kHead + 8, kHead + 12, kHead + 16},
         {kCall, kNop, kLui, kLoad, kJrRa, kNop, 0x8E450000, 0x10A2FFFC, kNop},
         true,
         3,
         1},
        {"the leaf stores", plain_at, plain(kNop, 0xAC4066A4), false},  // sw zero, 0x66A4(v0)
        {"the leaf reads a device register",
         plain_at,
         {kCall, kNop, 0x3C021F80, 0x8C421070, kJrRa, kNop, 0x1050FFFD, kNop},
         false},                                                                            // lui v0, 0x1F80; lw I_STAT
        {"the leaf reads through an argument", plain_at, plain(kNop, 0x8C820000), false},   // lw v0, 0(a0)
        {"a counter in the call's delay slot", plain_at, plain(0x26310001, kLoad), false},  // addiu s1, s1, 1
        {"the leaf returns elsewhere",
         {kHead, kHead + 4, kLeaf, kLeaf + 4, kLeaf + 8, kLeaf + 12, kHead + 12, kHead + 16},
         plain(kNop, kLoad),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PsxLoopShape shape;
        ASSERT_EQ(c.words.size(), c.at.size());
        ASSERT_EQ(c.loop, psx_call_loop_shape_of(c.at.data(), c.words.data(), (uint32_t)c.words.size(), shape));
        if (!c.loop) continue;
        EXPECT_EQ(0u, shape.counters);
        EXPECT_EQ(c.transfers, shape.transfers);
        EXPECT_EQ(c.accesses, shape.accesses);
    }
    // The record outlives the caller's frames (it leaves at every call), and
    // the back edge hands it, the call and every fetch of the path to the runtime.
    std::vector<uint32_t> code = {kCall, kNop, 0x1050FFFD, kNop, kJrRa, kNop};
    code.resize(0x40, kNop);
    for (uint32_t w : {kLui, kLoad, kJrRa, kNop}) code.push_back(w);
    GuestElf elf = elf_with_code(kHead, code);
    GuestProgram p;
    std::string error;
    ASSERT_TRUE(psx_translate::psx_translate_analyse(elf, p, error)) << error;
    const std::string source = psx_translate::psx_translate_function_source(p, p.functions[0]);
    EXPECT_NE(std::string::npos, source.find("static PsxSpinLoop spin_0;")) << source;
    EXPECT_NE(std::string::npos, source.find("PsxSpinCall spin_call_0 = {0x80010100u, 0x80010008u};")) << source;
    EXPECT_NE(std::string::npos, source.find("psx_tr_call_loop_back_edge(ctx, spin_0, spin_shape_0, spin_call_0, "
                                             "psx_tr_fetch_hits(0x80010000u) && psx_tr_fetch_hits(0x80010100u) && "
                                             "psx_tr_fetch_hits(0x80010008u))"))
        << source;
    EXPECT_NE(std::string::npos, source.find("psx_spin_loop_run_ahead(ctx, spin_0, spin_shape_0, n_, &spin_call_0);"));
}

#ifdef PSX_TRANSLATE_TOOL
// The tool's exit status and its message on the standard error stream.
int run_tool(const std::string &args, std::string &err) {
    std::string cmd = std::string(PSX_TRANSLATE_TOOL) + " " + args + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[512];
    err.clear();
    while (fgets(buf, sizeof buf, f)) err += buf;
    int status = pclose(f);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TranslatorToolTest : public psx_test::TempDirTest {};

TEST_F(TranslatorToolTest, BadInputEndsWithStatusOneAndNamesTheFault) {
    std::string err;
    const std::string out = " --out " + (dir() / "out").string();
    EXPECT_EQ(1, run_tool(std::string(PSX_GUEST_DIR) + "/not_mips1.elf" + out, err));
    EXPECT_NE(std::string::npos, err.find(": instruction 0x")) << err;
    EXPECT_NE(std::string::npos, err.find("0x8001")) << err;

    psx_test::write_file(dir() / "junk.elf", std::vector<uint8_t>(100, 0x5A));
    EXPECT_EQ(1, run_tool((dir() / "junk.elf").string() + out, err));
    EXPECT_NE(std::string::npos, err.find("junk.elf")) << err;

    EXPECT_EQ(2, run_tool(std::string(PSX_GUEST_DIR) + "/hello.elf", err)) << "no output folder";
    EXPECT_EQ(0, run_tool(std::string(PSX_GUEST_DIR) + "/hello.elf" + out, err)) << err;
    // Without a namespace the folder is a whole generated folder: its own
    // CMakeLists.txt, and a table that installs itself before main.
    EXPECT_TRUE(std::filesystem::exists(dir() / "out" / "CMakeLists.txt"));
    const std::vector<uint8_t> table = psx_test::read_file(dir() / "out" / "table.cpp");
    const std::string text(table.begin(), table.end());
    EXPECT_NE(std::string::npos, text.find("psx_cps_mark_game_ctor();\n        psx_translated_install();"));
    EXPECT_NE(std::string::npos, text.find("{0x80010000u, 0x00000000u, 0, 1, func_80010000}")) << "the entry row";
}

TEST_F(TranslatorToolTest, BiosModeRefusesBadInputAndWritesASelfInstallingFolder) {
    std::string err;
    const std::string rom = PSX_BIOS_FIXTURE_ROM, map = PSX_BIOS_FIXTURE_MAP;
    const std::string out = " --out " + (dir() / "bios").string();
    EXPECT_EQ(2, run_tool("--bios " + rom + out, err)) << "no map";
    EXPECT_EQ(2, run_tool(std::string(PSX_GUEST_DIR) + "/hello.elf --map " + map + out, err)) << "map without --bios";
    EXPECT_EQ(1, run_tool("--bios " + std::string(PSX_GUEST_DIR) + "/hello.elf --map " + map + out, err));
    EXPECT_NE(std::string::npos, err.find("not 524288")) << err;
    // The ELF given is not the one the ROM was packed from: none of its code lies in the regions.
    EXPECT_EQ(1, run_tool("--bios " + rom + " --map " + map + " --elf " + PSX_GUEST_DIR + "/hello.elf" + out, err));
    EXPECT_NE(std::string::npos, err.find("no region holds code")) << err;

    const std::string elf = std::string(PSX_GUEST_DIR) + "/bios_fixture.elf";
    // A ROM whose kernel copy differs from the ELF's code.
    std::vector<uint8_t> bytes = psx_test::read_file(rom);
    ASSERT_EQ(0x80000u, bytes.size());
    bytes[0x1E4D4] ^= 1;
    psx_test::write_file(dir() / "changed.rom", bytes);
    EXPECT_EQ(1, run_tool("--bios " + (dir() / "changed.rom").string() + " --map " + map + " --elf " + elf + out, err));
    EXPECT_NE(std::string::npos, err.find("ROM 0x1FC1E4D4 does not hold the ELF's code for 0x80000500")) << err;

    EXPECT_EQ(0, run_tool("--bios " + rom + " --map " + map + " --elf " + elf + out, err)) << err;
    const std::vector<uint8_t> table = psx_test::read_file(dir() / "bios" / "bios_table.cpp");
    const std::string text(table.begin(), table.end());
    EXPECT_NE(std::string::npos, text.find("psx_cps_mark_bios_ctor();\n        psx_translated_bios_install();"));
    EXPECT_NE(std::string::npos, text.find("{0x1FC00000u, 0, OpenBIOS_func_1FC00000}")) << "the ROM entry row";
    EXPECT_NE(std::string::npos, text.find("{0x00000504u, 0, OpenBIOS_func_00000500_cont_80000504}")) << "a stub row";
}
#endif

}  // namespace
