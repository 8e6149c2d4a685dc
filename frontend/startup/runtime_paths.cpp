/*
 * Locates the program's folder and resolves file names against it and its ancestors, and puts
 * notices and file choices to the user. exe_dir_from_argv is the base of the search:
 * resolve_existing_runtime_path tries that folder first and then climbs with find_upward. The
 * module path, the notice box and the file picker can each be replaced by a stored function; while
 * that function is empty, the built-in form runs. Notices and file picking both consult g_headless
 * before opening a window.
 */
#include "frontend/startup/runtime_paths.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "frontend/settings/frontend_config.h"
#include "platform/env/psx_env.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// The longest module file name the system query accepts; a name that fills it
// may be cut, so it is not used.
constexpr size_t kModuleNameCap = 1040;

std::string system_module_path() {
    std::error_code ec;
    // The link names the running executable however it was started. An error yields an empty
    // string, which sends exe_dir_from_argv to its fallbacks.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

ModulePathSource &module_source() {
    // Built on first use, so a setter called during static initialisation elsewhere still finds a
    // constructed object. The two accessors below work the same way.
    static ModulePathSource source;
    return source;
}

NoticeBox &notice_box() {
    static NoticeBox box;
    return box;
}

FilePicker &file_picker() {
    static FilePicker picker;
    return picker;
}

bool present(const fs::path &p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // A status that cannot be determined, for example behind an unreadable folder, counts as
    // absent. Links are followed, so a dangling one is absent too, while a directory counts as
    // present.
    return fs::status_known(st) && st.type() != fs::file_type::not_found;
}

fs::path absolute_or(const fs::path &p, const fs::path &fallback) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fallback : a;
}

void sdl_notice(NoticeKind kind, const std::string &caption, const std::string &text) {
    const Uint32 flags = kind == NoticeKind::info ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING;
    // The result can be ignored because notice has already put the text on stderr.
    SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr);
}

// zenity's file selection, started with an argument vector (no shell).
bool zenity_pick(const std::string &title, const std::vector<FileFilter> &filters, fs::path &out) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + title};
    for (const FileFilter &f : filters) args.push_back("--file-filter=" + f.label + " | " + f.pattern);
    // These pointers refer to the strings inside args, so args must not change until the spawn has
    // returned.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which is how the chosen path comes
    // back.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading; otherwise the read loop would never see
    // end of file and would hang.
    close(fds[1]);
    std::string chosen;
    char buf[4096];
    // Reads to end of file before waiting, so the child cannot block on a full pipe. A failed
    // spawn skips the loop.
    for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) chosen.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The order matters: after a failed spawn there is no child to wait for. Cancelling the dialog
    // gives a nonzero exit status and so ends here as false.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return false;
    out = fs::path(chosen);
    return true;
}

void notice(NoticeKind kind, const std::string &caption, const std::string &text) {
    fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    fflush(stderr);
    // Checked before the replaceable box, so headless runs skip that as well.
    if (g_headless) return;
    if (notice_box())
        notice_box()(kind, caption, text);
    else
        sdl_notice(kind, caption, text);
}

}  // namespace

void runtime_paths_set_module_path_source(ModulePathSource source) { module_source() = std::move(source); }
void runtime_paths_set_notice_box(NoticeBox box) { notice_box() = std::move(box); }
void runtime_paths_set_file_picker(FilePicker picker) { file_picker() = std::move(picker); }

fs::path exe_dir_from_argv(const char *argv0) {
    const std::string self = module_source() ? module_source()() : system_module_path();
    // A name of 1,039 characters is still used, one of 1,040 is not. The limit applies to a
    // replaced source too.
    if (!self.empty() && self.size() < kModuleNameCap) return fs::path(self).parent_path();
    fs::path dir;
    std::error_code ec;
    if (const char *image = psx_env_host("APPIMAGE"); image && image[0]) {
        const fs::path a = fs::absolute(image, ec);
        if (!ec) dir = a.parent_path();
    }
    if (dir.empty() && argv0 && argv0[0]) {
        const fs::path a = fs::absolute(argv0, ec);
        if (!ec) dir = a.parent_path();
    }
    return dir.empty() ? fs::path(".") : dir;
}

// Returns the folder that holds `rel`, not the joined path, so the caller joins them again. From
// the file /a/b/prog it tries /a/b, then /a, then /.
fs::path find_upward(const fs::path &start, const fs::path &rel) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (present(dir / rel)) return dir;
        // The parent of the root is the root itself, so without this comparison the loop would
        // never end.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
        dir = dir.parent_path();
    }
}

fs::path resolve_existing_runtime_path(const std::string &name, const char *argv0) {
    if (name.empty()) return {};
    const fs::path given(name);
    // A missing absolute name ends the search; it is not retried beneath the program folder.
    if (given.is_absolute()) return present(given) ? given : fs::path();
    const fs::path dir = exe_dir_from_argv(argv0);
    if (present(dir / given)) return absolute_or(dir / given, dir / given);
    const fs::path found = find_upward(dir, given);
    return found.empty() ? fs::path() : absolute_or(found / given, found / given);
}

void launcher_info(const std::string &caption, const std::string &text) { notice(NoticeKind::info, caption, text); }

void launcher_warning(const std::string &caption, const std::string &text) {
    notice(NoticeKind::warning, caption, text);
}

bool pick_runtime_file(const std::string &title, const std::vector<FileFilter> &filters, fs::path &out,
                       const std::string &cli_option) {
    if (g_headless) {
        fprintf(stderr,
                "psxtovrel: headless \u2014 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
                "(or set it in game.toml).\n",
                title.c_str(), cli_option.c_str());
        fflush(stderr);
        return false;
    }
    // A separate variable, so a picker that writes a path and then reports a cancel leaves `out`
    // alone.
    fs::path chosen;
    const bool ok = file_picker() ? file_picker()(title, filters, chosen) : zenity_pick(title, filters, chosen);
    if (ok) out = chosen;
    return ok;
}

std::string trim_copy(const std::string &s) {
    // The range is half-open: " ab " ends with first 1 and last 3, giving two characters, and a
    // blank string gives an empty one. isspace needs the unsigned char cast because negative char
    // values are undefined for it.
    size_t first = 0, last = s.size();
    while (first < last && std::isspace(static_cast<unsigned char>(s[first]))) first++;
    while (last > first && std::isspace(static_cast<unsigned char>(s[last - 1]))) last--;
    return s.substr(first, last - first);
}

std::string uppercase_ascii(std::string s) {
    // Only a to z change, whatever the locale, so the bytes of UTF-8 letters pass through intact.
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

uint32_t env_u32_or(PsxEnv id, uint32_t fallback) {
    int64_t n = 0;
    return psx_env_number(id, &n) ? static_cast<uint32_t>(n) : fallback;
}

bool is_console_id_psx(const std::string &s) {
    static const char kId[] = "psx";
    // The length test keeps the loop within the string and rejects longer names that merely begin
    // with the id.
    if (s.size() != 3) return false;
    for (size_t i = 0; i < 3; i++) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kId[i]) return false;
    }
    return true;
}
