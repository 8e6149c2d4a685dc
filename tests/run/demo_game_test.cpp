// The demo as a disc game: the game.toml the build writes beside its boot
// program loads in the front end's reader and describes that program and its
// disc; the boot file is named like a serial and its text stays in the game
// range.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "config/game/game_config.h"
#include "disc/image/iso_reader.h"
#include "disc/image/ps1_exe_parser.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/disc_boot_file.h"

namespace {

// Four letters, underscore, three digits, dot, two digits.
bool serial_shaped(const std::string &name) {
    const char *shape = "AAAA_999.99";
    if (name.size() != 11) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (shape[i] == 'A' ? !std::isupper(c) : shape[i] == '9' ? !std::isdigit(c) : c != (unsigned char)shape[i])
            return false;
    }
    return true;
}

TEST(DemoGame, GameTomlDescribesTheBootProgramAndItsDisc) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    const PSXTovrelV4::GameConfig cfg = PSXTovrelV4::load_game_config(psx_test::demo_game_file("game.toml"));
    EXPECT_EQ(cfg.project_root, std::filesystem::path(psx_test::demo_game_file("")).parent_path());
    EXPECT_EQ(cfg.name, "psxtovrel demo");

    // The boot program is the one SYSTEM.CNF names, and game.toml's exe is a copy of it.
    DiscBootFile boot;
    std::string error;
    ASSERT_TRUE(disc_boot_file_read(psx_test::demo_disc(), boot, error)) << error;
    EXPECT_TRUE(serial_shaped(boot.path)) << boot.path;
    EXPECT_EQ(cfg.exe_path.filename().string(), boot.path);
    auto exe = PSXTovrel::PS1ExeParser::parse_file(cfg.exe_path, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->text, boot.exe.text);

    // The id is the serial the boot file's name spells.
    const std::string serial = boot.path.substr(0, 4) + "-" + boot.path.substr(5, 3) + boot.path.substr(9, 2);
    EXPECT_EQ(cfg.id, serial);
    ASSERT_EQ(cfg.disc_serials.size(), 1u);
    EXPECT_EQ(cfg.disc_serials[0], serial);

    // What the front end needs to see the game start: its entry and text range.
    EXPECT_EQ(cfg.load_address, exe->header.t_addr);
    EXPECT_EQ(cfg.entry_pc, exe->header.pc0);
    EXPECT_EQ(cfg.text_size, (exe->header.t_size + 0xFFF) & ~0xFFFu);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
    EXPECT_GE(cfg.load_address & 0x1FFFFFFF, 0x10000u);
    EXPECT_LE((cfg.load_address & 0x1FFFFFFF) + exe->header.t_size, 0x79000u) << "text beyond 0x78FFF";
    EXPECT_GE(cfg.entry_pc, cfg.load_address);
    EXPECT_LT(cfg.entry_pc, cfg.load_address + exe->header.t_size);

    ASSERT_EQ(cfg.discs.size(), 1u);
    EXPECT_EQ(cfg.discs[0], std::filesystem::path(psx_test::demo_disc()));
    EXPECT_TRUE(cfg.runtime.openbios);

    // Two players (pad 2 moves a cube of its own), its window's title, the
    // starfield compiled at run time, and its languages: its own Japanese
    // and the English its shipped table gives.
    EXPECT_EQ(cfg.players, 2);
    EXPECT_TRUE(cfg.runtime.has_window_title);
    EXPECT_EQ(cfg.runtime.window_title, "psxtovrel demo");
    EXPECT_TRUE(cfg.runtime.overlay_cache);
    EXPECT_EQ(cfg.runtime.language, "jp");
    ASSERT_EQ(cfg.runtime.languages.size(), 2u);
    EXPECT_EQ(cfg.runtime.languages[1].code, "en");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(psx_test::demo_game_file("translations")) / "en.toml"));
}

// SYSTEM.CNF names the boot file by a "cdrom:" path, as the console's BIOS and
// the disc identity scan read it.
TEST(DemoGame, SystemCnfBootsByCdromPath) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    PS1::ISOReader disc;
    ASSERT_TRUE(disc.Open(psx_test::demo_disc()));
    std::string cnf(disc.GetFileSize("SYSTEM.CNF"), '\0');
    ASSERT_EQ(disc.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf.data()), cnf.size()), cnf.size());
    EXPECT_NE(cnf.find("BOOT = cdrom:\\PSXT_001.01;1"), std::string::npos) << cnf;
}

TEST(DiscBootFile, BootLineForms) {
    const struct {
        const char *cnf, *path;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n", "SLUS_000.01"},
        {"TCB=4\nboot=CDROM:\\\\DIR\\GAME.EXE;1\n", "DIR/GAME.EXE"},
        {"BOOT = cdrom:/MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:MAIN.EXE;1 extra", "MAIN.EXE"},
        {"BOOT = host:MAIN.EXE", ""},
        {"BOOT = cdrom:\\\r\\\\\rSL=MAIN.EXE", "\rSL=MAIN.EXE"},
        {"TCB = 4\n", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(disc_boot_path_from_cnf(c.cnf), c.path) << c.cnf;
}

}  // namespace
