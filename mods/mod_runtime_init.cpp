#include "mods/mod_runtime.h"

int g_mod_controller_mode_override[4] = {-1, -1, -1, -1};

namespace PSXTovrelV4 {

// Mod packages are not read yet: every game runs without mods.
bool mod_runtime_initialize(const std::filesystem::path &, const std::string &, uint32_t,
                            const std::filesystem::path &, std::string &) {
    return true;
}

}  // namespace PSXTovrelV4
