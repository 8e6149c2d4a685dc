// Disc images and cue sheets that are not regular files (a FIFO here) are
// refused at once, and cue sheets beyond any real one's size or track count
// are not read.
#include "disc/image/chd.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/iso_reader.h"
#include "disc/image/ps1_exe_parser.h"

#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace PSXTovrelV4;
using psx_test::write_text;

namespace {

// Opening a FIFO for reading normally blocks until a writer appears, so one careless open would
// hang the program. Each open therefore runs under a guard that reports whether it came back by
// itself.
class FifoTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        // The base class has to run first, since the FIFO is created inside the folder that dir()
        // names.
        TempDirTest::SetUp();
        fifo = (dir() / "track.bin").string();
        ASSERT_TRUE(psx_test::make_fifo(fifo));
    }
    bool opened_without_blocking(const std::function<void()> &open) {
        return psx_test::returns_without_blocking(fifo, open);
    }
    // Current path of the one FIFO. Whoever renames it must update this too, because the guard is
    // given this path.
    std::string fifo;
};

}  // namespace

TEST_F(FifoTest, CueNamingAFifoIsNotUsable) {
    write_text(dir() / "game.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    CueSheet cue;
    EXPECT_TRUE(opened_without_blocking([&] { cue = parse_cue_sheet(dir() / "game.cue"); }));
    ASSERT_EQ(cue.files.size(), 1u);
    // The directory entry is there, but exists stands for a regular file, and that alone makes the
    // sheet unusable.
    EXPECT_FALSE(cue.files[0].exists);
    EXPECT_FALSE(cue.usable());
    PS1::ISOReader reader;
    // Starts as true so that the later check can pass only if Open really ran and returned false.
    bool ok = true;
    EXPECT_TRUE(opened_without_blocking([&] { ok = reader.Open((dir() / "game.cue").string()); }));
    EXPECT_FALSE(ok);
}

TEST_F(FifoTest, FifoAsCueOrImageIsRefused) {
    for (const char *name : {"fifo.cue", "fifo.bin", "fifo.chd"}) {
        // The same FIFO is renamed on each pass to try the reader's route for each extension.
        // After the loop it is called fifo.chd, and the checks below use it under that name.
        ASSERT_EQ(::rename(fifo.c_str(), (dir() / name).c_str()), 0);
        fifo = (dir() / name).string();
        PS1::ISOReader reader;
        bool ok = true;
        EXPECT_TRUE(opened_without_blocking([&] { ok = reader.Open(fifo); })) << name;
        EXPECT_FALSE(ok) << name;
    }
    CueSheet cue;
    EXPECT_TRUE(opened_without_blocking([&] { cue = parse_cue_sheet(fifo); }));
    EXPECT_FALSE(cue.parsed);
    chd_file *f = nullptr;
    // Set to success beforehand, so an error seen below must come from chd_open.
    chd_error e = CHDERR_NONE;
    EXPECT_TRUE(opened_without_blocking([&] { e = chd_open(fifo.c_str(), CHD_OPEN_READ, nullptr, &f); }));
    EXPECT_NE(e, CHDERR_NONE);
    EXPECT_EQ(f, nullptr);
    std::string error;
    EXPECT_TRUE(opened_without_blocking([&] { EXPECT_FALSE(PSXTovrel::PS1ExeParser::parse_file(fifo, error)); }));
    EXPECT_EQ(error, fifo + " is not a regular file (a FIFO)");
}

// Needs no FIFO, only a folder; the limits are tested with ordinary files.
class CueLimits : public psx_test::TempDirTest {};

TEST_F(CueLimits, OversizedCueSheetsAreNotRead) {
    const std::filesystem::path dir = this->dir();
    write_text(dir / "a.bin", "x");
    const std::string track = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::string many_files, tracks_99;
    // 100 FILE lines are one more than the 99 tracks a CD can have. tracks_99 below fills the
    // limit exactly, so the pair of cases built on it tests both sides of it.
    for (int i = 0; i < 100; i++) many_files += "FILE \"a.bin\" BINARY\n";
    for (int t = 1; t <= 99; t++) tracks_99 += "TRACK " + std::to_string(t) + " AUDIO\nINDEX 01 00:00:00\n";
    const std::string one_file = "FILE \"a.bin\" BINARY\n";
    struct Case {
        std::string text;
        bool parsed;
    } cases[] = {
        {track, true},
        {"REM " + std::string(4000, 'x') + "\n" + track, true},
        {"REM " + std::string(5000, 'x') + "\n" + track, false},                 // a line beyond 4 KiB
        {many_files, false},                                                     // more files than a disc has tracks
        {one_file + tracks_99, true},                                            // a CD's 99 tracks
        {one_file + tracks_99 + "TRACK 100 AUDIO\nINDEX 01 00:00:00\n", false},  // one more
        {one_file + "TRACK 100 MODE2/2352\nINDEX 01 00:00:00\n", false},         // a number past two BCD digits
        {track + std::string((1u << 20) + 1 - track.size(), '\n'), false},       // over 1 MiB
    };
    // The long REM lines are 4004 and 5004 characters, either side of 4096. The last text is
    // padded to 1048577 bytes, one more than 1 MiB, with a valid track in front, so only the size
    // can be the reason for refusal.
    for (const Case &c : cases) {
        write_text(dir / "game.cue", c.text);
        const CueSheet cue = parse_cue_sheet(dir / "game.cue");
        EXPECT_EQ(cue.parsed, c.parsed) << c.text.size();
        if (!c.parsed) {
            // A refused sheet must come back empty, without the files and tracks that were read
            // before the limit was hit.
            EXPECT_TRUE(cue.files.empty() && cue.tracks.empty());
        }
    }
}
