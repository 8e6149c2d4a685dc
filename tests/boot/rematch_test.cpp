// A rematch boots the machine again cleanly: after a match that returns to the
// lobby (left at a later VBlank than the one compared, with the tune and the
// disc's CD audio under way) and a launcher that plays again, the rematch at
// VBlank 90 has the same VRAM, main RAM and sound RAM as the first session at
// VBlank 90, a window presents the same frame, and the first session is the
// program's own first boot.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/boot/program_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

constexpr const char *kCompared = "90";
constexpr const char *kLeft = "240";

struct Mode {
    const char *name;
    const char *args;
    bool headless;
};
void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

class RematchProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        program_ = PSX_REMATCH_PROGRAM;
        // The program's folder is the test's: its BIOS is found there.
        std::filesystem::create_directories(dir() / "bios");
        std::filesystem::create_symlink(demo_bios(), dir() / "bios" / "openbios.bin");
        game_ = demo_game_copy(dir() / "game");  // the launcher's commit edits it
    }
    std::string game_;
};

class RematchTest : public RematchProgramTest, public ::testing::WithParamInterface<Mode> {};

// The memory line of a session ("ram=... spu=..."), empty when missing.
std::string memories(const std::string &out, int session) {
    std::smatch m;
    const std::regex line("rematch: session " + std::to_string(session) + " at VBlank " + kCompared +
                          " (ram=[0-9A-F]{8} spu=[0-9A-F]{8})\n");
    return std::regex_search(out, m, line) ? m[1].str() : "";
}

TEST_P(RematchTest, TheRematchBootsTheMachineAsTheFirstBootDid) {
    const Mode mode = GetParam();
    const std::string env = std::string(mode.headless ? "" : "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ") +
                            "PSX_REMATCH_VBLANK=" + kCompared + " PSX_REMATCH_LEAVE_VBLANK=" + kLeft;
    const ProgramRun r = run(std::string(mode.args) + " --game " + game_, env, mode.headless);
    ASSERT_EQ(r.code, 0) << r.output;
    expect_in_order(r.output, {"psxtovrel: bios_backend=LLE (translated BIOS)  bios_boot=HLE (shell skipped)",
                               "rematch: session 1 at VBlank ", "(return to lobby 1)\n",
                               "psxtovrel: rematch from lobby (netplay=0)\n", " (rematch)\n",
                               "psxtovrel: bios_backend=LLE (translated BIOS)  bios_boot=HLE (shell skipped)",
                               "rematch: session 2 at VBlank ", "psxtovrel runtime: execution completed"});
    const std::string first = memories(r.output, 1);
    ASSERT_FALSE(first.empty()) << r.output;
    EXPECT_EQ(memories(r.output, 2), first);
    const auto vram1 = read_file(dir() / "session1_vram.png");
    ASSERT_FALSE(vram1.empty());
    EXPECT_TRUE(read_file(dir() / "session2_vram.png") == vram1) << "the rematch's VRAM differs";
    if (!mode.headless) {
        const auto shot1 = read_file(dir() / "session1_shot.png");
        ASSERT_FALSE(shot1.empty());
        EXPECT_TRUE(read_file(dir() / "session2_shot.png") == shot1) << "the rematch presents another frame";
        return;
    }
    // The program's own first boot reaches the same VRAM.
    program_ = PSX_PROBE_PROGRAM;
    const std::string vram = (dir() / "program_vram.png").string();
    const ProgramRun p =
        run("--game " + game_, std::string("PSX_STOP_VBLANK=") + kCompared + " PSX_TEST_VRAM_PNG=" + vram);
    ASSERT_EQ(p.code, 0) << p.output;
    EXPECT_TRUE(read_file(vram) == vram1) << "the first session is not the program's first boot";
}

