// game.toml may leave the layout keys to the executable's PS-X EXE header.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/config/game_toml_fixture.h"

using PSXTovrelV4::GameConfig;
using PSXTovrelV4::load_game_config;

namespace psx_test {
namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PS-X EXE with `t_size` bytes of zero text. Addresses may be physical
// (the parser moves 1..0x1FFFFF into KSEG0).
std::vector<uint8_t> make_exe(uint32_t pc0, uint32_t t_addr, uint32_t t_size, uint32_t word38) {
    std::vector<uint8_t> b(2048 + t_size, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc0);
    put32(b, 0x18, t_addr);
    put32(b, 0x1C, t_size);
    put32(b, 0x30, 0x801FFF00);  // s_addr: not the stack value the loader takes
    put32(b, 0x38, word38);
    return b;
}

class ExeLayoutTest : public GameTomlTest {
protected:
    GameConfig load_with(const std::string &layout_keys) {
        return load_game_config(
            write_game("[game]\nname = \"G\"\nexe = \"main.exe\"\n" + layout_keys + "[recompiler]\nseeds = \"s\"\n"));
    }
};

TEST_F(ExeLayoutTest, HeaderFillsMissingKeys) {
    write_file(dir() / "main.exe", make_exe(0x80010100, 0x00010000, 0x1801, 0x801FFE00));
    const GameConfig cfg = load_with("");
    EXPECT_EQ(cfg.load_address, 0x80010000u);  // physical address moved into KSEG0
    EXPECT_EQ(cfg.entry_pc, 0x80010100u);
    EXPECT_EQ(cfg.text_size, 0x2000u);  // rounded up to a page
    EXPECT_EQ(cfg.stack_base, 0x801FFE00u);
}

TEST_F(ExeLayoutTest, KeysWinAndZeroStackFallsBack) {
    write_file(dir() / "main.exe", make_exe(0x80010000, 0x80010000, 0x2000, 0));
    const GameConfig cfg = load_with("entry_pc = \"80011000\"\n");
    EXPECT_EQ(cfg.entry_pc, 0x80011000u);
    EXPECT_EQ(cfg.text_size, 0x2000u);  // already a page multiple
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
}

TEST_F(ExeLayoutTest, UnreadableExecutableFallsBackToKeys) {
    write_text(dir() / "main.exe", "not an executable");
    const GameConfig cfg = load_with("load_address = \"80020000\"\ntext_size = \"1000\"\n");
    EXPECT_EQ(cfg.entry_pc, 0x80020000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
}

TEST_F(ExeLayoutTest, AllFourKeysNeverOpenTheExecutable) {
    // No main.exe exists at all: nothing is reported.
    const GameConfig cfg = load_with("load_address = \"1\"\nentry_pc = \"2\"\ntext_size = \"3\"\nstack_base = \"4\"\n");
    EXPECT_EQ(cfg.stack_base, 4u);
}

}  // namespace
}  // namespace psx_test
