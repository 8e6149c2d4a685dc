// The demo's disc in every form the build makes boots to the same machine;
// a truncated image, a missing asset file or no disc at all get the demo's
// own error screen and a TTY line, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/openbios_layout.h"
#include "devices/spu/spu.h"
#include "disc/image/iso_reader.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace {

constexpr uint64_t kVblanks =
    psx_test::kDemoSceneVblank + 12;  // the assets are loaded, the intro played, the tune plays

struct Machine {
    std::vector<uint8_t> vram, spu_ram;
    uint32_t frames = 0;
};

Machine boot_and_run(const std::string &image) {
    Machine m;
    std::string error;
    EXPECT_TRUE(psx_test::demo_boot(error, image)) << image << ": " << error;
    if (!error.empty()) return m;
    guest_runner_run(kVblanks, {});
    const auto *v = reinterpret_cast<const uint8_t *>(vram);
    m.vram.assign(v, v + sizeof vram);
    m.spu_ram.assign(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
    m.frames = guest_harness_word(kGuestResultsAddress);
    return m;
}

// The BIOS's TTY: the last 256 characters written.
std::string tty() {
    std::string text;
    const uint32_t count = guest_harness_word(OB_TTY_COUNT);
    for (uint32_t i = count > 256 ? count - 256 : 0; i < count; ++i) {
        const uint32_t at = OB_TTY_RING + i % 256;
        text += (char)(guest_harness_word(at & ~3u) >> (8 * (at & 3)));
    }
    return text;
}

class DemoDisc : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
};

// The data track as a 2048-byte ISO image.
std::string write_iso(const std::filesystem::path &path) {
    PS1::ISOReader disc;
    EXPECT_TRUE(disc.Open(psx_test::demo_disc()));
    std::vector<uint8_t> bytes;
    uint8_t sector[2048];
    for (uint32_t lba = 0; lba < disc.TrackStartLBA(2) && disc.ReadSector(lba, sector); ++lba)
        bytes.insert(bytes.end(), sector, sector + sizeof sector);
    psx_test::write_file(path, bytes);
    return path.string();
}

TEST_F(DemoDisc, EveryImageFormBootsToTheSameMachine) {
    const Machine single = boot_and_run(psx_test::demo_disc());
    ASSERT_GT(single.frames, 5u) << "the demo did not get to draw";
    const std::string iso = write_iso(dir() / "demo.iso");
    std::vector<std::string> forms = {psx_test::demo_game_file("demo_tracks.cue"), psx_test::demo_game_file("demo.bin"),
                                      iso};
    if (std::filesystem::exists(psx_test::demo_game_file("demo.chd")))
        forms.push_back(psx_test::demo_game_file("demo.chd"));
    else
        ADD_FAILURE() << "no CHD image: chdman was missing at build time";
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        const Machine m = boot_and_run(form);
        EXPECT_EQ(m.frames, single.frames);
        EXPECT_TRUE(m.vram == single.vram) << "VRAM differs";
        // 2048-byte sectors leave no room for the XA music's audio: played from
        // the ISO image the intro is silent, and the SPU's capture of its CD
        // input in sound RAM differs.
        if (form != iso) {
            EXPECT_TRUE(m.spu_ram == single.spu_ram) << "sound RAM differs";
        }
    }
}

// The demo after `vblanks` VBlanks shows its error screen and has said on the
// TTY which file it could not read and why.
void expect_error_screen(uint64_t vblanks, const std::string &tty_line) {
    const GuestRunFigures f = guest_runner_run(vblanks, {});
    EXPECT_EQ(f.vblanks, vblanks) << "the machine keeps running";
    EXPECT_EQ(guest_harness_word(kGuestResultsAddress + 4 * 6), 1u) << "the error screen shows";
    EXPECT_EQ(guest_harness_word(kGuestResultsAddress), 0u) << "no frame of the demo proper";
    EXPECT_NE(tty().find("PSXTOVREL DEMO: cannot read " + tty_line + "\n"), std::string::npos) << tty();
    // Dark red all over, white letters in the middle.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint32_t corner = gpu_display_pixel_argb(&info, 4, 4);
    EXPECT_TRUE((corner & 0xFFFF) == 0 && (corner >> 16 & 0xFF) >= 0x50) << std::hex << corner;
    int white = 0;
    for (int y = 80; y < 108; ++y)
        for (int x = 0; x < info.width; ++x) white += (gpu_display_pixel_argb(&info, x, y) & 0xF0F0F0) == 0xF0F0F0;
    EXPECT_GT(white, 500) << "DISC ERROR in block letters";
}