// What the launcher after a match answers decides: play commits its choices
// (settings.toml and an empty "bios.cfg") and boots the built-in BIOS again;
// closing it, a window that cannot open and a relaunch end the process with
// 0, booting nothing, saving nothing and writing no exit trace.
TEST_F(RematchProgramTest, TheLauncherAfterAMatchDecidesWhatFollows) {
    const std::filesystem::path settings = dir() / "settings.toml", bios_cfg = dir() / "bios.cfg",
                                trace = dir() / "psx_cps_exit_trace.json";
    const std::string stock = read_text(demo_game_file("game.toml"));
    for (int result = 0; result <= 3; result++) {
        SCOPED_TRACE(result);
        for (const auto &f : {settings, bios_cfg, trace}) std::filesystem::remove(f);
        const ProgramRun r =
            run("--game " + game_, std::string("PSX_REMATCH_VBLANK=30 PSX_REMATCH_RESULT=") + std::to_string(result));
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("rematch: launcher run 1 (return to lobby 1)\n"), std::string::npos) << r.output;
        const bool again = result == 0;
        EXPECT_EQ(r.output.find("rematch: session 2 at VBlank") != std::string::npos, again);
        EXPECT_EQ(r.output.find("psxtovrel: rematch from lobby (netplay=0)\n") != std::string::npos, again);
        EXPECT_EQ(std::filesystem::exists(settings), again);
        EXPECT_EQ(std::filesystem::exists(trace), again);  // the rematch's orderly end
        if (!again) continue;
        EXPECT_NE(r.output.find("psxtovrel runtime: loading BIOS from " + (dir() / "bios/openbios.bin").string() +
                                " (rematch)\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(read_text(bios_cfg), "\n");
        EXPECT_NE(read_text(settings).find("skip_launcher = true\n"), std::string::npos) << read_text(settings);
    }
    // The commit edited the game's own description: the copy, never the build's.
    EXPECT_NE(read_text(game_).find("[controller]"), std::string::npos) << read_text(game_);
    EXPECT_EQ(read_text(demo_game_file("game.toml")), stock);
}

// A return request from a session the lobby did not launch is not honoured:
// the orderly end follows, with its exit trace.
TEST_F(RematchProgramTest, AReturnRequestOutsideALobbyMatchEndsTheRun) {
    const ProgramRun r = run("--game " + game_, "PSX_REMATCH_VBLANK=30 PSX_REMATCH_FROM_LOBBY=0");
    EXPECT_EQ(r.code, 0) << r.output;
    expect_in_order(r.output, {"rematch: session 1 at VBlank 30", "psxtovrel runtime: execution completed, PC=0x"});
    EXPECT_EQ(r.output.find("rematch: launcher run"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / "psx_cps_exit_trace.json"));
}

// Opens of the files it watches, as the kernel reports them (IN_OPEN).
class OpenCounter {
public:
    OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    bool watch(const std::filesystem::path &file) {
        const int wd = inotify_add_watch(fd_, file.c_str(), IN_OPEN);
        if (wd < 0) return false;
        names_[wd] = file.filename().string();
        return true;
    }
    // Opens per file name since the watches were set.
    std::map<std::string, int> opens() {
        std::map<std::string, int> counts;
        for (const auto &n : names_) counts[n.second] = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                if (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN)
                    counts[names_[reinterpret_cast<inotify_event *>(p)->wd]]++;
        return counts;
    }

private:
    int fd_;
    std::map<int, std::string> names_;
};

// A rematch on the same disc and BIOS boots from the image the drive holds
// and the BIOS bytes read at the start: the whole run, both sessions, opens
// the cue sheet, the disc's data file and the BIOS once each.
TEST_F(RematchProgramTest, ARematchOpensNeitherTheDiscNorTheBiosAgain) {
    namespace fs = std::filesystem;
    // Private copies: the shared build files are opened by other tests too.
    const fs::path bios = dir() / "bios" / "openbios.bin", game = fs::path(game_).parent_path();
    for (const fs::path &link : {bios, game / "demo.cue", game / "demo.bin"}) {
        const fs::path target = fs::read_symlink(link);
        fs::remove(link);
        fs::copy_file(target, link);
    }
    OpenCounter counter;
    for (const fs::path &file : {bios, game / "demo.cue", game / "demo.bin"}) ASSERT_TRUE(counter.watch(file)) << file;
    const ProgramRun r = run("--game " + game_, "PSX_REMATCH_VBLANK=30");
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_NE(r.output.find("rematch: session 2 at VBlank 30"), std::string::npos) << r.output;
    const std::map<std::string, int> once = {{"openbios.bin", 1}, {"demo.cue", 1}, {"demo.bin", 1}};
    EXPECT_EQ(counter.opens(), once);
}

INSTANTIATE_TEST_SUITE_P(Modes, RematchTest,
                         ::testing::Values(Mode{"Headless", "", true},
                                           Mode{"SoftwareWindow", "--renderer software", false},
                                           Mode{"OpenGlWindow", "--renderer opengl", false}),
                         psx_test::case_name<Mode>);

}  // namespace
}  // namespace psx_test
