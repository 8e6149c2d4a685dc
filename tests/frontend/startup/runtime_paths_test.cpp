// The program folder, the upward search, runtime path resolution, the notices,
// the picker's headless hint, the text helpers and the sidecar path caches.
#include <string>

#include "frontend/startup/sidecar_cache.h"
#include "tests/frontend/bios_fixture.h"
#include "tests/frontend/sidecar_paths_guard.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

using RuntimePathsTest = BiosTest;

// Takes the possible sources of the program folder away one after another, so each expectation
// shows which source comes next. The first call passes a null argv[0] and still gets app_, so that
// answer owes nothing to the command line.
TEST_F(RuntimePathsTest, ProgramFolderFallsBackToAppImageThenArgv0ThenCurrentFolder) {
    EXPECT_EQ(exe_dir_from_argv(nullptr), app_);
    // A module name that fills the system's buffer may be cut: not used.
    runtime_paths_set_module_path_source([] { return "/" + std::string(1039, 'x'); });
    {
        // The module name set above has 1040 characters, one slash and 1039 times x, and is turned
        // down. APPIMAGE comes next: the folder of root_/Game.AppImage is root_, and it wins over
        // the bin in argv[0].
        ScopedEnv image("APPIMAGE", (root_ / "Game.AppImage").string().c_str());
        EXPECT_EQ(exe_dir_from_argv("bin/psxtovrel"), root_);
    }
    // Unset on purpose: a value inherited from the shell would win over argv[0] and hide the step
    // under test.
    ScopedEnv no_image("APPIMAGE", nullptr);
    EXPECT_EQ(exe_dir_from_argv("bin/psxtovrel"), fs::current_path() / "bin");
    // An empty module name counts as no answer too. With argv[0] null or empty as well, nothing is
    // left but ".".
    runtime_paths_set_module_path_source([] { return std::string(); });
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
}

TEST_F(RuntimePathsTest, FindUpwardStartsAtTheFolderOfAFileAndStopsAtTheRoot) {
    // The search returns the folder that holds the relative path, not the path of the file found.
    // From app_/psxtovrel it climbs to root_, because root_/bios/openbios.bin exists.
    put_text(root_ / "bios" / "openbios.bin", "x");
    EXPECT_EQ(find_upward(app_ / "psxtovrel", "bios/openbios.bin"), root_);
    EXPECT_EQ(find_upward(root_, "bios/openbios.bin"), root_);
    // A name found nowhere ends the climb at the top with an empty path, which callers must test
    // for.
    EXPECT_EQ(find_upward(app_, "bios/none-such.bin"), fs::path());
}

TEST_F(RuntimePathsTest, RuntimePathsComeFromBesideTheProgramNeverTheCurrentFolderFirst) {
    EXPECT_EQ(resolve_existing_runtime_path("", argv0()), fs::path());
    // This copy is a decoy. If the current folder were searched first, the next lookup would not
    // give root_/game.toml.
    write_text(dir() / "game.toml", "cwd");  // the current folder
    write_text(root_ / "game.toml", "ancestor");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0()), root_ / "game.toml");
    // The nearest copy wins: once app_ has its own game.toml, the one further up is no longer
    // chosen.
    write_text(app_ / "game.toml", "beside");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0()), app_ / "game.toml");
    // An absolute path is taken as it stands. A missing one gives an empty path with no search,
    // and an existing one is returned although app_ holds a nearer file of that name.
    EXPECT_EQ(resolve_existing_runtime_path((root_ / "gone.toml").string(), argv0()), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path((root_ / "game.toml").string(), argv0()), root_ / "game.toml");
}

TEST_F(RuntimePathsTest, NoticesAlwaysPrintAndShowABoxUnlessHeadless) {
    testing::internal::CaptureStderr();
    launcher_info("Cap", "body");
    launcher_warning("Warn", "text");
    g_headless = 1;
    launcher_warning("Quiet", "only stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cap: body\nWarn: text\nQuiet: only stderr\n");
    // Three notices reached stderr but two reached boxes_, since the third came after g_headless
    // was set.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::info);
    EXPECT_EQ(boxes_[1].kind, NoticeKind::warning);
    EXPECT_EQ(boxes_[1].caption, "Warn");
    EXPECT_EQ(boxes_[1].text, "text");
}

