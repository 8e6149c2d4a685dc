// The built-in file browser: the pattern check and the order of its list as
// tables, a real folder listed, where it opens, the folder field's texts,
// and a choice applied by kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_file_picker.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// The three patterns PickerFolderTest::open also passes, so the listing test filters the folder
// just as the opening tests do.
const std::vector<std::string> kDiscPatterns = {"*.cue", "*.bin", "*.car"};

// The file's name decides and case is ignored. "x.cue.bak" fails because its end is not ".cue",
// and "cue" fails because "*.cue" needs the dot. "*.*" still takes a name without a dot. A list
// with no patterns and a list holding one empty pattern both let every file through.
TEST(BuiltinPickerTest, PatternMatching) {
    struct Case {
        const char *path;
        std::vector<std::string> patterns;
        bool want;
    } cases[] = {
        {"/d/Game.CUE", kDiscPatterns, true},
        {"/d/Game.Bin", kDiscPatterns, true},
        {"/d/x.cue.bak", kDiscPatterns, false},
        {"/d/cue", kDiscPatterns, false},
        {"/d/noext", {"*.*"}, true},
        {"/d/noext", {"*"}, true},
        {"/d/anything", {}, true},
        {"/d/exact.txt", {"EXACT.txt"}, true},
        {"/d/a.iso", {"*.cue"}, false},
        {"/d/a.iso", {""}, true},
    };
    for (const Case &c : cases) EXPECT_EQ(builtin_picker_matches_patterns(c.path, c.patterns), c.want) << c.path;
}

// Folders come before files, and each group goes by name without regard to case. The folders b, A,
// ab, a become A, a, ab, b, and the files c.cue, B.cue become B.cue, c.cue. A byte order would put
// "A" and "B" ahead of all small letters.
TEST(BuiltinPickerTest, SortOrder) {
    std::vector<BuiltinPickerEntry> e = {{"/x/c.cue", false}, {"/x/b", true},  {"/x/B.cue", false},
                                         {"/x/A", true},      {"/x/ab", true}, {"/x/a", true}};
    builtin_picker_sort(e);
    std::vector<std::string> order;
    for (const BuiltinPickerEntry &x : e) order.push_back(x.path);
    // Names equal but for case keep their order.
    EXPECT_EQ(order, (std::vector<std::string>{"/x/A", "/x/a", "/x/ab", "/x/b", "/x/B.cue", "/x/c.cue"}));
}

// Gives each test a games folder on disk, a PlayStation model and a controlled environment. The
// picker's own state is global (g_rom_picker, g_disc_slot_target) and not part of the fixture, so
// it has to be reset by hand.
class PickerFolderTest : public TempDirTest {
protected:
    // The base SetUp runs first because the paths below are built from dir(). The names are chosen
    // for the listing: folders and files in mixed case, notes.txt that no disc pattern takes, and
    // "a##b.cue", whose "##" ImGui would read as the start of an id.
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir() / "games" / "b");
        fs::create_directories(dir() / "games" / "A");
        for (const char *f : {"c.cue", "B.cue", "notes.txt", "Game (Disc 1).cue", "Game (Disc 2).bin", "a##b.cue"})
            write_text(dir() / "games" / f, "");
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        // A hint or program path set on the machine running the tests would change where the
        // browser opens, so both are cleared. HOME points at the temporary directory to make the
        // fallback folder predictable.
        envs.set("TOVREL_DISC_HINT", nullptr);
        envs.set("TOVREL_APPIMAGE_PATH", nullptr);
        envs.set("HOME", dir().c_str());
    }
    // The globals outlive the test: a picker left open or a slot target left at 1 would carry over
    // into the next one. The environment is reset before the base TearDown, since HOME points into
    // the base's directory.
    void TearDown() override {
        g_rom_picker.open = false;
        g_disc_slot_target = -1;
        envs.clear();
        TempDirTest::TearDown();
    }
    // Only the kind varies between calls, so a different title, folder or selection comes from the
    // kind or the environment. Tests call it again over a picker that is still open.
    void open(int kind) {
        const char *patterns[] = {"*.cue", "*.bin", "*.car"};
        open_builtin_file_picker(m.get(), kind, "", patterns, 3, "PlayStation disc (.cue/.bin/.car)", false);
    }
    std::unique_ptr<LauncherModel> m;
    ScopedEnvs envs;
};

