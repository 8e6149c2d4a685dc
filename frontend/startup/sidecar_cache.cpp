/*
 * Remembers chosen paths in small files in the program's folder and works out where the launcher's
 * ini files lie. Reading and writing both go through sidecar_cfg_path, so they agree on the
 * location.
 */
#include "frontend/startup/sidecar_cache.h"

#include <cstdio>

#include "frontend/startup/runtime_paths.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

namespace fs = std::filesystem;

std::string g_oxu_keybinds_path;
std::string g_oxu_config_ini_path;

fs::path sidecar_cfg_path(const char *argv0, const std::string &name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char *argv0, const std::string &name) {
    constexpr uintmax_t kMaxSidecarBytes = 1u << 20;  // one path
    std::string text, error;
    bool missing = false;
    if (!psx_file_read_whole(sidecar_cfg_path(argv0, name), kMaxSidecarBytes, text, &error, &missing)) {
        // A missing file is normal on a first start and stays quiet; other read failures are
        // reported.
        if (!missing) fprintf(stderr, "psxtovrel: %s; no remembered path is used\n", error.c_str());
        return {};
    }
    // Without a newline, find gives npos and the whole text is taken. "/a/b.bin\r\n" leaves a
    // "\r", which the loop below strips.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line.empty() ? fs::path() : fs::path(line);
}

void write_cached_path(const char *argv0, const std::string &name, const fs::path &path) {
    psx_write_file_atomic(sidecar_cfg_path(argv0, name), path.string() + "\n");
}

void qe_oxu_set_sidecar_paths(const char *argv0) {
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_oxu_keybinds_path = (dir / "keybinds.ini").string();
    g_oxu_config_ini_path = (dir / "config.ini").string();
}
