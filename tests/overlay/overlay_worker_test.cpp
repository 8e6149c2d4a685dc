// The overlay worker's start-up: where the capture store lives, its messages,
// the environment switches and the default compile command.
#include <gtest/gtest.h>

#include "frontend/overlay_worker/overlay_worker.h"
#include "frontend/startup/runtime_paths.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_path.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/cycles/psx_charging.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace psx_test;
namespace fs = std::filesystem;

// The capture, autocompile and loader state outlives a single test, so it is reset around each
// one. exe_ sits two levels below "a", which lets a test put a settings file in a parent of the
// program's folder and outside the project.
class OverlayWorker : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        project_ = dir() / "proj";
        exe_ = dir() / "a" / "b" / "bin";
        fs::create_directories(project_);
        fs::create_directories(exe_);
        autocompile_reset();
        overlay_capture_reset();
    }
    void TearDown() override {
        autocompile_reset();
        overlay_capture_reset();
        overlay_loader_reset();
        TempDirTest::TearDown();
    }
    // Uses the same game id as run(); it becomes a folder name when only a capture root is set.
    fs::path resolve() { return resolve_overlay_capture_path(project_, exe_, "GAME-1"); }
    // Runs the worker; its standard output.
    std::string run(OverlayWorkerInputs in) {
        // in is a copy, so these assignments do not reach the caller's inputs, which
        // MessagesAndSwitches changes and passes again.
        in.program_path = (exe_ / "psxtovrel").string();
        in.project_root = project_;
        in.game_id = "GAME-1";
        testing::internal::CaptureStdout();
        overlay_worker(in);
        return testing::internal::GetCapturedStdout();
    }
    fs::path project_, exe_;
};

TEST_F(OverlayWorker, CaptureStorePath) {
    // Both variables are removed first: the environment wins over the files, so a value set on the
    // developer's machine would hide every file case below.
    ScopedEnv no_caps("PSX_OVERLAY_CAPTURES", nullptr);
    ScopedEnv no_root("PSX_OVERLAY_CAPTURE_ROOT", nullptr);
    // Nothing set anywhere: beside the program.
    EXPECT_EQ(resolve(), exe_ / "overlay_captures.json");
    // A .env in a parent of the exe folder is never read.
    write_text(dir() / "a" / ".env", "PSX_OVERLAY_CAPTURES=/nowhere.json\n");
    EXPECT_EQ(resolve(), exe_ / "overlay_captures.json");
    // .psxtovrel.env in a parent: resolves against that folder.
    write_text(dir() / "a" / ".psxtovrel.env", "PSX_OVERLAY_CAPTURE_ROOT=store\n");
    // A root gets the game id and the file name appended, while PSX_OVERLAY_CAPTURES names the
    // file itself.
    EXPECT_EQ(resolve(), dir() / "a" / "store" / "GAME-1" / "overlay_captures.json");
    // The project root's .env comes first; quotes stripped when both ends match.
    write_text(project_ / ".env", "PSX_OVERLAY_CAPTURE_ROOT='store'\n");
    EXPECT_EQ(resolve(), project_ / "store" / "GAME-1" / "overlay_captures.json");
    // .psxtovrel.env that sets neither key does not stop the search; comments are skipped.
    write_text(project_ / ".psxtovrel.env", "# PSX_OVERLAY_CAPTURES=x.json\nOTHER=1\nno equals sign\n");
    EXPECT_EQ(resolve(), project_ / "store" / "GAME-1" / "overlay_captures.json");
    write_text(project_ / ".psxtovrel.env",
               "  PSX_OVERLAY_CAPTURES  =  \"a b.json\"  \nPSX_OVERLAY_CAPTURES=\"half'\n");
    // The half-quoted value is a relative path like any other and is joined to the project root
    // with its quotes.
    EXPECT_EQ(resolve(), project_ / "\"half'");  // a later line overrides; mismatched quotes stay
    // Blanks around the key and the value are dropped; the one inside the quotes is kept.
    write_text(project_ / ".psxtovrel.env", "PSX_OVERLAY_CAPTURES = \"a b.json\"\n");
    EXPECT_EQ(resolve(), project_ / "a b.json");
    {
        // The environment first: relative to the project root, and no file is read.
        ScopedEnv caps("PSX_OVERLAY_CAPTURES", "caps/x.json");
        EXPECT_EQ(resolve(), project_ / "caps" / "x.json");
        ScopedEnv root("PSX_OVERLAY_CAPTURE_ROOT", "store");
        // With both variables set, the one that names a file wins over the root.
        EXPECT_EQ(resolve(), project_ / "caps" / "x.json");
    }
    {
        // caps went out of scope with the block above, so the root applies now. The path is
        // normalised: store/./x/.. is store.
        ScopedEnv root("PSX_OVERLAY_CAPTURE_ROOT", "store/./x/..");
        EXPECT_EQ(resolve(), project_ / "store" / "GAME-1" / "overlay_captures.json");
    }
    {
        ScopedEnv caps("PSX_OVERLAY_CAPTURES", (dir() / "abs" / "c.json").c_str());
        EXPECT_EQ(resolve(), dir() / "abs" / "c.json");
        // Resolving also creates the folder that will hold the store.
        EXPECT_TRUE(fs::is_directory(dir() / "abs"));
    }
    {
        // A regular file stands where the folder would have to be, so creating it fails. The
        // fallback is the path beside the program, although the project's .psxtovrel.env still
        // names a store.
        write_text(dir() / "blocker", "a file");
        ScopedEnv caps("PSX_OVERLAY_CAPTURES", (dir() / "blocker" / "c.json").c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve(), exe_ / "overlay_captures.json");
        EXPECT_NE(testing::internal::GetCapturedStderr().find("psxtovrel: cannot create overlay capture store "),
                  std::string::npos);
    }
}

