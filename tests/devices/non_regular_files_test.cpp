// Binding and card files in a state the user may leave them in: a FIFO, a
// file over the size limit, one the user cannot read. Each is refused at once
// with one line naming it, the defaults hold, and the file stays as it was.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_input_map.h"
#include "devices/pads/psx_keybinds.h"
#include "devices/sio/memcard.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace psx_test {
namespace {

// The bindings and card slots are process-wide, so SetUp and TearDown put them back around each
// test.
class NonRegularFiles : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (int p = 1; p <= kPsxKeybindPlayers; ++p) psx_keybinds_reset_player(p);
    }
    void TearDown() override {
        // Both slots are emptied before the base class ends the test, so no card bound to this
        // folder stays in place for the next one.
        const MemcardSlotConfig none[2] = {{"", 0}, {"", 0}};
        memcard_init_slots("", none);
        TempDirTest::TearDown();
    }
    // Runs `read` with `name` a FIFO; returns what it printed.
    std::string read_fifo(const char *name, const std::function<void()> &read) {
        const std::string fifo = (dir() / name).string();
        EXPECT_TRUE(make_fifo(fifo));
        // The readers do not all print to the same stream, so both are captured and joined,
        // standard output first. The order matters to callers that compare the whole text.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(returns_without_blocking(fifo, read)) << name;
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        struct stat st;
        // Looks at the path again after the read: a reader that wrote its defaults there through a
        // rename would have left a regular file.
        EXPECT_TRUE(::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name << " was replaced";
        // The FIFO must go before the next case: the loop writes a regular keybinds.ini, and
        // opening a leftover FIFO of that name for writing would block.
        fs::remove(fifo);
        return out;
    }
};

TEST_F(NonRegularFiles, FifosAreRefusedWithOneLineNamingThem) {
    const std::string not_regular = " is not a regular file (a FIFO)";
    // Each case has the file name, the reader to run on it and the complete text expected. The
    // text is compared as a whole, so a second message fails the test as well as a missing one.
    const struct {
        const char *name;
        std::function<void(const fs::path &)> read;
        std::string line;
    } cases[] = {
        {"input.ini", [](const fs::path &p) { load_input_config_file(p); },
         "psxtovrel: " + (dir() / "input.ini").string() + not_regular + "; the default gamepad mapping is used\n"},
        {"keybinds.ini", [](const fs::path &p) { psx_keybinds_init(p.c_str()); },
         "[Keybinds] " + (dir() / "keybinds.ini").string() + not_regular +
             "; the file is left as it is and the default bindings are used\n"},
        {"config.ini", [](const fs::path &p) { host_keymap_load(p.c_str()); },
         "host_keymap: " + (dir() / "config.ini").string() + not_regular + "; the built-in hotkeys are used\n"},
        {"card1.mcd",
         [](const fs::path &p) {
             // The slot config holds a bare char pointer, so the string needs a name that outlives
             // the call; p.string().c_str() inside the initialiser would dangle.
             const std::string path = p.string();
             const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {"", 0}};
             memcard_init_slots("", slots);
             EXPECT_EQ(memcard_is_present(0), 0);
         },
         "psxtovrel: memory card left untouched and not inserted: " + (dir() / "card1.mcd").string() + not_regular +
             "\n"},
    };
    for (const auto &c : cases) {
        // input.ini's reader goes on to keybinds.ini beside it: a regular one.
        write_text(dir() / "keybinds.ini", "[player1]\ncross = K\n");
        // For this case the name itself must be free, or the FIFO could not be made.
        if (std::string(c.name) == "keybinds.ini") fs::remove(dir() / "keybinds.ini");
        std::string out = read_fifo(c.name, [&] { c.read(dir() / c.name); });
        const size_t loaded = out.find("[Keybinds] Loaded");
        // Cuts the line about the regular keybinds.ini, from its start through its newline. The
        // count is the newline's position + 1 - loaded, so the text on both sides stays for the
        // comparison.
        if (loaded != std::string::npos) out.erase(loaded, out.find('\n', loaded) + 1 - loaded);
        EXPECT_EQ(out, c.line) << c.name;
    }
}

