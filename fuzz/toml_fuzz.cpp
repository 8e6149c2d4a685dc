// Every TOML loader: the first byte picks the loader (game description, user
// settings, BIOS profile, game options), the rest is the file. A file is
// either loaded or refused with an exception that names the problem.
#include <exception>

#include "config/game/bios_profile.h"
#include "config/game/game_config.h"
#include "config/settings/game_options.h"
#include "config/settings/user_settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::filesystem::path path = fuzz_write_file("input.toml", data + 1, size - 1);
    try {
        switch (data[0] % 4) {
            case 0: PSXTovrelV4::load_game_config(path); break;
            case 1: PSXTovrelV4::load_user_settings(path); break;
            case 2: PSXTovrelV4::load_bios_config(path); break;
            case 3: PSXTovrelV4::load_game_options(path); break;
        }
    } catch (const std::exception &) {}
    return 0;
}
