#pragma once
// Option reading shared by the compiled-in plug-ins: a value that does not
// fit its buffer reads as absent.
#include <cstdint>
#include <string>

namespace mod_builtin {

// The option's text, or "" when absent or too long for `buffer_size`.
std::string option_text(const char *package, const char *feature, const char *option, uint32_t buffer_size);
// A base-10 integer over the whole text and above 0, else `fallback`.
uint32_t positive_option(const char *package, const char *feature, const char *option, uint32_t buffer_size,
                         uint32_t fallback);

}  // namespace mod_builtin