TEST_F(RuntimePathsTest, HeadlessPickerPrintsTheCommandLineHintAndCancels) {
    g_headless = 1;
    // Queued so that a picker opened by mistake would succeed. The false result and the untouched
    // out then prove that headless mode did not ask it.
    picks_.push_back(root_ / "never.bin");
    fs::path out = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Pick BIOS", {}, out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: headless \u2014 cannot prompt for 'Pick BIOS'.\n  Supply it on the command line:  --bios "
              "<path>   (or set it in game.toml).\n");
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(picker_titles_.empty());
    // The pick queued above is still waiting, so this call takes it. The call after it finds the
    // queue empty, which counts as a cancel and leaves out as it was.
    g_headless = 0;
    EXPECT_TRUE(pick_runtime_file("Pick BIOS", {}, out, "--bios"));
    EXPECT_EQ(out, root_ / "never.bin");
    EXPECT_FALSE(pick_runtime_file("Pick BIOS", {}, out, "--bios")) << "cancel";
    EXPECT_EQ(out, root_ / "never.bin");
}

TEST_F(RuntimePathsTest, TextHelpers) {
    EXPECT_EQ(trim_copy(" \t\r\n\v\fa b\n "), "a b");
    EXPECT_EQ(trim_copy(" \t\n"), "");
    // The byte E9 comes back unchanged: letters outside ASCII are not converted.
    EXPECT_EQ(uppercase_ascii("scph-1001.bin\xE9"), "SCPH-1001.BIN\xE9");
    const struct {
        const char *value;
        uint32_t expected;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"42xyz", 42}, {"", 7}, {nullptr, 7}, {"0x1FFFFFFFF", 0xFFFFFFFF}};
    // The prefix picks the base, so "010" is octal 8. Reading stops at the first character that
    // does not fit ("42xyz" gives 42), and an empty or unset variable gives the fallback 7.
    for (const auto &c : cases) {
        ScopedEnv env("PSX_PARITY_TCB", c.value);
        EXPECT_EQ(env_u32_or(PsxEnv::PSX_PARITY_TCB, 7), c.expected) << (c.value ? c.value : "(unset)");
    }
    EXPECT_TRUE(is_console_id_psx("PsX"));
    EXPECT_FALSE(is_console_id_psx("psx1"));
}

TEST_F(RuntimePathsTest, SidecarCachesReadTheFirstLineOnlyAndWriteWhole) {
    EXPECT_EQ(sidecar_cfg_path(argv0(), "bios.cfg"), app_ / "bios.cfg");
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), fs::path()) << "missing";
    // The carriage return has to go along with the line feed, or the path read back would end in a
    // stray character.
    write_text(app_ / "bios.cfg", "C:/games/SCPH1001.BIN\r\n/second/line\n");
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), fs::path("C:/games/SCPH1001.BIN"));
    // An empty first line means no path; the reader does not go on to the second line.
    write_text(app_ / "disc.cfg", "\n/second/line\n");
    EXPECT_EQ(read_cached_path(argv0(), "disc.cfg"), fs::path());
    write_cached_path(argv0(), "bios.cfg", root_ / "my bios.bin");
    EXPECT_EQ(read_text(app_ / "bios.cfg"), (root_ / "my bios.bin").string() + "\n");
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), root_ / "my bios.bin");
    write_cached_path(argv0(), "bios.cfg", fs::path());
    EXPECT_EQ(read_text(app_ / "bios.cfg"), "\n");
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), fs::path()) << "not the program folder";
    // Counts every name that contains bios.cfg, so a leftover such as bios.cfg.tmp would make it
    // 2. The disc.cfg written above does not count.
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(app_))
        entries += e.path().filename().string().find("bios.cfg") != std::string::npos;
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
    const ScopedSidecarPaths restored;
    qe_oxu_set_sidecar_paths(nullptr);
    EXPECT_EQ(g_oxu_keybinds_path, (app_ / "keybinds.ini").string());
    EXPECT_EQ(g_oxu_config_ini_path, (app_ / "config.ini").string());
}

}  // namespace
}  // namespace psx_test
