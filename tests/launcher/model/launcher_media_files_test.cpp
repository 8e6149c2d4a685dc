// The media options that write files: the battery save and its ".bak", the
// ROM patch with its cache of patched images, and the MSU-1 patch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_media_files.h"
#include "launcher/model/launcher_model.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

class LauncherMediaFilesTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfileSnes;
    }
    std::string path(const char *name) { return (dir() / name).string(); }
    std::unique_ptr<LauncherModel> m;
};

// Import and clear both move the current save to ".bak" before they change it, and a second move
// replaces the first: "old" is there after the import, "new" after the clear. A missing import
// file must not bring the cleared save back.
TEST_F(LauncherMediaFilesTest, BatterySaveKeepsOneBackup) {
    const std::string save = path("game.srm");
    m->battery_save_path = save.c_str();
    m->has_battery_save = true;
    write_text(save, "old");
    write_text(path("import.srm"), "new");
    launcher_model_import_sram(m.get(), path("import.srm").c_str());
    EXPECT_EQ(read_text(save), "new");
    EXPECT_EQ(read_text(save + ".bak"), "old");
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(std::filesystem::exists(save));
    EXPECT_EQ(read_text(save + ".bak"), "new");
    launcher_model_import_sram(m.get(), path("missing.srm").c_str());  // nothing to import
    EXPECT_FALSE(std::filesystem::exists(save));
}

TEST_F(LauncherMediaFilesTest, RomPatchPreparedIntoTheCache) {
    const std::string rom = path("game.sfc");
    write_text(rom, std::string(16, 'A'));
    // IPS: "ZZ" at offset 2.
    write_text(path("fix.ips"), std::string("PATCH") + std::string("\0\0\x02\0\x02", 5) + "ZZ" + "EOF");
    m->rom_patch_offered = true;
    m->patch_cache_dir = m->rom_patch_release = "";
    m->has_expected_crc32 = 1;
    // The checksum is that of the unpatched image, because the source is verified before the patch
    // is applied.
    m->expected_crc32 = tovrelui_crc32_compute(std::string(16, 'A').data(), 16);
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
    // Choosing a file also switches patching on, so no further toggle is needed; the toggle above,
    // without a file, only left a message.
    launcher_model_set_rom_patch(m.get(), path("fix.ips").c_str());
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    launcher_model_set_rom(m.get(), rom.c_str());
    // A matching CRC-32 alone is not enough to let the patch through.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
    EXPECT_STREQ(m->rom_patch_status, "The source ROM must verify before applying a patch.");  // no SHA-1 known

    static const char *const kSha1[] = {"0000000000000000000000000000000000000000"};
    m->expected_sha1 = kSha1;
    m->expected_sha1_count = 1;
    m->has_expected_crc32 = 1;
    // The ROM is set again after each change of the expected hashes, so that it is judged by the
    // new ones.
    launcher_model_set_rom(m.get(), rom.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);  // SHA-1 does not match
    m->expected_sha1 = nullptr;
    m->expected_sha1_count = 0;
    launcher_model_set_rom(m.get(), rom.c_str());
    // Written by hand after launcher_model_set_rom, which could otherwise replace it. The 41 bytes
    // are 40 hex digits and the terminator. With a digest in place the next obstacle shows: the
    // cache directory.
    std::memcpy(m->rom_sha1_hex, "1111111111111111111111111111111111111111", 41);
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
    EXPECT_STREQ(m->rom_patch_status, "Patch file or cache directory is unavailable.");
    const std::string cache = path("cache");
    std::filesystem::create_directories(cache);
    m->patch_cache_dir = cache.c_str();
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
    // Two bytes at offset 2 are replaced and the length stays 16: "AA", "ZZ", then 12 times "A".
    EXPECT_EQ(read_text(m->patched_rom_path), "AAZZ" + std::string(12, 'A'));
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), m->patched_rom_path);
    // The patched image keeps the extension of its source: the last ".sfc" must begin 4 characters
    // before the end.
    EXPECT_EQ(std::string(m->patched_rom_path).rfind(".sfc"), std::string(m->patched_rom_path).size() - 4);
    EXPECT_EQ(std::strlen(m->settings.rom_patch_crc), 8u);

    // The name is built as directory, "aa-bb" and the ROM's extension. A slash at the end of the
    // directory is not doubled, and a missing or overlong extension becomes ".rom". The last call
    // needs 510 + 10 characters and a terminator, 521 bytes for a buffer of 512, and must fail
    // instead of cutting the path short.
    char out[512];
    ASSERT_TRUE(launcher_patch_cache_path("/c/", "aa", "bb", "/g/noext", out));
    EXPECT_STREQ(out, "/c/aa-bb.rom");
    ASSERT_TRUE(launcher_patch_cache_path("/c", "aa", "bb", "/g/x.verylongextension", out));
    EXPECT_STREQ(out, "/c/aa-bb.rom");
    EXPECT_FALSE(launcher_patch_cache_path(std::string(510, 'c').c_str(), "aa", "bb", "/g/x.sfc", out));

    launcher_model_clear_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    // Without the patch, the path to launch falls back to the ROM the user chose.
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), rom.c_str());
}

TEST_F(LauncherMediaFilesTest, Msu1PatchMakesASiblingFile) {
    const std::string rom = path("quest.sfc");
    write_text(rom, "ROMDATA");
    // The explicit length 5 is needed because the record header contains NUL bytes, at which a
    // plain literal would end. The record puts one byte, "M", at offset 0.
    write_text(path("msu1.ips"), std::string("PATCH") + std::string("\0\0\0\0\x01", 5) + "M" + "EOF");
    m->msu1_offered = true;
    m->msu1_patch_path = "";
    m->has_expected_crc32 = 1;
    m->expected_crc32 = tovrelui_crc32_compute("ROMDATA", 7);
    const std::string ips = path("msu1.ips");
    m->msu1_patch_path = ips.c_str();
    // The ROM has to be accepted before the patch is applied, as the patch works on the model's
    // current ROM.
    EXPECT_TRUE(launcher_model_set_rom(m.get(), rom.c_str()));
    launcher_model_apply_msu1_patch(m.get());
    EXPECT_TRUE(m->msu1_patch_done);
    // ".msu1" goes in front of the extension, and the model switches to the new file, so later
    // steps use the patched image.
    EXPECT_STREQ(m->rom_path, path("quest.msu1.sfc").c_str());
    EXPECT_EQ(read_text(path("quest.msu1.sfc")), "MOMDATA");
}

}  // namespace
}  // namespace psx_test
