// Where the capture store lives, from the environment or small settings files.
#include "overlay/capture/overlay_capture_path.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/env/psx_env.h"

namespace fs = std::filesystem;

namespace {

// Works out the capture file's path by a chain of fallbacks. The environment comes first; the
// settings files are read only when both variables are missing or empty, and the search stops at
// the first file that names either key. Relative values are then joined to the folder that
// supplied them, the project root for the environment or the file's own folder. The small string
// helpers clean up the parsed keys and values, and a failed folder creation falls back to the exe
// folder.
std::string trimmed(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string unquoted(const std::string &v) {
    // The size check keeps a lone quote character from counting as both its own opening and
    // closing quote.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Reads the two keys of one settings file; true when it set either.
bool read_settings(const fs::path &file, std::string &captures, std::string &root) {
    std::ifstream in(file);
    if (!in) return false;
    bool set = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = unquoted(trimmed(line.substr(eq + 1)));
        if (key == "PSX_OVERLAY_CAPTURES") {
            captures = value;
            // Set even for an empty value, so a file with a bare "PSX_OVERLAY_CAPTURES=" ends the
            // search and leads to the default path.
            set = true;
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            root = value;
            set = true;
        }
    }
    return set;
}

std::string env_or_empty(PsxEnv id) {
    const char *v = psx_env_text(id);
    return v ? v : "";
}

fs::path against(const fs::path &base, const std::string &value) {
    // Reads value[0], so callers pass only non-empty values.
    return value[0] == '/' ? fs::path(value) : base / value;
}

}  // namespace

fs::path resolve_overlay_capture_path(const fs::path &project_root, const fs::path &exe_dir,
                                      const std::string &game_id) {
    std::string captures = env_or_empty(PsxEnv::PSX_OVERLAY_CAPTURES),
                root = env_or_empty(PsxEnv::PSX_OVERLAY_CAPTURE_ROOT);
    fs::path base = project_root;
    if (captures.empty() && root.empty()) {
        std::vector<fs::path> files = {project_root / ".psxtovrel.env", project_root / ".env"};
        fs::path dir = exe_dir;
        for (int i = 0; i < 8; ++i) {
            files.push_back(dir / ".psxtovrel.env");
            // Stops at the filesystem root, where parent_path() would return the same folder
            // again.
            if (dir == dir.root_path() || !dir.has_parent_path() || dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
        for (const fs::path &file : files) {
            // The values and their base must come from the same file, or a relative path would
            // resolve against the wrong folder.
            if (read_settings(file, captures, root)) {
                base = file.parent_path();
                break;
            }
        }
    }
    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path path = fallback;
    if (!captures.empty())
        path = against(base, captures);
    else if (!root.empty())
        path = against(base, root) / game_id / "overlay_captures.json";
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        fprintf(stderr, "psxtovrel: cannot create overlay capture store %s: %s\n", path.parent_path().c_str(),
                ec.message().c_str());
        // The fallback's own folder is not created here.
        return fallback;
    }
    return path.lexically_normal();
}
