// psxtovrel-run with a game's settings and a shard cache (--game with
// --overlay-cache) starts the game's overlay work as the game program does:
// the game counts as started when its entry point runs, so the code it loads
// from its disc at run time is captured, and the last capture is written at
// the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/guest/data_disc.h"
#include "tests/guest/guest_program.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using RunnerOverlays = psx_test::TempDirTest;

// overlay_load.exe reads its routine from the disc to 0x80100000 and calls
// it; the capture store holds that page (and the program's own) once the run
// has ended. Without the game start nothing was ever captured.
TEST_F(RunnerOverlays, TheGameStartsAtItsEntryAndTheCodeItLoadsIsCaptured) {
    const std::string program = psx_guest_test::program_path("overlay_load");
    if (!fs::exists(program)) GTEST_SKIP() << "guest programs are not built";
    const std::vector<uint8_t> routine = psx_test::read_file(fs::path(PSX_GUEST_DIR) / "ovl_sum.bin");
    fs::create_directories(dir() / "files");
    psx_test::write_file(dir() / "files" / "OVL_SUM.BIN", routine);
    const std::string cue = psx_guest_test::make_disc_of_files(dir());
    psx_test::write_text(dir() / "game.toml",
                         "[game]\nname = \"overlay_load\"\nid = \"TEST-00001\"\nexe = \"GAME.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"overlay_load\"\n");
    const fs::path captures = dir() / "captures" / "overlay_captures.json";
    const psx_test::CommandOutput r = psx_test::run_command(
        "PSX_OVERLAY_CAPTURES=" + captures.string() + " PSX_OVERLAY_AUTOCOMPILE_OFF=1 " + PSX_RUN_TOOL + " " + program +
        " --cd " + cue + " --game " + (dir() / "game.toml").string() + " --overlay-cache " +
        (dir() / "cache").string() + " --out " + (dir() / "out").string() + " 2>&1");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("\noverlays: 0 shards loaded, 0 calls native, "), std::string::npos) << r.output;
    ASSERT_TRUE(fs::exists(captures)) << r.output;
    std::ifstream in(captures);
    const nlohmann::json windows = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(windows.is_array()) << psx_test::read_text(captures).substr(0, 400);
    std::vector<std::string> loaded;
    for (const nlohmann::json &w : windows) loaded.push_back(w.value("load_addr", ""));
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "0x80100000"), loaded.end()) << "the routine's page";
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "0x80010000"), loaded.end()) << "the program's own";
}

}  // namespace