// The image ends before the first asset file: the drive hands out zeros for
// the asset files' sectors, which the demo's checks refuse.
TEST_F(DemoDisc, TruncatedImageShowsTheErrorScreen) {
    PS1::ISOReader disc;
    ASSERT_TRUE(disc.Open(psx_test::demo_disc()));
    uint32_t end_lba = ~0u, boot_end = 0;
    for (const char *name : {"TXFONT.TEX", "TXCUBE.TEX", "TUNE.ADP", "PSXT_001.01", "SYSTEM.CNF"}) {
        PS1::ISOFileEntry e;
        ASSERT_TRUE(disc.FindFile(name, e)) << name;
        if (name[0] == 'T')
            end_lba = std::min(end_lba, e.extent_lba);
        else
            boot_end = std::max(boot_end, e.extent_lba + (e.data_length + 2047) / 2048);
    }
    ASSERT_LE(boot_end, end_lba) << "the assets lie after the boot files";
    disc.Close();

    const auto cut = dir() / "cut";
    std::filesystem::create_directories(cut);
    for (const char *file : {"demo_tracks.cue", "demo_tracks (Track 01).bin", "demo_tracks (Track 02).bin"})
        std::filesystem::copy_file(psx_test::demo_game_file(file), cut / file);
    std::filesystem::resize_file(cut / "demo_tracks (Track 01).bin", (uint64_t)end_lba * 2352);

    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error, (cut / "demo_tracks.cue").string())) << error;
    expect_error_screen(90, "\\TXFONT.TEX;1 from the disc: its data is damaged (a bad or truncated disc image)");
}

// A disc that lacks one asset file.
TEST_F(DemoDisc, MissingAssetFileShowsTheErrorScreen) {
    PS1::ISOReader disc;
    ASSERT_TRUE(disc.Open(psx_test::demo_disc()));
    const auto files = dir() / "files";
    std::filesystem::create_directories(files);
    for (const PS1::ISOFileEntry &e : disc.ListFiles("")) {
        if (e.is_directory || e.name == "TXCUBE.TEX") continue;
        std::vector<uint8_t> bytes(e.data_length);
        ASSERT_EQ(disc.ReadFile(e.name, bytes.data(), bytes.size()), bytes.size()) << e.name;
        psx_test::write_file(files / e.name, bytes);
    }
    DiscSpec spec;
    spec.source_dir = files;
    spec.out_dir = dir() / "disc";
    DiscResult made;
    std::string error;
    ASSERT_TRUE(build_disc(spec, made, error)) << error;
    ASSERT_TRUE(psx_test::demo_boot(error, made.cue.string())) << error;
    expect_error_screen(90, "\\TXCUBE.TEX;1 from the disc: file not found");
}

// The demo's program loaded straight after the BIOS's start, with no disc in
// the drive.
TEST_F(DemoDisc, NoDiscShowsTheErrorScreen) {
    guest_harness_use_bios(psx_test::demo_bios());
    std::string error;
    const bool loaded = guest_runner_load(std::string(PSX_GUEST_DIR) + "/demo.exe", error);
    guest_harness_use_bios("");
    ASSERT_TRUE(loaded) << error;
    expect_error_screen(60, "\\TXFONT.TEX;1 from the disc: no disc in the drive");
}

}  // namespace
