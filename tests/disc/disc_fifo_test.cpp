// Disc images and cue sheets that are not regular files (a FIFO here) are
// refused at once, and cue sheets beyond any real one's size are not read.
#include "disc/chd.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "disc/ps1_exe_parser.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace PSXTovrelV4;
using psx_test::write_text;

namespace {

// Runs `open` on the calling thread. Should it block on the FIFO, a watchdog
// opens the FIFO's other end after two seconds so that the test ends (and fails).
class FifoTest : public psx_test::TempDirTest {
protected:
    // The base set-up goes first because the FIFO is made inside dir(). A failed ASSERT here keeps
    // the test body from running, so no test starts without its FIFO.
    void SetUp() override {
        TempDirTest::SetUp();
        fifo = (dir() / "track.bin").string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    // True means the watchdog never got the FIFO's write end open. It first tries after two
    // seconds and then about every 20 ms, so code that blocks on the FIFO twice in a row is
    // released both times.
    bool opened_without_blocking(const std::function<void()> &open) {
        std::atomic<bool> done{false}, blocked{false};
        std::thread watchdog([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!done) {
                if (std::chrono::steady_clock::now() > give_up) {
                    // A non-blocking open for writing fails unless a reader has the FIFO open or
                    // is waiting to open it. Success therefore shows that `open` is still at the
                    // FIFO, and closing the descriptor gives that reader an end of file.
                    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        blocked = true;
                        ::close(fd);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        open();
        // Must come before join(), since the watchdog loops until it sees this flag.
        done = true;
        watchdog.join();
        return !blocked;
    }
    std::string fifo;
};

}  // namespace

TEST_F(FifoTest, CueNamingAFifoIsNotUsable) {
    write_text(dir() / "game.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    CueSheet cue;
    EXPECT_TRUE(opened_without_blocking([&] { cue = parse_cue_sheet(dir() / "game.cue"); }));
    ASSERT_EQ(cue.files.size(), 1u);
    EXPECT_FALSE(cue.files[0].exists);
    EXPECT_FALSE(cue.usable());
    PS1::ISOReader reader;
    // Starts as true so that the false checked below has to come from Open().
    bool ok = true;
    EXPECT_TRUE(opened_without_blocking([&] { ok = reader.Open((dir() / "game.cue").string()); }));
    EXPECT_FALSE(ok);
}

TEST_F(FifoTest, FifoAsCueOrImageIsRefused) {
    for (const char *name : {"fifo.cue", "fifo.bin", "fifo.chd"}) {
        // One FIFO is renamed each round and `fifo` follows it, because the watchdog and the next
        // rename need its current name. After the loop it is fifo.chd, the path that the calls
        // below are given.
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
    chd_error e = CHDERR_NONE;
    EXPECT_TRUE(opened_without_blocking([&] { e = chd_open(fifo.c_str(), CHD_OPEN_READ, nullptr, &f); }));
    EXPECT_NE(e, CHDERR_NONE);
    EXPECT_EQ(f, nullptr);
    std::string error;
    EXPECT_TRUE(opened_without_blocking([&] { EXPECT_FALSE(PSXTovrel::PS1ExeParser::parse_file(fifo, error)); }));
    EXPECT_EQ(error, "Failed to open file: " + fifo);
}

class CueLimits : public psx_test::TempDirTest {};

TEST_F(CueLimits, OversizedCueSheetsAreNotRead) {
    // The new variable is already in scope in its own initializer and hides the member function,
    // hence `this->`.
    const std::filesystem::path dir = this->dir();
    write_text(dir / "a.bin", "x");
    const std::string track = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::string many_files;
    for (int i = 0; i < 100; i++) many_files += "FILE \"a.bin\" BINARY\n";
    // The two REM lines are 4004 and 5004 characters long, on either side of 4096. The last text
    // is the valid sheet padded with newlines to 1048577 bytes, one above 1 MiB.
    struct Case {
        std::string text;
        bool parsed;
    } cases[] = {
        {track, true},
        {"REM " + std::string(4000, 'x') + "\n" + track, true},
        {"REM " + std::string(5000, 'x') + "\n" + track, false},  // a line beyond 4 KiB
        {many_files, false},                                      // more files than a disc has tracks
        {track + std::string((1u << 20) + 1 - track.size(), '\n'), false},  // over 1 MiB
    };
    for (const Case &c : cases) {
        write_text(dir / "game.cue", c.text);
        const CueSheet cue = parse_cue_sheet(dir / "game.cue");
        EXPECT_EQ(cue.parsed, c.parsed) << c.text.size();
        // A refused sheet must not leave a half-filled list behind.
        if (!c.parsed) {
            EXPECT_TRUE(cue.files.empty() && cue.tracks.empty());
        }
    }
}
