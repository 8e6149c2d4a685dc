// The demo with a mod package, run by the program itself: an executable write
// that changes the picture, a disc write into one asset file and an overlay
// over another, each seen in the picture or in VRAM; a guard that does not
// match leaves the game as it is, with its line.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/assets/asset_format.h"
#include "disc/image/iso_reader.h"
#include "mods/packages/mod_files.h"
#include "mods/runtime/mod_runtime_state.h"
#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoadAddress = 0x80010000;  // the demo's game.toml
constexpr int kClutX = 640, kClutY = 32;       // where the demo puts its font's colour table
constexpr int kCubeX = 768, kCubeY = 0, kCubeSize = 64;

std::string hex(const Bytes &b) { return PSXTovrelV4::hex_bytes(b); }

// An RGB picture read back from a PNG the program wrote.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool load(const fs::path &path) {
        int n = 0;
        unsigned char *p = stbi_load(path.string().c_str(), &w, &h, &n, 3);
        if (!p) return false;
        rgb.assign(p, p + (size_t)w * h * 3);
        stbi_image_free(p);
        return true;
    }
    uint32_t at(int x, int y) const {
        const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    }
    std::vector<uint32_t> rect(int x, int y, int rw, int rh) const {
        std::vector<uint32_t> out;
        for (int j = 0; j < rh; ++j)
            for (int i = 0; i < rw; ++i) out.push_back(at(x + i, y + j));
        return out;
    }
};

// One of the demo's asset files: where it lies on the disc and its bytes.
struct AssetFile {
    uint64_t user_offset = 0;  // in the disc's 2,048-byte user data
    Bytes bytes;
};

AssetFile asset(const std::string &name) {
    PS1::ISOReader disc;
    AssetFile f;
    PS1::ISOFileEntry entry;
    if (!disc.Open(demo_disc()) || !disc.FindFile(name, entry)) return f;
    f.user_offset = (uint64_t)entry.extent_lba * 2048;
    f.bytes.resize(entry.data_length);
    f.bytes.resize(disc.ReadFile(name, f.bytes.data(), f.bytes.size()));
    return f;
}

// The asset file's header hash after its payload changed.
void rehash(Bytes &file) {
    const uint32_t h =
        demo_asset_hash(file.data() + DEMO_ASSET_HEADER_BYTES, (uint32_t)(file.size() - DEMO_ASSET_HEADER_BYTES));
    memcpy(file.data() + 8, &h, 4);
}

std::string patch(const char *feature, const char *target, const char *where, uint64_t at, const Bytes &expected,
                  const Bytes &replace) {
    return std::string("[[patch]]\nfeature = \"") + feature + "\"\ntarget = \"" + target + "\"\n" + where + " = " +
           std::to_string(at) + "\nexpected = \"" + hex(expected) + "\"\nreplace = \"" + hex(replace) + "\"\n";
}

class PsxtovrelModsTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        if (IsSkipped()) return;
        // The mods root is the folder "mods" beside the program: a link to the
        // program (its test build, which writes the pictures) in this test's
        // folder, with the bundled BIOS beside it.
        fs::create_directories(dir() / "bin" / "mods" / "installed");
        program_ = program_copy(PSX_PROBE_PROGRAM, dir() / "bin");

        const Bytes exe = read_file(demo_game_file("PSXT_001.01"));
        const std::string text(exe.begin(), exe.end());
        const size_t title = text.find(std::string("PSXTOVREL\0", 10));
        ASSERT_NE(title, std::string::npos) << "the demo's title is not in its executable";
        title_address_ = kLoadAddress + (uint32_t)(title - 0x800);
        std::string disc_sha, error;
        ASSERT_TRUE(PSXTovrelV4::sha256_file(demo_disc(), disc_sha, error)) << error;
        disc_sha_ = disc_sha;
    }
    fs::path package_dir() const { return dir() / "bin" / "mods" / "installed" / "demo-mods" / "1.0.0"; }
    // The package with its features on or off, and the selection that turns it on.
    void package(bool title_on, bool font_on, bool cube_on, const Bytes &title_guard = title_text()) {
        const AssetFile font_file = asset("TXFONT.TEX"), cube_file = asset("TXCUBE.TEX");
        ASSERT_EQ(font_file.bytes.size(), (size_t)DEMO_ASSET_HEADER_BYTES + DEMO_FONT_BYTES);
        ASSERT_EQ(cube_file.bytes.size(), (size_t)DEMO_ASSET_HEADER_BYTES + DEMO_CUBE_BYTES);
        // The font's colour table in magenta, its header hash to match.
        Bytes font = font_file.bytes;
        const size_t clut = DEMO_ASSET_HEADER_BYTES + DEMO_FONT_TEXEL_BYTES;
        for (int i = 1; i < DEMO_FONT_CLUT_ENTRIES; ++i) {
            font[clut + 2 * i] = 0x1F;
            font[clut + 2 * i + 1] = 0x7C;
        }
        rehash(font);
        // The cube's face all green, over the whole file.
        Bytes cube = cube_file.bytes;
        for (size_t i = DEMO_ASSET_HEADER_BYTES; i < cube.size(); i += 2) {
            cube[i] = 0xE0;
            cube[i + 1] = 0x03;
        }
        rehash(cube);
        fs::create_directories(package_dir());
        write_file(package_dir() / "cube.tex", cube);

        auto feature = [](const char *id, bool on) {
            return std::string("[[feature]]\nid = \"") + id + "\"\nname = \"" + id +
                   "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
        };
        std::string m =
            "format_version = 6\nid = \"demo-mods\"\nversion = \"1.0.0\"\nname = \"Demo mods\"\n\n"
            "[[target]]\ngame_id = \"PSXT-00101\"\ndisc_sha256 = \"" +
            disc_sha_ + "\"\n\n";
        m += feature("title", title_on) + feature("font", font_on) + feature("cube", cube_on);
        m += patch("title", "main_exe", "address", title_address_, title_guard,
                   Bytes{'M', 'O', 'D', 'S', 'W', 'O', 'R', 'K', 'S'});
        const size_t hash_at = 8;
        m += patch("font", "disc_user", "offset", font_file.user_offset + hash_at,
                   Bytes(font_file.bytes.begin() + hash_at, font_file.bytes.begin() + hash_at + 4),
                   Bytes(font.begin() + hash_at, font.begin() + hash_at + 4));
        m +=
            patch("font", "disc_user", "offset", font_file.user_offset + clut,
                  Bytes(font_file.bytes.begin() + clut, font_file.bytes.end()), Bytes(font.begin() + clut, font.end()));
        m += "[[overlay]]\nfeature = \"cube\"\ntarget = \"disc_user\"\noffset = " +
             std::to_string(cube_file.user_offset) + "\nfile = \"cube.tex\"\nsha256 = \"" +
             PSXTovrelV4::fingerprint_text(cube.data(), cube.size()) + "\"\n";
        write_text(package_dir() / "manifest.toml", m);
        write_text(dir() / "bin" / "mods" / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"demo-mods\"\nenabled = true\n");
    }
    static Bytes title_text() { return {'P', 'S', 'X', 'T', 'O', 'V', 'R', 'E', 'L'}; }
    // Runs the demo to the golden picture's VBlank; the display and VRAM pictures.
    ProgramRun run_demo(Picture &display, Picture &vram) {
        const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                                 "PSX_STOP_VBLANK=" + std::to_string(kDemoGoldenVblank) +
                                     " PSX_TEST_DISPLAY_PNG=" + (dir() / "display.png").string() +
                                     " PSX_TEST_VRAM_PNG=" + (dir() / "vram.png").string());
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(display.load(dir() / "display.png"));
        EXPECT_TRUE(vram.load(dir() / "vram.png"));
        return r;
    }
    static std::string golden_path() {
        return std::string(PSX_RUN_GOLDEN_DIR) + "/demo_frame_" + std::to_string(kDemoGoldenVblank) + ".png";
    }
    uint32_t title_address_ = 0;
    std::string disc_sha_;
};

TEST_F(PsxtovrelModsTest, EachChangeOfThePackageShowsAndAWrongGuardChangesNothing) {
    Picture golden, display, vram, stock_vram;
    ASSERT_TRUE(golden.load(golden_path()));

    // The executable write: the title reads MODSWORKS, so the picture is no longer the golden one.
    package(true, false, false);
    ProgramRun r = run_demo(display, stock_vram);
    EXPECT_NE(r.output.find("psxtovrel: applied mod plan "), std::string::npos) << r.output;
    EXPECT_NE(display.rgb, golden.rgb) << "the changed title is not in the picture";
    ASSERT_EQ(display.w, golden.w);

    // The disc write into the font file and the overlay of the cube's texture,
    // both checked by the demo's own asset hashes: the colour table and the
    // face in VRAM change, and nothing else of the two regions.
    package(false, true, true);
    r = run_demo(display, vram);
    EXPECT_EQ(r.output.find("rejected"), std::string::npos) << r.output;
    const std::vector<uint32_t> clut = vram.rect(kClutX, kClutY, DEMO_FONT_CLUT_ENTRIES, 1);
    const std::vector<uint32_t> stock_clut = stock_vram.rect(kClutX, kClutY, DEMO_FONT_CLUT_ENTRIES, 1);
    EXPECT_EQ(clut[0], stock_clut[0]) << "entry 0 (transparent) stays";
    for (int i = 1; i < DEMO_FONT_CLUT_ENTRIES; ++i) EXPECT_EQ(clut[i], clut[1]) << "colour " << i;
    EXPECT_NE(clut, stock_clut);
    const std::vector<uint32_t> face = vram.rect(kCubeX, kCubeY, kCubeSize, kCubeSize);
    EXPECT_EQ(std::count(face.begin(), face.end(), face[0]), (long)face.size()) << "the face is one colour";
    EXPECT_NE(face, stock_vram.rect(kCubeX, kCubeY, kCubeSize, kCubeSize));
    EXPECT_TRUE(face[0] >> 16 == 0 && (face[0] & 0xFF) == 0 && (face[0] >> 8 & 0xFF) >= 0xF0)
        << "green, not " << std::hex << face[0];

    // A guard that does not match the executable: the plan is rejected with
    // its line, and the demo shows the golden picture.
    package(true, false, false, {'N', 'O', 'T', 'T', 'H', 'E', 'R', 'E', '!'});
    r = run_demo(display, vram);
    EXPECT_NE(r.output.find("rejected at 0x" + fmt::format("{:08X}", title_address_) +
                            " (expected-byte guard failed; booting unmodified)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(display.rgb, golden.rgb);
}

}  // namespace
}  // namespace psx_test
