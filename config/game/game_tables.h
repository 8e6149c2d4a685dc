#pragma once
// The table readers that load_game_config calls in its fixed order. Private to
// the configuration code.
#include <cstdint>
#include <filesystem>
#include <string>

#include <toml.hpp>

#include "config/game/game_config.h"

namespace PSXTovrelV4 {

// Addresses in the tables are compared as physical ones (any segment).
constexpr uint32_t kPhysicalAddressMask = 0x1FFFFFFF;

struct GameTomlContext {
    std::filesystem::path config_path;  // absolute
    std::string path_text;              // config_path as text, for messages
    std::filesystem::path project_root;
    std::string exe_text;  // the raw [game] exe (or rom) text
};

// Layout values taken from a PS-X EXE header (after the parser's address fix-up).
struct ExeHeaderLayout {
    uint32_t entry = 0;         // pc0
    uint32_t load_address = 0;  // t_addr
    uint32_t text_size = 0;     // t_size rounded up to 4 KiB
    uint32_t stack = 0;         // the word at 0x38
};

// False when the executable cannot be parsed; its error text is dropped.
bool read_exe_header_layout(const std::filesystem::path &exe_path, ExeHeaderLayout &out);

void read_netplay_table(const toml::value &root, GameConfig &cfg);
void read_recompiler_first_pass(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg);
void read_video_offer_vulkan(const toml::value &root, GameConfig &cfg);
void read_data_shards_table(const toml::value &root, GameConfig &cfg);
void read_recompiler_second_pass(const toml::value &root, GameConfig &cfg);
void read_vsync_query_table(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg);
void read_widescreen_tables(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg);
void read_widescreen_cull(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg);
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &base_dir);

}  // namespace PSXTovrelV4
