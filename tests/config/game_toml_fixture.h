#pragma once
// A temporary project folder with a game.toml built from a fixed head (the
// required [game] and [recompiler] keys) plus the tables a test adds.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <toml.hpp>

#include "config/game/game_config.h"
#include "tests/support/temp_dir.h"

namespace psx_test {

class GameTomlTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_text(dir() / ".gitignore", "");
    }

    // A [game] table with every layout key, so no executable is opened.
    static std::string head() {
        return "[game]\nname = \"Test Game\"\nexe = \"game.exe\"\nload_address = \"80010000\"\n"
               "entry_pc = \"80010100\"\ntext_size = \"2000\"\nstack_base = \"801FFF00\"\n"
               "[recompiler]\nseeds = \"seeds.txt\"\n";
    }

    std::filesystem::path write_game(const std::string &text) {
        write_text(dir() / "game.toml", text);
        return dir() / "game.toml";
    }

    PSXTovrelV4::GameConfig load(const std::string &tables) {
        return PSXTovrelV4::load_game_config(write_game(head() + tables));
    }

    // The message of the std::runtime_error that loading `text` throws.
    std::string load_error(const std::string &text) {
        try {
            PSXTovrelV4::load_game_config(write_game(text));
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "(loaded)";
    }

    std::string path_text() const { return (dir() / "game.toml").string(); }
};

}  // namespace psx_test
