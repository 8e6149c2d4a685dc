// The per-game options file: round trip through guest RAM, the reader's
// refusals and number forms, and no file of zeros.
#include <cstring>
#include <string>
#include <vector>

#include "frontend/settings/game_options_store.h"
#include "runtime/bus/memory_storage.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// Exercises the options store against real files. game_options_configure takes a path with
// parallel tables of guest addresses, sizes, names and ranges, and reads the file there;
// game_options_save_now writes the current guest bytes back as text. The tests set bytes in ram,
// save or plant a file, configure again, then compare the text on disk, the loaded values and the
// status counters. The store is process-wide state, so tests configure it themselves and the
// fixture disarms it afterwards.
constexpr uint32_t kVolume = 0x80100000;     // 1 byte
constexpr uint32_t kVibration = 0x80100010;  // 2 bytes, range 0..300

class GameOptionsStoreTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path_ = (dir() / "QKTV_318.62.options").string();
        // The mask turns guest address 0x80100000 into offset 0x100000 in ram. Clearing 0x20 bytes
        // covers both options, at offsets 0 and 0x10, so the zero-value test does not depend on
        // what ran before.
        memset(ram + (kVolume & 0x1FFFFF), 0, 0x20);
    }
    void TearDown() override {
        // A null path and a count of 0 disarm the store, so it no longer refers to this test's
        // file when the folder's own teardown runs.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        TempDirTest::TearDown();
    }
    void configure() {
        // The tables are static so that the pointers handed over stay valid after this function
        // returns.
        static const uint32_t addrs[] = {kVolume, kVibration};
        static const int sizes[] = {1, 2};
        static const char *const names[] = {"volume", "vibration"};
        static const int32_t mins[] = {INT32_MIN, 0};
        static const int32_t maxs[] = {INT32_MAX, 300};
        game_options_configure(path_.c_str(), addrs, sizes, names, mins, maxs, 2);
    }
    // 0xDEAD stands for "not loaded". It cannot be mistaken for a real value: volume is one byte
    // and vibration stops at 300.
    uint32_t loaded(int index) {
        uint32_t value = 0xDEAD;
        return game_options_loaded_value(index, &value) ? value : 0xDEAD;
    }
    std::string path_;
};

TEST_F(GameOptionsStoreTest, ValuesInGuestRamSurviveARestart) {
    configure();
    ram[kVolume & 0x1FFFFF] = 7;
    ram[kVibration & 0x1FFFFF] = 0x2C;  // 300, little-endian
    ram[(kVibration & 0x1FFFFF) + 1] = 0x01;
    game_options_save_now();
    EXPECT_EQ(read_text(path_),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\nvolume=7\nvibration=300\n");
    // A second configure plays the part of the restart: it reads the file just written.
    configure();
    EXPECT_EQ(loaded(0), 7u);
    EXPECT_EQ(loaded(1), 300u);
    const GameOptionsStatus status = game_options_status();
    EXPECT_EQ(status.have_file, 1);
    EXPECT_EQ(status.matched, 2);
    // The write goes through a temporary file that does not stay behind.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"QKTV_318.62.options"});
}

TEST_F(GameOptionsStoreTest, ReaderTakesNumberFormsAndRefusesWhatDoesNotFit) {
    // Number prefixes count, so 010 is octal 8. A format_version of 2 refuses the whole file,
    // while 0, 1 or no version passes. rejected counts out-of-range values such as 301 and -1, not
    // lines with an unknown name or no equals sign. With a repeated name the last accepted value
    // wins, so volume=1 then volume=2 gives 2.
    struct Case {
        const char *text;
        uint32_t volume, vibration;  // 0xDEAD: not loaded
        int rejected, version_rejected;
    } cases[] = {
        {"volume=0x10\nvibration=010\n", 16, 8, 0, 0},
        {"format_version=2\nvolume=3\n", 0xDEAD, 0xDEAD, 0, 1},
        {"format_version=1\nvolume=3\n", 3, 0xDEAD, 0, 0},
        {"format_version=0\nvolume=3\n", 3, 0xDEAD, 0, 0},
        {"volume =3\nvibration=301\n", 0xDEAD, 0xDEAD, 1, 0},  // "volume " is another name
        {"# volume=1\n\nnoequals\nvibration=-1\nvibration=5\nvolume=1\nvolume=2\n", 2, 5, 1, 0},
    };
    for (const Case &c : cases) {
        write_text(path_, c.text);
        configure();
        const GameOptionsStatus status = game_options_status();
        EXPECT_EQ(loaded(0), c.volume) << c.text;
        EXPECT_EQ(loaded(1), c.vibration) << c.text;
        EXPECT_EQ(status.rejected, c.rejected) << c.text;
        EXPECT_EQ(status.version_rejected, c.version_rejected) << c.text;
        // have_file is set only when some value was loaded; a file refused for its version counts
        // as no file.
        EXPECT_EQ(status.have_file, c.volume != 0xDEAD || c.vibration != 0xDEAD) << c.text;
    }
}

TEST_F(GameOptionsStoreTest, NoFileOfZerosIsCreatedButALoadedFileIsKeptCurrent) {
    configure();
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(path_));
    write_text(path_, "volume=4\n");
    configure();
    // ram still holds the zeros from SetUp, because configure keeps the 4 as a loaded value
    // without writing it to the guest. The zeros must be saved here, or the old 4 would come back
    // at the next start.
    game_options_save_now();  // the player set the option back to 0
    EXPECT_EQ(read_text(path_),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\nvolume=0\nvibration=0\n");
}

TEST_F(GameOptionsStoreTest, AtMostThirtyTwoOptionsAndNamelessOnesAreCalledF) {
    std::vector<uint32_t> addrs(40, kVolume);
    std::vector<int> sizes(40, 1);
    std::vector<const char *> names(40, nullptr);
    // Null range tables give each option the full int32 range, as the report below shows.
    game_options_configure(path_.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 40);
    EXPECT_EQ(game_options_status().count, 32);
    char json[8192];
    const int n = game_options_debug_json(json, sizeof json);
    const std::string report(json, n);
    EXPECT_EQ(report.find("{\"count\":32,\"have_file\":0,\"fopen\":0,"), 0u) << report;
    EXPECT_NE(report.find("{\"name\":\"f\",\"addr\":\"0x80100000\",\"size\":1,\"min\":-2147483648,"
                          "\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":0}"),
              std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 2), "]}");
    // A small buffer is never overrun and stays terminated.
    char small[40];
    // The result is the number of characters stored, 40 less the terminator, not the length the
    // full report would need as with snprintf.
    EXPECT_EQ(game_options_debug_json(small, sizeof small), 39);
    EXPECT_EQ(strlen(small), 39u);
}