// Patterns filter files but not folders, so A and b stay while notes.txt drops out. "a##b.cue"
// must come back whole, because the path is what gets opened.
TEST_F(PickerFolderTest, ListsFoldersThenMatchingFiles) {
    std::vector<BuiltinPickerEntry> list;
    ASSERT_TRUE(builtin_picker_list((dir() / "games").string(), kDiscPatterns, list));
    std::vector<std::string> names;
    for (const BuiltinPickerEntry &e : list)
        names.push_back((e.folder ? "[Folder] " : "") + fs::path(e.path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"[Folder] A", "[Folder] b", "a##b.cue", "B.cue", "c.cue",
                                               "Game (Disc 1).cue", "Game (Disc 2).bin"}));
    // The list still holds seven entries from the first call. A failed listing must empty it, or
    // the old folder's files would appear under the new folder.
    EXPECT_FALSE(builtin_picker_list((dir() / "missing").string(), kDiscPatterns, list));
    EXPECT_TRUE(list.empty());
}

// The steps build on each other: the hint set first stays set to the end, so the later openings
// also show which kinds ignore it.
TEST_F(PickerFolderTest, WhereItOpens) {
    // The hint names a disc: its folder, the file preselected.
    const std::string hint = (dir() / "games" / "c.cue").string();
    envs.set("TOVREL_DISC_HINT", hint.c_str());
    open(kPickerGame);
    EXPECT_TRUE(g_rom_picker.open);
    EXPECT_STREQ(g_rom_picker.title, "Select game file");
    EXPECT_EQ(std::string(g_rom_picker.folder), (dir() / "games").string());
    EXPECT_EQ(std::string(g_rom_picker.selected), hint);
    EXPECT_TRUE(g_rom_picker.focus_file);
    // A disc slot ignores the hint: the program's folder when known, else HOME.
    open(kPickerDiscSlot);
    EXPECT_EQ(std::string(g_rom_picker.folder), dir().string());
    // The previous opening had preselected c.cue; opening again must not keep that choice.
    EXPECT_STREQ(g_rom_picker.selected, "");
    const std::string image = (dir() / "games" / "b" / "psxtovrel.AppImage").string();
    // The AppImage file is never created. Only its parent folder "b" exists, and that is where the
    // browser opens.
    envs.set("TOVREL_APPIMAGE_PATH", image.c_str());
    open(kPickerDiscSlot);
    EXPECT_EQ(std::string(g_rom_picker.folder), (dir() / "games" / "b").string());
    open(kPickerBios);
    EXPECT_STREQ(g_rom_picker.title, "Select BIOS file");
}

TEST_F(PickerFolderTest, FolderFieldAndUseSelectedFile) {
    open(kPickerGame);
    // A file typed into the folder field is refused with the field's text.
    std::snprintf(g_rom_picker.folder, sizeof g_rom_picker.folder, "%s", (dir() / "games" / "c.cue").c_str());
    // The check reads the global folder field and answers through the error field. c.cue exists
    // but is no folder, so existence alone is not enough.
    builtin_picker_check_folder();
    EXPECT_STREQ(g_rom_picker.error, "That folder does not exist or cannot be opened.");
    // A good folder must also clear the message left by the refusal before it.
    std::snprintf(g_rom_picker.folder, sizeof g_rom_picker.folder, "%s", (dir() / "games").c_str());
    builtin_picker_check_folder();
    EXPECT_STREQ(g_rom_picker.error, "");
    // Not a matching file: the kind's message.
    std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", (dir() / "games" / "notes.txt").c_str());
    // notes.txt does exist, so the refusal comes from the patterns and not from a missing file.
    EXPECT_FALSE(builtin_picker_use_selected());
    EXPECT_STREQ(g_rom_picker.error, "Select an existing file matching this game's file types.");
    // Picking "Game (Disc 2).bin" for disc slot 1 of a two-disc set puts it there.
    static const TovrelLauncherCDisc discs[2] = {};
    m->discs = discs;
    m->disc_count = 2;
    // The selected disc is 0 while the target below is 1, so the result shows that the path goes
    // to the target slot and not to the selected disc.
    m->disc_selected = 0;
    open(kPickerDiscSlot);
    g_disc_slot_target = 1;
    const std::string disc2 = (dir() / "games" / "Game (Disc 2).bin").string();
    std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", disc2.c_str());
    // Accepting a choice and applying it are two steps: this one checks the file, and
    // builtin_picker_apply then writes the path to the model.
    ASSERT_TRUE(builtin_picker_use_selected());
    builtin_picker_apply(m.get(), disc2.c_str());
    EXPECT_EQ(std::string(m->disc_paths[1]), disc2);
    // Applying uses up the target. Left at 1, it could send a later choice to the same slot.
    EXPECT_EQ(g_disc_slot_target, -1);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

// Without a desktop dialog a view's request opens the built-in browser in
// its mode (nothing is silent), and the choice reaches the view's answer:
// an existing file the patterns take, the folder shown, or a new file's
// name joined to the folder shown; a bad choice says why and answers nothing.
class PathPickerTest : public TempDirTest {
protected:
    // "old" serves both as a folder to list and as the parent for a card given by full path;
    // notes.txt is an existing file that "*.mcd" does not take.
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir() / "cards" / "old");
        write_text(dir() / "cards" / "a.mcd", "");
        write_text(dir() / "cards" / "notes.txt", "");
    }
    // X11 and Wayland each name their display in a variable of their own, so both are cleared. As
    // members they take effect before SetUp and last for the whole test.
    ScopedEnv no_display{"DISPLAY", nullptr};
    ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
};

