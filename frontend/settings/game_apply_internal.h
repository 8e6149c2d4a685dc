#pragma once
// Pieces of the game.toml application, in their own files.
#include "config/game/game_config.h"

// The [widescreen] values, handed to the widescreen engine in order.
void game_config_apply_widescreen(const PSXTovrelV4::GameConfig &cfg);