TEST_F(NonRegularFiles, BindingFilesOverTheLimitAreLeftAlone) {
    for (const char *name : {"input.ini", "keybinds.ini"}) {
        // The start of each file holds valid bindings that differ from the defaults, so a reader
        // that took just the first part of the file would be noticed below.
        write_text(dir() / name, "[mapping]\ncross = b\n[player1]\ncross = K\n");
        // Growing the file pads it with zero bytes to 16777217, one byte over the limit.
        fs::resize_file(dir() / name, (16u << 20) + 1);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // One call covers both files, as this reader goes on to the keybinds.ini beside input.ini.
    load_input_config_file(dir() / "input.ini");
    // The text is not needed, but the capture must be ended.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psxtovrel: cannot read " + (dir() / "input.ini").string() +
                       ": the file is larger than 16 MiB; the default gamepad mapping is used\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("[Keybinds] cannot read " + (dir() / "keybinds.ini").string() + ": the file is larger than 16 MiB"),
        std::string::npos)
        << err;
    // Row 4 is cross. The file's "cross = b" would have given button 1 here, and its "cross = K"
    // scancode 14 below.
    EXPECT_EQ(controller_map[4].sources, (std::vector<PadSource>{{kPadSourceButton, 0}}));  // the default
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);                                           // X, the default
    for (const char *name : {"input.ini", "keybinds.ini"}) EXPECT_EQ(fs::file_size(dir() / name), (16u << 20) + 1);
}

// The user's bindings in a file that cannot be read are never written over.
TEST_F(NonRegularFiles, AnUnreadableKeybindsFileIsReportedAndKept) {
    const std::string text = "[player1]\ncross = K\n";
    write_text(dir() / "keybinds.ini", text);
    // The folder is open to everyone, so the other user could replace the file. If it survives,
    // that is because the save held back and not because the folder's mode stopped it.
    chmod(dir().c_str(), 0777);
    chmod((dir() / "keybinds.ini").c_str(), 0);
    // File modes do not stop root, so the check needs a user they apply to. The result comes back
    // as an exit code and captured output, which are checked below.
    const OtherUserRun run = run_where_modes_hold([&] {
        psx_keybinds_init(dir().c_str());
        // The save must remember that the load failed; writing the defaults now would lose the
        // user's bindings.
        psx_keybinds_save();
        return psx_keybinds_get_button(1, 4) == 27 ? 0 : 1;  // the default X
    });
    if (!run.ran) GTEST_SKIP() << "cannot run as a user that file modes stop";
    EXPECT_EQ(run.exit_code, 0);
    const std::string path = (dir() / "keybinds.ini").string();
    EXPECT_EQ(run.output, "[Keybinds] cannot read " + path +
                              ": Permission denied; the file is left as it is and the default bindings are used\n"
                              "[Keybinds] not saved: " +
                              path + " could not be read, so it is left as it is\n");
    // Gives the file back its read permission so that its text can be compared.
    chmod((dir() / "keybinds.ini").c_str(), 0644);
    EXPECT_EQ(read_text(dir() / "keybinds.ini"), text);
    // Counts the folder's entries: keybinds.ini alone gives 1, and a temporary file left by the
    // save would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1) << "no temporary left";
}

// A "[mapping.<guid>]" section costs what it holds: tens of thousands of bare
// headers take a few megabytes, not a full map each.
TEST_F(NonRegularFiles, BareGuidSectionsCostWhatTheyHold) {
    constexpr int kSections = 20000;
    std::string text;
    for (int i = 0; i < kSections; i++) text += "[mapping." + std::to_string(i) + "]\n";
    // Names a section that already exists, so the map count stays at 20000 while section 7 alone
    // gets a binding of its own.
    text += "[mapping.7]\ncross = y\n";
    write_text(dir() / "input.ini", text);
    write_text(dir() / "keybinds.ini", "");
    testing::internal::CaptureStdout();
    // uordblks is the number of bytes malloc has handed out, so the difference around the load is
    // what the maps keep, not what parsing used for a while.
    const size_t before = mallinfo2().uordblks;
    load_input_config_file(dir() / "input.ini");
    const size_t after = mallinfo2().uordblks;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(controller_maps_by_guid.size(), size_t(kSections));
    // The guard keeps the unsigned difference from wrapping if the heap shrank. 512 bytes for each
    // of 20000 sections allows just under 10.24 MB.
    EXPECT_LT((after > before ? after - before : 0) / kSections, 512u) << "bytes per bare section";
    ASSERT_NE(controller_maps_by_guid.find("7"), nullptr);
    EXPECT_EQ((*controller_maps_by_guid.find("7"))[4].sources, (std::vector<PadSource>{{kPadSourceButton, 3}}));
    // A section without bindings still answers as a full map: cross is button 0, and the change to
    // section 7 has not reached it.
    EXPECT_EQ((*controller_maps_by_guid.find("8"))[4].sources, (std::vector<PadSource>{{kPadSourceButton, 0}}));
}

}  // namespace
}  // namespace psx_test
