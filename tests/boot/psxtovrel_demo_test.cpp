// The demo's disc booted by the program: through our BIOS to the same machine
// as the harness's disc boot, the text image guard armed from the disc's
// SYSTEM.CNF, and a windowed run on the offscreen video driver.
#include <stb/stb_image.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "disc/image/iso_reader.h"
#include "gpu/processor/gpu_png.h"
#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_test {
namespace {

constexpr int kVblanks = kDemoSceneVblank + 30;        // the demo has played its intro and draws its scene
constexpr int kWindowVblanks = kDemoSceneVblank + 20;  // a window's run is paced: kept short
constexpr int kTimingVblanks = 30;

// The guest cycle of the test stop's line.
uint64_t stop_cycle(const std::string &out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("stop after VBlank [0-9]+ at guest cycle ([0-9]+)\n"))) return 0;
    return std::stoull(m[1].str());
}

class PsxtovrelDemoTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    std::string stop_at(int vblank, const std::string &more = "") {
        return "PSX_STOP_VBLANK=" + std::to_string(vblank) + " " + more;
    }
};

TEST_F(PsxtovrelDemoTest, TheDiscBootsToTheMachineOfTheHarnessDiscBoot) {
    const std::string ours = (dir() / "ours.png").string();
    program_ = PSX_PROBE_PROGRAM;  // writes the VRAM
    const ProgramRun r = run("--renderer software --game " + demo_game_file("game.toml"),
                             stop_at(kVblanks, "PSX_TEST_VRAM_PNG=" + ours));
    ASSERT_EQ(r.code, 0) << r.output;
    expect_in_order(r.output,
                    {"psxtovrel runtime: loading BIOS from ", "psxtovrel: renderer backend requested: software\n",
                     "psxtovrel: text image guard armed (0x80010000..", ", local EXE)\n",
                     "psxtovrel: headless frontend enabled\n", "psxtovrel: bios_backend=",
                     "psxtovrel runtime: executing from PC=0xBFC00000\n", "psxtovrel: thread scheduler = "});
    // The first pass started the freeze heartbeat (it writes its file in the working folder).
    EXPECT_TRUE(std::filesystem::exists(dir() / "psx_freeze_heartbeat.json"));
    std::string error;
    ASSERT_TRUE(demo_boot(error)) << error;
    guest_runner_run(kVblanks, {});
    const std::string harness = (dir() / "harness.png").string();
    ASSERT_TRUE(gpu_png_write_vram(harness.c_str(), &error)) << error;
    EXPECT_TRUE(read_file(ours) == read_file(harness)) << "VRAM differs at VBlank " << kVblanks;
}

TEST_F(PsxtovrelDemoTest, TheGuardIsArmedFromSystemCnfWithoutTheExecutable) {
    // The game folder without its boot program, and a description naming a
    // program the disc does not hold: only SYSTEM.CNF names the boot file.
    for (const char *name : {"demo.cue", "demo.bin"}) write_file(dir() / name, read_file(demo_game_file(name)));
    const std::string toml = read_text(demo_game_file("game.toml"));
    write_text(dir() / "game.toml", std::regex_replace(toml, std::regex("exe = \"[^\"]*\""), "exe = \"MISSING.EXE\""));
    const ProgramRun r = run("--renderer software --game " + (dir() / "game.toml").string(), stop_at(10));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output,
        std::regex("psxtovrel: text image guard armed \\(0x80010000\\.\\.0x800[0-9A-F]{5}, disc PSXT_001\\.01\\)\n")))
        << r.output;
}

// The interpreted instructions of the exit line.
uint64_t interpreted(const std::string &out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(" dirty_insns=([0-9]+) "))) return 0;
    return std::stoull(m[1].str());
}

// PSX_FORCE_INTERP=1 sends the translated game to the interpreter (RAM above
// the first 64 KiB counts as dirty, even where it still matches the
// translation): the game's instructions are interpreted, to the same machine.
TEST_F(PsxtovrelDemoTest, ForcedInterpretationRunsTheGameInTheInterpreterToTheSamePicture) {
    const std::string plain_png = (dir() / "plain.png").string(), forced_png = (dir() / "forced.png").string();
    const std::string args = "--renderer software --game " + demo_game_file("game.toml");
    program_ = PSX_PROBE_PROGRAM;  // writes the VRAM
    const ProgramRun plain = run(args, stop_at(kTimingVblanks, "PSX_TEST_VRAM_PNG=" + plain_png));
    ASSERT_EQ(plain.code, 0) << plain.output;
    const ProgramRun forced = run(args, stop_at(kTimingVblanks, "PSX_FORCE_INTERP=1 PSX_TEST_VRAM_PNG=" + forced_png));
    ASSERT_EQ(forced.code, 0) << forced.output;
    EXPECT_TRUE(read_file(forced_png) == read_file(plain_png)) << "VRAM differs at VBlank " << kTimingVblanks;
    EXPECT_GT(interpreted(forced.output), 100 * interpreted(plain.output) + 100000) << forced.output;
}

