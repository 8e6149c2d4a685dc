// Boot serials: found in the "cdrom:" boot line that SYSTEM.CNF carries, and
// the regions their prefixes stand for.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "disc/identity/disc_identity.h"

namespace PSXTovrelV4 {

namespace {

// A boot path longer than this is not a file name on a PS1 disc.
constexpr size_t kBootTokenCap = 32;

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool cdrom_prefix_at(const uint8_t *data, size_t pos) {
    static const char kPrefix[] = "CDROM:";
    for (size_t i = 0; i < 6; i++)
        if (upper(char(data[pos + i])) != kPrefix[i]) return false;
    return true;
}

bool ends_token(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';'; }

// "ABCD-12345" from the boot path that starts at `pos`, or empty. `cut` is
// set when the path runs into the end of the bytes, so that more bytes after
// them could make it another.
std::string serial_from_boot_path(const uint8_t *data, size_t size, size_t pos, bool &cut) {
    while (pos < size && (data[pos] == '\\' || data[pos] == '/')) pos++;
    std::string token;
    for (; pos < size && !ends_token(data[pos]) && token.size() <= kBootTokenCap; pos++)
        token.push_back(char(data[pos]));
    cut = pos == size && token.size() <= kBootTokenCap;
    const size_t slash = token.find_last_of("\\/");
    if (slash != std::string::npos) token.erase(0, slash + 1);
    std::string alnum;
    for (char c : token)
        if (is_letter(c) || is_digit(c)) alnum.push_back(upper(c));
    if (alnum.size() < 9 || !std::all_of(alnum.begin(), alnum.begin() + 4, is_letter) ||
        !std::all_of(alnum.begin() + 4, alnum.begin() + 9, is_digit))
        return {};
    return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
}

bool contains(const uint8_t *data, size_t size, const std::string &needle) {
    if (needle.empty() || needle.size() > size) return false;
    const std::string_view hay(reinterpret_cast<const char *>(data), size);
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::string scan_boot_serial(const uint8_t *data, size_t size) {
    if (!data) return {};
    // The colon must not be the buffer's last byte: a path has to follow.
    bool cut = false;
    for (size_t pos = 0; pos + 6 < size; pos++) {
        if (!cdrom_prefix_at(data, pos)) continue;
        std::string serial = serial_from_boot_path(data, size, pos + 6, cut);
        if (!serial.empty()) return serial;
    }
    return {};
}

std::string scan_boot_serial_start(const uint8_t *data, size_t size, bool &decided) {
    decided = false;
    if (!data) return {};
    for (size_t pos = 0; pos + 6 < size; pos++) {
        if (!cdrom_prefix_at(data, pos)) continue;
        bool cut = false;
        std::string serial = serial_from_boot_path(data, size, pos + 6, cut);
        if (cut) return {};
        if (!serial.empty()) {
            decided = true;
            return serial;
        }
    }
    return {};
}

std::string region_from_serial(const std::string &serial) {
    if (serial.size() < 4) return {};
    std::string p;
    for (size_t i = 0; i < 4; i++) p.push_back(upper(serial[i]));
    static const struct {
        const char *prefix, *region;
    } kRegions[] = {
        {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},
        {"SLES", "PAL"},    {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"},
        {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"}, {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
    };
    for (const auto &r : kRegions)
        if (p == r.prefix) return r.region;
    return {};
}

bool boot_serial_matches(const std::string &expected, const uint8_t *data, size_t size, const std::string &serial) {
    std::string e;
    for (char c : expected) e.push_back(upper(c));
    if (contains(data, size, e)) return true;
    if (e.size() == 10 && e[4] == '-' &&
        contains(data, size, e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2)))
        return true;
    return !serial.empty() && serial == e;
}

}  // namespace PSXTovrelV4
