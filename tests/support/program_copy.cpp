#include "tests/support/program_copy.h"

#include <system_error>

#include "frontend/startup/runtime_paths.h"

namespace fs = std::filesystem;

namespace psx_test {

std::string program_copy(const fs::path &program, const fs::path &folder) {
    const fs::path built = fs::absolute(program);
    fs::create_directories(folder);
    const fs::path copy = folder / built.filename();
    std::error_code ec;
    if (!fs::exists(copy, ec)) {
        fs::create_hard_link(built, copy, ec);
        if (ec) fs::copy_file(built, copy);  // another file system
    }
    // Found as the program looks for its BIOS: in its folder or one above it.
    for (const char *name : {"bios", "assets", "overlay_toolchain"}) {
        const fs::path above = find_upward(built.parent_path(), name);
        if (!above.empty() && fs::is_directory(above / name, ec) && !fs::exists(folder / name, ec))
            fs::create_directory_symlink(above / name, folder / name);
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
