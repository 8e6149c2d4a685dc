// psxtovrel-game: the recompiler of the overlay toolchain folder. The
// translator's command line (psx_translate_cli.h; the compile command uses
// its --overlay mode), and
//   psxtovrel-game --config-hash <game.toml>
// which prints the game's 32-bit overlay configuration hash as eight hex
// digits: the shard cache folder's tag, as the program computes it.
#include <cstdio>
#include <cstring>
#include <exception>

#include "config/game/game_config.h"
#include "config/game/overlay_config_hash.h"
#include "tools/psx_translate/psx_translate_cli.h"

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "--config-hash") != 0) return psx_translate_cli(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "psxtovrel-game: --config-hash takes one game.toml (see psxtovrel-game --help)\n");
        return 2;
    }
    try {
        const PSXTovrelV4::GameConfig config = PSXTovrelV4::load_game_config(argv[2]);
        std::printf("%08x\n", PSXTovrelV4::overlay_codegen_config_hash(config));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "psxtovrel-game: %s\n", e.what());
        return 1;
    }
}