TEST_F(GameOptionsStoreTest, AFailedWriteIsReportedAndTheReportEscapesNames) {
    const std::string blocked = (dir() / "missing_folder" / "game.options").string();
    static const uint32_t addrs[] = {kVolume};
    static const int sizes[] = {1};
    static const char *const names[] = {"say \"hi\"\\"};
    game_options_configure(blocked.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    // The value must not be zero: with no file loaded, all-zero options are not written and no
    // error would appear.
    ram[kVolume & 0x1FFFFF] = 1;
    testing::internal::CaptureStderr();
    game_options_save_now();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "psxtovrel: game options: cannot create a temporary file beside " + blocked +
                       ": No such file or directory\n");
    EXPECT_EQ(err.find(blocked), err.rfind(blocked)) << "names the file once: " << err;
    char json[1024];
    const std::string report(json, game_options_debug_json(json, sizeof json));
    EXPECT_NE(report.find("\"name\":\"say \\\"hi\\\"\\\\\""), std::string::npos) << report;
}

// A FIFO or an oversized file in the file's place is refused with one line;
// the options keep the game's own values.
TEST_F(GameOptionsStoreTest, AFileThatCannotBeReadIsRefusedWithOneLine) {
    ASSERT_TRUE(make_fifo(path_));
    testing::internal::CaptureStderr();
    // Opening a FIFO for reading can wait forever for a writer, so configure runs under a guard
    // that fails the test instead of hanging it.
    EXPECT_TRUE(returns_without_blocking(path_, [&] { configure(); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "psxtovrel: game options: " + path_ +
                                                          " is not a regular file (a FIFO); the options start from the "
                                                          "game's values\n");
    EXPECT_EQ(game_options_status().fopen, 0);
    std::filesystem::remove(path_);
    write_text(path_, "volume=3\n");
    // 16u << 20 is 16777216 bytes, so this is the first size over the limit. The file still begins
    // with a valid volume=3, which shows that it is refused as a whole.
    std::filesystem::resize_file(path_, (16u << 20) + 1);
    testing::internal::CaptureStderr();
    configure();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(": the file is larger than 16 MiB"), std::string::npos);
    EXPECT_EQ(loaded(0), 0xDEADu);
}

TEST_F(GameOptionsStoreTest, NothingIsArmedWithoutPathOrOptions) {
    configure();
    // Two options were armed just before, so a count of 0 shows that a null path drops them,
    // whatever count is passed.
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3);
    EXPECT_EQ(game_options_status().count, 0);
    // A nonzero value rules out the other reason for writing no file, that all options are zero.
    ram[kVolume & 0x1FFFFF] = 9;
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace psx_test
