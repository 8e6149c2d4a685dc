// The setup files that carry the launcher's choice to the next start, and
// the paths they are written to.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_path_absolute.h"

namespace fs = std::filesystem;

namespace {

// Writes the chosen game, disc list and BIOS as small one-value files into the working directory,
// the program's folder and the folder of the model's rebuilt path, then reports the choice to the
// host through a callback. lm_persist_setup_sidecars gathers the three values once from the model,
// so the folders receive the same text. The program path comes from an override guarded by a
// mutex, else from /proc/self/exe. An empty value deletes its file, so an earlier choice does not
// linger.
constexpr size_t kDiscListChars = 4158;
constexpr size_t kFolderChars = 1023;
constexpr size_t kFileChars = 1099;

std::mutex s_program_lock;
std::string s_program_override;
bool s_program_overridden = false;

// The disc value: every disc of a set on its own line, else the game file.
std::string disc_value(const LauncherModel &m, const std::string &game_file) {
    if (!m.discs || m.disc_count <= 1 || launcher_model_discs_ready_count(&m) == 0) return game_file;
    std::string joined;
    for (int i = 0; i < m.disc_count; i++) {
        if (i) joined.push_back('\n');
        joined += launcher_model_disc_path(&m, i);
    }
    // A list that is too long is dropped whole, never cut, because a cut could leave half a path
    // on the last line.
    return joined.size() > kDiscListChars ? game_file : joined;
}

void write_all_in(const std::string &folder, const std::string (&values)[3]) {
    static const char *const kNames[] = {"rom.cfg", "disc.cfg", "bios.cfg"};
    for (int i = 0; i < 3; i++) lm_write_sidecar_in_dir(folder.c_str(), kNames[i], values[i].c_str());
}

}  // namespace

void launcher_set_program_path(const char *path) {
    std::lock_guard<std::mutex> lock(s_program_lock);
    // Null lifts the override. An empty string stays in force as one, and persisting then skips
    // the program's folder.
    s_program_overridden = path != nullptr;
    s_program_override = path ? path : "";
}

std::string launcher_program_path() {
    {
        // The inner block releases the lock before the file system is read.
        std::lock_guard<std::mutex> lock(s_program_lock);
        if (s_program_overridden) return s_program_override;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

bool launcher_full_path(const char *path, char *out, size_t size) {
    if (!path || !out || size == 0) return false;
    // Normalised once absolute; kept as given when it cannot be made so.
    const fs::path full = psx_absolute_or_given(path);
    const std::string text = full.is_absolute() ? full.lexically_normal().string() : std::string(path);
    // The terminating zero needs a byte too: a buffer of 16 takes at most 15 characters.
    if (text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool lm_write_sidecar_in_dir(const char *folder, const char *name, const char *value) {
    if (!folder || !name) return false;
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    path += name;
    if (path.size() > kFileChars) return false;
    std::error_code ec;
    if (!value || !value[0]) {
        // Removing a file that does not exist sets no error, so an absent file counts as success.
        fs::remove(path, ec);
        return !ec;
    }
    std::string error;
    if (psx_write_file_atomic(path, std::string(value) + "\n", &error)) return true;
    std::fprintf(stderr, "launcher: %s\n", psx_write_failure(path, error).c_str());
    return false;
}

void lm_persist_setup_sidecars(LauncherModel *m) {
    if (!m) return;
    const std::string game_file = m->rom_path;
    const std::string bios = m->bios_selectable && m->settings.bios_path[0] ? m->settings.bios_path : "";
    const std::string values[3] = {game_file, disc_value(*m, game_file), bios};
    write_all_in(".", values);
    const fs::path program = launcher_program_path();
    if (!program.empty() && program.parent_path().string().size() <= kFolderChars)
        write_all_in(program.parent_path().string(), values);
    const fs::path rebuilt = m->rebuilt_path;
    // A bare file name has no parent folder and is skipped; the working directory was already
    // written above.
    if (rebuilt.has_parent_path() && rebuilt.parent_path().string().size() < 1024)
        write_all_in(rebuilt.parent_path().string(), values);

    if (m->discs && m->disc_count > 1 && m->persist_disc_set_cb) {
        char paths[kLauncherDiscs][512] = {};
        const int count = m->disc_count < kLauncherDiscs ? m->disc_count : kLauncherDiscs;
        for (int i = 0; i < count; i++) launcher_copy_text(paths[i], launcher_model_disc_path(m, i));
        m->persist_disc_set_cb(m->host_user, paths, count, bios.c_str());
    } else if (m->persist_paths_cb) {
        // Also reached by a disc set when the host gave no disc set callback: it then gets the
        // game file alone.
        m->persist_paths_cb(m->host_user, game_file.c_str(), bios.c_str());
    }
}
