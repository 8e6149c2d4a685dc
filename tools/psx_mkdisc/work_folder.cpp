/*
 * Makes one temporary folder per run inside the output folder and sees that it goes again.
 * create() first sweeps out folders left by dead runs, then makes its own and registers it with
 * the stop cleanup; the destructor deletes it and drops the registration. The process id in the
 * folder's name ties a leftover to its run.
 */
#include "tools/psx_mkdisc/work_folder.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tools/tool_cli/tool_stop_cleanup.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kPrefix = ".mkdisc_";

// The run's process id in a work folder's name, or 0 when it is not one.
pid_t owner_of(const std::string &name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    const char *digits = name.c_str() + std::strlen(kPrefix);
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // The digits must be there and end at an underscore: ".mkdisc_123_disc.abcdef" gives 123,
    // ".mkdisc_x_disc" gives 0.
    if (end == digits || *end != '_' || errno == ERANGE || pid <= 0 || pid > 0x7FFFFFFF) return 0;
    return pid_t(pid);
}

// Signal 0 only tests the id. Other errors, such as EPERM, mean the process exists, so just ESRCH
// counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void mkdisc_remove_stale_work_folders(const fs::path &out_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = owner_of(it->path().filename().string());
        std::error_code kind_ec;
        if (owner <= 0 || owner == ::getpid() || !it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
        if (!process_gone(owner)) continue;  // a run still at work (or a reused id) keeps its folder
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

MkdiscWorkFolder::~MkdiscWorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    // Dropped last, so the folder stays registered while it is being removed.
    tool_stop_cleanup_drop(stop_ticket_);
}

bool MkdiscWorkFolder::create(const fs::path &out_dir, const std::string &name, std::string &error) {
    mkdisc_remove_stale_work_folders(out_dir);
    std::string pattern = (out_dir / (kPrefix + std::to_string(::getpid()) + "_" + name + ".XXXXXX")).string();
    // Blocked while the folder is made and armed, so a stop cannot fall in between.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    ::sigprocmask(SIG_BLOCK, &stops, &old);
    const bool made = ::mkdtemp(pattern.data()) != nullptr;
    // Saved at once, because later calls may change errno before the message is built.
    const int saved_errno = errno;
    if (made) {
        path_ = pattern;
        stop_ticket_ = tool_stop_cleanup_add(path_);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!made) error = "cannot make a work folder in " + out_dir.string() + ": " + std::strerror(saved_errno);
    return made;
}
