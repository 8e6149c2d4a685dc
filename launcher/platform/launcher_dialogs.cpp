/*
 * Shows file and folder dialogs by running zenity as a child process and reading the chosen path
 * from its standard output. The pickers build an argument list, run_zenity starts the program and
 * turns its result into 1, 0 or -1, and chosen copies an accepted path to the caller. Open dialogs
 * with patterns also check the returned name, since the dialog's filter alone does not decide what
 * is accepted. Each call blocks until the dialog closes.
 */
#include "launcher/platform/launcher_dialogs.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "platform/env/psx_env.h"

extern char **environ;

namespace {

constexpr const char *kRefused =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// zenity on PATH, when there is a display to show it on.
std::string zenity_path() {
    const char *x = psx_env_host("DISPLAY");
    const char *w = psx_env_host("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    if (!(x && x[0]) && !(w && w[0])) return {};
    const char *path = psx_env_host("PATH");
    std::string dirs = path ? path : "";
    // The "<=" lets an empty last entry be tried too; an empty entry stands for the current
    // directory. "/a::/b" tries "/a/zenity", "./zenity" and "/b/zenity", after which start is 7,
    // past the length of 6.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/zenity";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Runs zenity with `args`; its first output line (at most 4 KiB) in `out`.
// -1 when it could not run, else 1 for a choice and 0 for cancel.
int run_zenity(const std::vector<std::string> &args, std::string &out) {
    const std::string program = zenity_path();
    if (program.empty()) return -1;
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and it closes the read end, which
    // only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    // The array only borrows its strings, so program and args must stay alive and unchanged until
    // the spawn returns. The final null marks its end.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or reading would never see the end of the output
    // after the child exits.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    char buf[4096];
    size_t got = 0;
    ssize_t n;
    while ((n = read(pipefd[0], buf + got, sizeof buf - got)) > 0 && got < sizeof buf) got += size_t(n);
    // Whatever is left is drained so the program never blocks on a full pipe.
    char sink[512];
    while (n > 0 && read(pipefd[0], sink, sizeof sink) > 0) {}
    close(pipefd[0]);
    int status = 0;
    // Waiting collects the exit status and keeps the finished child from remaining as a zombie.
    waitpid(pid, &status, 0);
    out.assign(buf, got);
    // Cuts at the first newline, which zenity prints after the path; without one the whole text
    // stays.
    out = out.substr(0, out.find('\n'));
    // A choice needs a normal exit with status 0 and some text. Anything else after a successful
    // start, such as the Cancel button or a killed dialog, counts as cancelled.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty() ? 1 : 0;
}

std::vector<std::string> file_args(const char *title, const char *const *patterns, int count, const char *description,
                                   bool save) {
    std::vector<std::string> args{"--file-selection", "--title", title};
    if (save) args.push_back("--save");
    if (patterns && count > 0) {
        // The part before "|" is the name shown for the filter. The description "Discs" with
        // "*.cue" and "*.iso" becomes "Discs | *.cue *.iso".
        std::string filter = description && description[0] ? std::string(description) + " |" : std::string();
        for (int i = 0; i < count; i++)
            if (patterns[i] && patterns[i][0]) filter += " " + std::string(patterns[i]);
        args.push_back("--file-filter=" + filter);
    }
    return args;
}

void warn_refused(const char *title) {
    const char *caption = title && title[0] ? title : "Select file";
    // A message box is used only when SDL video runs and a window is current to own it; otherwise
    // the text goes to stderr.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentWindow())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, kRefused, SDL_GL_GetCurrentWindow());
    else
        std::fprintf(stderr, "%s: %s\n", caption, kRefused);
}

// Passes 0 and -1 through unchanged and leaves the buffer alone, so it keeps the empty string the
// picker put there.
int chosen(int rc, const std::string &text, char *out, size_t size) {
    if (rc != 1) return rc;
    launcher_copy_text(out, size, text.c_str());
    return 1;
}

}  // namespace

// The path must not be null once patterns are given. A list holding only null or empty patterns
// matches nothing, unlike an empty list.
bool launcher_file_matches_patterns(const char *path, const char *const *patterns, int count) {
    if (!patterns || count <= 0) return true;
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    // The later of the two separators starts the file name, so a dot in a folder is not taken for
    // an extension: "/my.games/disc" has none.
    const char *base = std::max(slash ? slash + 1 : path, back ? back + 1 : path);
    const char *dot = std::strrchr(base, '.');
    for (int i = 0; i < count; i++) {
        const char *p = patterns[i];
        if (!p || !p[0]) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        // Skipping the star leaves ".cue" from "*.cue", which is compared with the name's last dot
        // onward, so "GAME.CUE" passes.
        if (dot && p[0] == '*' && p[1] == '.' && p[2] && strcasecmp(p + 1, dot) == 0) return true;
    }
    return false;
}

bool launcher_native_file_picker_available() { return true; }

// Offers every file, as no patterns are given. Cancelling and a missing dialog program both give 0
// here.
int launcher_pick_rom(char *out, size_t size) {
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, size) ? 1 : 0;
}

int launcher_pick_folder(const char *title, char *out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    std::string text;
    const int rc = run_zenity({"--file-selection", "--directory", "--title", title ? title : "Select folder"}, text);
    return chosen(rc, text, out, size);
}

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *out, size_t size) {
    if (!out || size == 0) return -1;
    // Emptied first, so a cancelled, refused or failed dialog leaves an empty string and not an
    // old path.
    out[0] = '\0';
    std::string text;
    const int rc = run_zenity(file_args(title ? title : "Select file", patterns, count, description, false), text);
    if (rc != 1) return rc;
    // A refusal is reported to the user and then returned as 0, so the caller treats it like a
    // cancel and does not open another picker, as it might on -1.
    if (!launcher_file_matches_patterns(text.c_str(), patterns, count)) {
        warn_refused(title);
        return 0;
    }
    return chosen(rc, text, out, size);
}

// Folds cancelled, refused and unavailable into false; callers that must tell them apart use
// launcher_try_pick_file.
bool launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *out,
                        size_t size) {
    return out && size > 0 && launcher_try_pick_file(title, patterns, count, description, out, size) == 1;
}

// The patterns only filter what the dialog shows. The name comes back as given, without a pattern
// check or an added extension.
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    std::string text;
    const int rc = run_zenity(file_args(title ? title : "Save file", patterns, count, description, true), text);
    return chosen(rc, text, out, size);
}