class PsxtovrelWindowTest : public PsxtovrelDemoTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(PsxtovrelWindowTest, AWindowedRunPresentsTheDemo) {
    const char *renderer = GetParam();
    const std::string shot = (dir() / (std::string(renderer) + ".png")).string();
    const ProgramRun r =
        run(std::string("--renderer ") + renderer + " --game " + demo_game_file("game.toml"),
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + stop_at(kWindowVblanks, "PSX_PRESENT_SHOT=" + shot),
            false);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("headless frontend"), std::string::npos);
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    // The scene has many colours, not a blank window.
    std::vector<uint32_t> colours;
    for (int i = 0; i < w * h; i++)
        colours.push_back(uint32_t(px[i * 3]) << 16 | uint32_t(px[i * 3 + 1]) << 8 | px[i * 3 + 2]);
    stbi_image_free(px);
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 50);
}

// Until the game starts the skipped BIOS boot runs as a turbo load (a frame
// in thirty shown) with the display off or unchanged: a run stopped there
// still shows that VBlank's frame and takes its shot.
TEST_P(PsxtovrelWindowTest, ARunStoppedInTheBootTakesItsShot) {
    const char *renderer = GetParam();
    for (int vblank : {1, 2, 40}) {
        SCOPED_TRACE(vblank);
        const std::string shot = (dir() / (std::string(renderer) + std::to_string(vblank) + ".png")).string();
        const ProgramRun r = run(
            std::string("--renderer ") + renderer + " --game " + demo_game_file("game.toml"),
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + stop_at(vblank, "PSX_PRESENT_SHOT=" + shot), false);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(std::filesystem::exists(shot));
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, PsxtovrelWindowTest, ::testing::Values("software", "opengl"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(PsxtovrelDemoTest, APalReleaseOfTheDemoRunsAtFiftyHertz) {
    // The demo's files on a disc whose boot program has a European serial.
    PS1::ISOReader demo;
    ASSERT_TRUE(demo.Open(demo_disc()));
    const auto files = dir() / "pal_files";
    std::filesystem::create_directories(files);
    for (const PS1::ISOFileEntry &e : demo.ListFiles("")) {
        if (e.is_directory || e.name == "SYSTEM.CNF") continue;
        std::vector<uint8_t> bytes(e.data_length);
        bytes.resize(demo.ReadFile(e.name, bytes.data(), bytes.size()));
        write_file(files / (e.name == "PSXT_001.01" ? std::string("SLES_001.01") : e.name), bytes);
    }
    write_text(files / "SYSTEM.CNF", "BOOT = cdrom:\\SLES_001.01;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFFF0\r\n");
    DiscSpec spec;
    spec.source_dir = files;
    spec.out_dir = dir() / "pal";
    DiscResult disc;
    std::string error;
    ASSERT_TRUE(build_disc(spec, disc, error)) << error;
    const ProgramRun r = run("--renderer software --disc " + disc.cue.string(), stop_at(kTimingVblanks));
    ASSERT_EQ(r.code, 0) << r.output;
    expect_in_order(r.output, {"psxtovrel: disc region PAL (serial SLES-00101)\n",
                               "psxtovrel runtime: executing from PC=0xBFC00000\n"});
    const ProgramRun n = run("--renderer software --disc " + demo_disc(), stop_at(kTimingVblanks));
    ASSERT_EQ(n.code, 0) << n.output;
    EXPECT_EQ(n.output.find("disc region"), std::string::npos);
    // A VBlank every 677,376 cycles at 50 Hz, every 564,480 at 60 Hz.
    const uint64_t pal = stop_cycle(r.output), ntsc = stop_cycle(n.output);
    EXPECT_GE(pal, kTimingVblanks * 677376ull);
    EXPECT_LT(pal, (kTimingVblanks + 1) * 677376ull);
    EXPECT_GE(ntsc, kTimingVblanks * 564480ull);
    EXPECT_LT(ntsc, (kTimingVblanks + 1) * 564480ull);
}

}  // namespace
}  // namespace psx_test
