/*
 * Fetches option texts through the mod API and turns them into strings or positive 32-bit numbers
 * for the plug-ins.
 */
#include "mods/plugins/mod_builtin_options.h"

#include <cstdlib>
#include <vector>

#include "mods/runtime/psx_mod_api.h"

namespace mod_builtin {

std::string option_text(const char *package, const char *feature, const char *option, uint32_t buffer_size) {
    std::vector<char> buffer(buffer_size, 0);
    return psx_mod_option_value(package, feature, option, buffer.data(), buffer_size) ? buffer.data() : "";
}

uint32_t positive_option(const char *package, const char *feature, const char *option, uint32_t buffer_size,
                         uint32_t fallback) {
    const std::string text = option_text(package, feature, option, buffer_size);
    if (text.empty()) return fallback;
    char *end = nullptr;
    const long long value = strtoll(text.c_str(), &end, 10);
    // Trailing characters, as in "4x", give the fallback. An overflowing text saturates in strtoll
    // and then fails the upper bound.
    return *end == '\0' && value > 0 && value <= 0xFFFFFFFFll ? static_cast<uint32_t>(value) : fallback;
}

}  // namespace mod_builtin
