#include "tests/support/program_copy.h"

#include <system_error>

namespace fs = std::filesystem;

namespace psx_test {

namespace {

// The first folder named `name` in the program's folder or one above it, as
// the program looks for its BIOS.
fs::path find_upward(const fs::path &from, const char *name) {
    for (fs::path dir = from; !dir.empty(); dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::is_directory(dir / name, ec)) return dir / name;
        if (dir == dir.parent_path()) break;
    }
    return {};
}

}  // namespace

std::string program_copy(const fs::path &program, const fs::path &folder) {
    const fs::path built = fs::absolute(program);
    fs::create_directories(folder);
    const fs::path copy = folder / built.filename();
    std::error_code ec;
    if (!fs::exists(copy, ec)) {
        fs::create_hard_link(built, copy, ec);
        if (ec) fs::copy_file(built, copy);  // another file system
    }
    for (const char *name : {"bios", "assets", "overlay_toolchain"}) {
        const fs::path found = find_upward(built.parent_path(), name);
        if (!found.empty() && !fs::exists(folder / name, ec)) fs::create_directory_symlink(found, folder / name);
    }
    // The mods root is the player's (installed packages, the selection); only
    // the packages that ship with the program are shared.
    const fs::path bundled = built.parent_path() / "mods" / "bundled";
    if (fs::is_directory(bundled, ec) && !fs::exists(folder / "mods" / "bundled", ec)) {
        fs::create_directories(folder / "mods");
        fs::create_directory_symlink(bundled, folder / "mods" / "bundled");
    }
    return copy.string();
}

}  // namespace psx_test
