/*
 * Locates a BIOS image when the configured file name is not on disk. resolve_bios_rom reduces the
 * wanted name to a model token and compares it with the tokens of ROM files in nearby folders.
 * File system errors count as "not found" and do not throw, so the caller may get back a path that
 * does not exist.
 */
#include "config/game/bios_rom.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "config/text/config_text.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

std::string upper_ascii(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool is_rom_file(const fs::path &path) {
    // The extension is lower-cased first, so "SCPH1001.BIN" qualifies.
    const std::string ext = lower_ascii(path.extension().string());
    std::error_code ec;
    return (ext == ".bin" || ext == ".rom") && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// The first matching image in `folder`, in name order so the choice never
// depends on the directory's listing order.
fs::path find_by_token(const fs::path &folder, const std::string &token) {
    std::error_code ec;
    std::vector<fs::path> names;
    // A missing folder sets `ec` at once and leaves the list empty. An error part way through ends
    // the loop, and the names gathered so far are still searched.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
    std::sort(names.begin(), names.end());
    for (const fs::path &candidate : names)
        if (is_rom_file(candidate) && bios_model_token(candidate) == token) return candidate;
    return {};
}

}  // namespace

std::string bios_model_token(const std::filesystem::path &path) {
    const std::string stem = path.stem().string();
    const size_t dash = stem.rfind('-');
    return upper_ascii(dash == std::string::npos ? stem : stem.substr(dash + 1));
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path &path) {
    std::error_code ec;
    if (path.empty() || (fs::exists(path, ec) && !fs::is_directory(path, ec))) return path;
    const std::string token = bios_model_token(path);
    // A stem ending in "-" has an empty token, which would match other such names, so no search is
    // made.
    if (token.empty()) return path;
    // A bare file name has no parent, so the current directory is searched.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (const fs::path &dir : {folder, folder / "bios"}) {
        const fs::path found = find_by_token(dir, token);
        if (!found.empty()) return found;
    }
    return path;
}

}  // namespace PSXTovrelV4
