// Hexadecimal values of the configuration files: TOML strings such as
// "80010000" or "0x80010000".
#include <cctype>
#include <cstdint>
#include <string>

#include "config/game/game_config.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void bad_hex(const std::string &field, const std::string &text, const char *reason) {
    config_fail("config field '{}': expected hex string, got '{}' ({})", field, text, reason);
}

}  // namespace

// Follows a 32-bit strtoul in base 16 (leading white space, a sign, an optional
// 0x prefix; a minus sign negates modulo 2^32), but refuses any text left after
// the digits so that a typo never silently shortens an address.
uint32_t parse_hex(const std::string &text, const std::string &field) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && hex_digit(text[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<uint64_t>(hex_digit(text[i]));
        if (value > 0xFFFFFFFFull) bad_hex(field, text, "stoul");
    }
    if (digits == 0) bad_hex(field, text, "stoul");
    if (i != text.size()) bad_hex(field, text, "trailing characters");
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace PSXTovrelV4
