#pragma once
// The check every TOML text passes before the TOML library reads it. The
// library parses nested arrays and inline tables by recursion, so text nested
// thousands deep overflows the stack, and it reads an integer beyond 64 bits
// as the nearest 64-bit limit. Both are refused here, like a syntax error.
#include <cstddef>
#include <string>

namespace PSXTovrelV4 {

// The deepest nesting accepted: every array, inline table, table header part
// and dotted-key part counts as one level ("[a.b]" then "c = [[1]]" is 4 deep).
constexpr int kTomlMaxNesting = 128;

// Empty when `text` (well-formed UTF-8) passes; otherwise the fault as
// "line L, column C: reason". Strings and comments are skipped; everything
// else that is not one of the faults is left to the library.
std::string toml_prescan(const std::string &text);

}  // namespace PSXTovrelV4
