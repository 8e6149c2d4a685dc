/*
 * Finds the program's directory and searches from there upwards for the files it needs, with small
 * helpers for disc paths and warnings.
 */
#include "frontend/runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

fs::path exe_dir_from_argv(const char *argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty())
        return self.parent_path();
    if (const char *image = getenv("APPIMAGE"); image && image[0])
        return fs::path(image).parent_path();
    const fs::path program = fs::absolute(argv0 ? argv0 : "", ec);
    return ec ? fs::path() : program.parent_path();
}

fs::path resolve_existing_runtime_path(const std::string &name, const char *argv0) {
    if (name.empty())
        return {};
    std::error_code ec;
    const fs::path given(name);
    if (given.is_absolute())
        return fs::exists(given, ec) ? given : fs::path();
    // From /opt/game/bin, "game.toml" is tried in /opt/game/bin, /opt/game, /opt and then /, and
    // the nearest hit wins.
    for (fs::path dir = exe_dir_from_argv(argv0); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / given;
        if (fs::exists(candidate, ec))
            return candidate;
        // The parent of the root is the root itself, so without this stop a name found nowhere
        // would loop forever.
        if (dir == dir.root_path())
            break;
    }
    return {};
}

fs::path normalize_disc_path_for_launch(const fs::path &path) { return path; }

void launcher_warning(const std::string &title, const std::string &text) {
    fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}