// For a new file, "new.mcd" is joined to the folder shown, while a full path is used as it stands.
// "old" is refused because it names a folder, and "none/c.mcd" because its parent does not exist.
// In folder mode the typed field stays empty and the folder shown is the answer.
TEST_F(PathPickerTest, WithoutADialogTheBrowserAnswersInEveryMode) {
    static const char *const kCards[] = {"*.mcd"};
    const std::string cards = (dir() / "cards").string();
    struct Case {
        const char *what;
        int mode;
        std::string typed;   // the File (or Name) field
        std::string answer;  // "" when refused
        std::vector<std::string> listed;
    } cases[] = {
        {"an existing card", kPickOpenFile, cards + "/a.mcd", cards + "/a.mcd", {"old", "a.mcd"}},
        {"a file of another type", kPickOpenFile, cards + "/notes.txt", "", {"old", "a.mcd"}},
        {"the folder shown", kPickFolder, "", cards, {"old"}},
        {"a new card's name", kPickSaveName, "new.mcd", cards + "/new.mcd", {"old", "a.mcd"}},
        {"a new card by its full path", kPickSaveName, cards + "/old/b.mcd", cards + "/old/b.mcd", {"old", "a.mcd"}},
        {"no name", kPickSaveName, "", "", {"old", "a.mcd"}},
        {"a folder as the name", kPickSaveName, "old", "", {"old", "a.mcd"}},
        {"a name in a missing folder", kPickSaveName, "none/c.mcd", "", {"old", "a.mcd"}},
    };
    for (const Case &c : cases) {
        LauncherModel m{};
        std::string answered;
        request_path_picker(&m, c.mode, "Pick", kCards, 1, "Memory cards",
                            [&](LauncherModel *, const std::string &path) { answered = path; });
        ASSERT_TRUE(g_rom_picker.open) << c.what << ": the browser opens";
        EXPECT_EQ(g_rom_picker.kind, kPickerPath) << c.what;
        EXPECT_EQ(g_rom_picker.mode, c.mode) << c.what;
        // Written after the request, so the case does not depend on the folder the browser opened
        // in.
        std::snprintf(g_rom_picker.folder, sizeof g_rom_picker.folder, "%s", cards.c_str());
        std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", c.typed.c_str());
        std::vector<BuiltinPickerEntry> entries;
        // The last argument asks for folders only, which is why the folder case lists "old"
        // without a.mcd.
        ASSERT_TRUE(builtin_picker_list(g_rom_picker.folder, g_rom_picker.patterns, entries, c.mode == kPickFolder));
        std::vector<std::string> names;
        for (const BuiltinPickerEntry &e : entries) names.push_back(fs::path(e.path).filename().string());
        EXPECT_EQ(names, c.listed) << c.what;
        const bool good = builtin_picker_use_selected();
        EXPECT_EQ(good, !c.answer.empty()) << c.what;
        EXPECT_EQ(g_rom_picker.error[0] != 0, c.answer.empty()) << c.what << ": a refusal says why";
        // Applied only after acceptance, so a refused case leaves the answer empty.
        // builtin_picker_choice gives the full path, already joined for a bare name.
        if (good) builtin_picker_apply(&m, builtin_picker_choice().c_str());
        EXPECT_EQ(answered, c.answer) << c.what;
        g_rom_picker.open = false;
        // The callback captures the local string by reference, and that string dies at the end of
        // this pass. Dropping the callback keeps the global picker from holding a dangling
        // reference.
        g_rom_picker.answer = nullptr;
    }
}

}  // namespace
}  // namespace psx_test
