// The kernel's file functions and CD-ROM calls, from a program on a disc
// booted through our BIOS: each call and its error cases give the same
// answers interpreted and translated (tests/translate/programs/file_calls.c).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/cdrom/cdrom.h"
#include "runtime/bus/memory.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tests/translate/translated_program.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_translate_test {
namespace {

namespace fs = std::filesystem;
using psx_guest_test::GuestProgramTest;

// Fixture for a program that boots from a disc made on the spot. It adds the disc's build and the
// removal of the translated code's table; running the program and reading its result words come
// from the base fixture.
class FileCallsTest : public GuestProgramTest {
protected:
    void TearDown() override {
        // Cleared before the base teardown, so that no later test in the process dispatches into
        // this test's entries.
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
    // Lays out the tree that file_calls.c expects, builds a disc from it and returns the path of
    // its cue sheet. The build is checked with EXPECT because gtest's ASSERT macros cannot return
    // from a function that yields a value; after a failure the path still goes back to the caller.
    std::string make_disc() {
        const fs::path files = dir() / "files";
        fs::create_directories(files / "DIR" / "SUB");
        // 5000 bytes are two full 2048-byte sectors and 904 bytes of a third, so reads can cross
        // sectors and stop short at the end. The formula must match expected() in file_calls.c.
        std::vector<uint8_t> data(5000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
        psx_test::write_file(files / "DATA.BIN", data);
        psx_test::write_text(files / "DIR" / "ONE.TXT", "one");
        psx_test::write_text(files / "DIR" / "TWO.TXT", "two!");
        psx_test::write_text(files / "DIR" / "SUB" / "DEEP.TXT", "deep");
        // The boot line must name the file that the program is copied to below.
        psx_test::write_text(files / "SYSTEM.CNF", "BOOT = cdrom:\\FILES.EXE;1\r\n");
        fs::copy_file(psx_guest_test::program_path("file_calls"), files / "FILES.EXE");
        DiscSpec spec;
        spec.source_dir = files;
        spec.out_dir = dir() / "disc";
        spec.name = "files";
        DiscResult disc;
        std::string error;
        EXPECT_TRUE(build_disc(spec, disc, error)) << error;
        return disc.cue.string();
    }
};

TEST_F(FileCallsTest, EachCallAnswersAsTheConsoleDocumentsItTranslatedAndInterpreted) {
    if (!std::filesystem::exists(psx_test::demo_bios())) GTEST_SKIP() << "the bundled BIOS is not built";
    const std::string disc = make_disc();
    RunResult runs[2];
    for (int i = 0; i < 2; i++) {
        const Mode mode = i ? Mode::translated : Mode::interpreted;
        // Fresh for each run, so the lid opens once in each mode.
        bool lid_opened = false;
        runs[i] = run_disc("file_calls", disc, psx_test::demo_bios(), mode, 900, [&](uint64_t) {
            // The program asks for the lid to open before its last reads.
            if (!lid_opened && guest_harness_word(kGuestResultsAddress + 4 * 60) == 0x11D) {
                // The program spins on word 61 until it is 1. Opening the lid and setting the word
                // in the same callback means its next read already meets the open lid.
                debug_force_cd_reinsert();
                const uint32_t yes = 1;
                // The mask turns the guest address into an offset within the 2 MB of RAM.
                std::memcpy(memory_get_ram_ptr() + ((kGuestResultsAddress + 4 * 61) & 0x1FFFFF), &yes, 4);
                lid_opened = true;
            }
        });
        // A program that stopped early leaves result words unwritten, so comparing them would tell
        // nothing.
        ASSERT_TRUE(runs[i].figures.program_ended) << (i ? "translated" : "interpreted");
    }
    EXPECT_GT(runs[0].interpreted, 0u);
    // Equal answers prove little if the second run was interpreted too. Against 1000 interpreted
    // in the first run, the translated one may have at most 99.
    EXPECT_LT(runs[1].interpreted * 10, runs[0].interpreted) << "the translation ran";
    // The calls' -1, as the program stores it in an unsigned word.
    const uint32_t none = 0xFFFFFFFFu;
    // Rows follow the program's order, and some rest on earlier ones. Row 25: the position is 6000
    // after row 21, the failed seeks of 23 and 24 leave it there, and -1000 gives 5000. Row 18:
    // 3000 bytes are asked for at 2040, but only 2960 remain. Rows 35 and 36: of 16 opens, 14
    // succeed and the last returns -1. Word 54 is checked apart, and 60 and 61 carry the lid's
    // handshake.
    const struct {
        uint32_t index;
        uint32_t want;
        const char *what;
    } expected[] = {
        {10, 2, "open: the first handle after the TTY's"},
        {11, none, "open of a missing file"},
        {12, none, "open for writing on the disc"},
        {13, none, "open on another device"},
        {14, none, "open of a folder"},
        {15, 100, "read of 100 bytes"},
        {16, 1, "their bytes"},
        {17, 2040, "lseek from the start"},
        {18, 5000 - 2040, "read up to the end of the file"},
        {19, 1, "their bytes"},
        {20, 0, "read at the end"},
        {21, 6000, "lseek past the end"},
        {22, 0, "read past the end"},
        {23, none, "lseek before the start"},
        {24, none, "lseek from the end (not offered)"},
        {25, 5000, "lseek back from the position"},
        {26, none, "read of a negative length"},
        {27, none, "read of a handle never opened"},
        {28, 2048, "lseek to a sector's start"},
        {29, 2048, "read of a whole sector"},
        {30, 1, "its bytes"},
        {31, none, "write to the disc"},
        {32, 22, "write to the TTY"},
        {33, 2, "close"},
        {34, none, "close again"},
        {35, 14, "handles 2 to 15 open at once"},
        {36, none, "and no more"},
        {37, 1, "firstfile in a folder"},
        {38, 1, "its first entry, as recorded"},
        {39, 3, "its size"},
        {40, 3, "entries of the folder"},
        {41, 0x10, "a folder's attribute"},
        {42, 0, "nextfile after the last"},
        {43, 1, "wildcards, any case"},
        {44, 5000, "the entry's size"},
        {45, 0, "firstfile in a missing folder"},
        {46, 0, "firstfile that matches nothing"},
        {47, 0, "firstfile on another device"},
        {48, 1, "the CD-ROM set-up"},
        {49, 1, "CdGetLbn: the entry's first sector"},
        {50, none, "CdGetLbn of a missing file"},
        {51, 2, "CdReadSector of two sectors"},
        {52, 1, "their bytes"},
        {53, none, "CdReadSector into an unaligned buffer"},
        {55, 2, "open again"},
        {56, none, "read with the lid open"},
        {57, 0, "the position stays"},
        {58, none, "CdReadSector with the lid open"},
        {59, 2, "close"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(result_word(runs[0], e.index), e.want) << "[" << e.index << "] " << e.what;
        // Compared with the interpreted answer, not with the wanted one: an answer wrong in both
        // modes fails only the check above, while a fault of the translation alone fails here.
        EXPECT_EQ(result_word(runs[1], e.index), result_word(runs[0], e.index))
            << "[" << e.index << "] " << e.what << ": translated and interpreted differ";
    }
    // Only the motor's bit is tested, not the whole status, so this word has no row in the table.
    EXPECT_NE(result_word(runs[0], 54) & 0x02, 0u) << "CdGetStatus: the motor turns";
}

}  // namespace
}  // namespace psx_translate_test
