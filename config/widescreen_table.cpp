// game.toml [widescreen].
#include "config/game_tables.h"

namespace PSXTovrelV4 {

void read_widescreen_tables(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg) {}

}  // namespace PSXTovrelV4
