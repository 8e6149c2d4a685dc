#include "tools/tool_cli/tool_stop_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

constexpr int kSlots = 8;
constexpr int kMaxDepth = 32;  // deeper folders are left to a later run
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may read a slot at any moment, so the paths live in fixed
// storage (a handler must not touch the heap). A slot is written while free
// and only then armed; the handler reads armed slots only.
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
Slot s_slots[kSlots];
std::atomic<pid_t> s_child{0};
std::once_flag s_installed;

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Removes `name` below `parent` (a folder fd or AT_FDCWD) with what is in it.
// Only system calls: opendir and friends may allocate, which a handler must not.
// True when `name` is gone.
bool remove_tree_at(int parent, const char *name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (depth > kMaxDepth) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[2048];
    // Entries removed while reading may hide others: read again from the
    // start until a pass removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        long n;
        while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
                at += entry->d_reclen;
                const char *child = entry->d_name;
                if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
                if (remove_tree_at(fd, child, depth + 1)) removed = true;
            }
        }
    }
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void on_stop(int sig) {
    const int saved_errno = errno;
    if (const pid_t child = s_child.exchange(0); child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
    for (Slot &slot : s_slots)
        if (slot.state.load() == kArmed) remove_tree_at(AT_FDCWD, slot.path, 0);
    // End as the signal would have ended the tool without this handler.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    errno = saved_errno;
}

void install() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);  // one stop at a time
    for (int sig : kStopSignals) {
        struct sigaction old {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace

int tool_stop_cleanup_add(const std::filesystem::path &folder) {
    std::call_once(s_installed, install);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    const std::string path = (ec ? folder : absolute).string();
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!s_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(s_slots[i].path, path.c_str(), path.size() + 1);
        s_slots[i].state.store(kArmed);
        return i;
    }
    return -1;
}

void tool_stop_cleanup_drop(int ticket) {
    if (ticket >= 0 && ticket < kSlots) s_slots[ticket].state.store(kFree);
}

void tool_stop_cleanup_set_child(pid_t child) { s_child.store(child); }
