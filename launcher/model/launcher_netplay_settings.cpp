/*
 * Moves three network values between the model and a small text file. Reading cuts the file into
 * lines and hands each one to the line parser, which changes just the field its key names, so
 * absent keys keep the model's values. Writing puts out all three lines at once.
 */
#include "launcher/model/launcher_netplay_settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/model/launcher_model.h"

const char *const kNpNetworkSettingsPath = "saves/netplay/network settings";

void np_apply_network_settings_line(LauncherModel *m, const char *line) {
    // The split is at the first "=", so a value may contain more of them: "lobby_url=a=b" stores
    // "a=b".
    const char *eq = line ? std::strchr(line, '=') : nullptr;
    if (!m || !eq || !eq[1]) return;
    const std::string key(line, size_t(eq - line));
    const char *value = eq + 1;
    if (key == "lobby_url") {
        launcher_copy_text(m->lobby_url, value);
    } else if (key == "preferred_ip") {
        // Both fields take the address, so it shows as the host address before the address list is
        // rebuilt.
        launcher_copy_text(m->host_ip, value);
        launcher_copy_text(m->preferred_ip, value);
    } else if (key == "preferred_port") {
        launcher_copy_text(m->host_port, value);
    }
}

bool np_read_network_settings(LauncherModel *m, const char *path) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    // Lines of up to 319 characters; a line ends at its first CR or LF.
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        const bool whole = std::strchr(line, '\n') != nullptr;
        line[std::strcspn(line, "\r\n")] = '\0';
        np_apply_network_settings_line(m, line);
        // The rest of a longer line is no line of its own.
        for (int c = 0; !whole && (c = std::fgetc(f)) != EOF && c != '\n';) {}
    }
    std::fclose(f);
    return true;
}

bool np_write_network_settings(const LauncherModel *m, const char *path) {
    if (!m || !path || !path[0]) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    // An error here is not checked, as a missing folder makes the `fopen` below fail.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const std::string temp = std::string(path) + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fprintf(f, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", m->lobby_url,
                          m->preferred_ip[0] ? m->preferred_ip : m->host_ip, m->host_port) > 0;
        // Closing flushes the buffer, so its result counts too; it stands first so that the file
        // is closed even after a failed print.
        ok = std::fclose(f) == 0 && ok;
    }
    if (ok) {
        // The target is replaced only once the temporary file is complete.
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
        std::fprintf(stderr, "netplay: could not write %s; the old settings are kept\n", path);
    }
    return ok;
}