TEST_F(OverlayWorker, MessagesAndSwitches) {
    ScopedEnv no_cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr);
    ScopedEnv no_off("PSX_OVERLAY_AUTOCOMPILE_OFF", nullptr);
    ScopedEnv caps("PSX_OVERLAY_CAPTURES", "caps.json");
    OverlayWorkerInputs in;
    // One address gives "1 entry" in the message; the three further down give "3 entries".
    in.native_block = {0x80010000};
    in.backend = "gcc";
    std::string out = run(in);
    EXPECT_NE(out.find("psxtovrel: additive overlay capture store = " + (project_ / "caps.json").string() +
                       " (+ .d history)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxtovrel: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
    EXPECT_EQ(out.find("toolchain"), std::string::npos);  // no interpreter, no command, gcc: silent
    EXPECT_EQ(out.find("autocompile enabled"), std::string::npos);
    EXPECT_EQ(code_provider_active()->configured(), 0);

    in.native_block = {1, 2, 3};
    // An explicit command enables autocompile without a toolchain beside the program.
    in.has_compile_cmd = true;
    in.compile_cmd = "/bin/true";
    struct Case {
        const char *off;
        bool enabled;
    } cases[] = {{nullptr, true}, {"0", true}, {"", true}, {"no", false}};
    // Of these four values only "no" switches autocompile off; unset, empty and "0" leave it on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.off ? c.off : "(unset)");
        // The previous round has configured these, so without the resets a disabled case could
        // still see the enabled one's state.
        autocompile_reset();
        overlay_capture_reset();
        overlay_loader_reset();
        ScopedEnv off("PSX_OVERLAY_AUTOCOMPILE_OFF", c.off);
        out = run(in);
        EXPECT_NE(out.find("seeded with 3 entries\n"), std::string::npos);
        // Derived from the same program path that run() passes in.
        const fs::path cache = exe_dir_from_argv((exe_ / "psxtovrel").c_str()) / "cache";  // beside the program
        EXPECT_EQ(out.find("overlay autocompile enabled (gcc); cache=" + cache.string()) != std::string::npos,
                  c.enabled)
            << out;
        EXPECT_EQ(out.find("overlay autocompile disabled by environment") != std::string::npos, !c.enabled);
        EXPECT_EQ(autocompile_configured(), c.enabled ? 1 : 0);
    }
}

TEST_F(OverlayWorker, DefaultCommandIsAnArgumentVector) {
    OverlayToolchain tc = overlay_toolchain_at(exe_);
    // The blank, quote and $(x) must reach argv unchanged as one element, since no shell reads it.
    tc.captures = dir() / "it's $(x).json";
    // The mode is global and read while the command is built. It is put back before the first
    // check, so a failure cannot leak it into other tests.
    const int cps = g_psx_cps_mode;
    g_psx_cps_mode = 1;
    const AutocompileCommand tcc = build_overlay_compile_command(tc, "tcc");
    g_psx_cps_mode = 0;
    const AutocompileCommand gcc = build_overlay_compile_command(tc, "gcc");
    g_psx_cps_mode = cps;
    const std::string folder = (exe_ / "overlay_toolchain").string();
    // The part both compilers share, in the exact order, because whole vectors are compared. The
    // game.toml argument is the default, as the test sets only captures.
    const std::vector<std::string> head = {folder + "/python",  folder + "/compile_overlays.py",
                                           "--captures",        (dir() / "it's $(x).json").string(),
                                           "--game-toml",       "game.toml",
                                           "--recompiler",      folder + "/psxtovrel-game",
                                           "--runtime-include", folder + "/include",
                                           "--project-root",    folder,
                                           "--out-dir",         (exe_ / "cache").string()};
    std::vector<std::string> want = head;
    // --cps belongs to the command built with the mode at 1; the gcc one, built at 0, has neither
    // it nor a --tcc path.
    want.insert(want.end(), {"--cps", "--compiler", "tcc", "--tcc", folder + "/tcc"});
    EXPECT_EQ(tcc.argv, want);
    EXPECT_TRUE(tcc.shell.empty());
    want = head;
    want.insert(want.end(), {"--compiler", "gcc"});
    EXPECT_EQ(gcc.argv, want);
}

}  // namespace
