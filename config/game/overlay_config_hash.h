#pragma once
// The 32-bit key of the compiled-overlay cache: FNV-1a over a canonical byte
// stream of the game.toml settings that change generated overlay code. The
// outside compile step computes the same value, so the stream is fixed byte
// for byte.
#include <cstdint>

#include "config/game/game_config.h"

namespace PSXTovrelV4 {

uint32_t overlay_codegen_config_hash(const GameConfig &cfg);

}  // namespace PSXTovrelV4
