#pragma once
// game_options.toml: guest memory locations that hold the game's own options,
// kept across runs by the front end's game-options store.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTovrelV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;            // bytes: 1 or 2
    uint32_t init_store_pc = 0;  // 0: not given
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

// The [[option]] entries in file order; empty when the path is empty or the
// file is missing. Strict: the first bad entry throws (std::runtime_error with
// its message, or the TOML library's parse, lookup or type error).
std::vector<GameOption> load_game_options(const std::filesystem::path &path);

}  // namespace PSXTovrelV4
