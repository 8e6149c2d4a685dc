/*
 * Forks a program into its own process group with standard output and error on one pipe, which the
 * caller reads. A second, close-on-exec pipe tells the parent whether exec worked, so
 * psx_spawn_group_piped returns only once the start has succeeded or failed. On success the caller
 * owns the pid and the read end and has to reap the one and close the other.
 * psx_spawn_group_wait_ended then watches the group through /proc without reaping its members.
 */
#include "platform/psx_spawn_group.h"
#include "platform/env/psx_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

// Whether a process of the group is still alive and not a zombie: the
// state and group fields of /proc/<pid>/stat, after the parenthesised name.
bool group_has_running_member(pid_t group) {
    // Signal 0 quickly rules out a group with no processes left. Zombies still count for kill, so
    // the scan below has to look at the states.
    if (kill(-group, 0) != 0 && errno == ESRCH) return false;
    DIR *proc = opendir("/proc");
    if (!proc) return false;
    bool running = false;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        char path[64], stat[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = std::fopen(path, "r");
        if (!f) continue;  // ended meanwhile
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[n] = 0;
        // The name may itself hold spaces and parentheses, so the last one is taken: "812 (a) b) S
        // 1 812" gives state S, parent 1 and group 812.
        const char *name_end = std::strrchr(stat, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (!name_end || std::sscanf(name_end + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X') {
            running = true;
            break;
        }
    }
    closedir(proc);
    return running;
}

// The pointers borrow the strings' own storage, so the texts must stay alive and unchanged until
// exec. The closing null is what execve needs to find the end.
std::vector<char *> pointers(const std::vector<std::string> &texts) {
    std::vector<char *> out;
    out.reserve(texts.size() + 1);
    for (const std::string &t : texts) out.push_back(const_cast<char *>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// Child side, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(pid_t parent, int out_fd, int null_fd, int err_fd, const char *path, char *const argv[],
                             char *const envp[], const char *cwd, int nice_add) {
    setpgid(0, 0);
    // Linux ties this signal to the thread that forked: the child is killed when that thread ends,
    // even if the process lives on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the request took hold
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, so each is set back to its default.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    int e = 0;
    // The copies made by dup2 lose the close-on-exec flag, so they survive exec while the original
    // pipe ends close.
    if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(out_fd, STDERR_FILENO) < 0)
        e = errno;
    if (!e && cwd && *cwd && chdir(cwd) != 0) e = errno;
    if (!e) {
        if (nice_add) setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + nice_add);
        execve(path, argv, envp);
        e = errno;
    }
    // Reached only when a step failed. A successful exec closes this pipe with nothing written,
    // and the parent reads that as success.
    ssize_t ignored = write(err_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::string psx_path_search(const std::string &name) {
    if (name.empty()) return {};
    // A name with a slash is a path already and is never looked up in PATH.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char *path = psx_env_host("PATH");
    if (!path) return {};
    for (const char *p = path;;) {
        const char *end = std::strchr(p, ':');
        const std::string dir(p, end ? size_t(end - p) : std::strlen(p));
        // Empty parts are skipped, so "/usr/bin::/bin" searches just the two named folders and not
        // the working folder.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (!end) break;
        p = end + 1;
    }
    return {};
}

std::vector<std::string> psx_child_environment(const std::vector<std::pair<std::string, std::string>> &overrides) {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const std::string key(*e, eq ? size_t(eq - *e) : std::strlen(*e));
        bool replaced = false;
        // The whole key is compared, so an override of "PATH" leaves "PATH_INFO" alone. Inherited
        // entries that match are dropped and the overrides are appended afterwards.
        for (const auto &o : overrides) replaced |= o.first == key;
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto &o : overrides) env.push_back(o.first + "=" + o.second);
    return env;
}

PsxSpawned psx_spawn_group_piped(const PsxSpawnRequest &request) {
    PsxSpawned out;
    if (request.argv.empty()) {
        out.error = EINVAL;
        return out;
    }
    const std::string path = psx_path_search(request.argv[0]);
    if (path.empty()) {
        out.error = ENOENT;
        return out;
    }
    // The arrays are built before the fork because the child must not allocate memory between fork
    // and exec.
    std::vector<char *> argv = pointers(request.argv);
    std::vector<char *> envp = pointers(request.env);
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        out.error = errno;
        return out;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        out.error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return out;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = null_fd < 0 ? -1 : fork();
    if (pid == 0)
        exec_child(parent, out_pipe[1], null_fd, err_pipe[1], path.c_str(), argv.data(), envp.data(),
                   request.cwd.c_str(), request.nice);
    // The closes below could change errno before the fork's result is examined.
    const int fork_errno = errno;
    // The write ends belong to the child alone: end of file comes when its tree is done.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) {
        out.error = null_fd < 0 ? EMFILE : fork_errno;
        close(out_pipe[0]);
        close(err_pipe[0]);
        return out;
    }
    setpgid(pid, pid);  // also here, so the group exists before either side runs on
    int child_errno = 0;
    ssize_t n;
    // Blocks until the child's exec closes the pipe, giving 0 bytes, or the child sends its errno.
    do n = read(err_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(err_pipe[0]);
    if (n == ssize_t(sizeof child_errno)) {  // the exec failed: the child has ended
        out.error = child_errno;
        close(out_pipe[0]);
        // Reaps the failed child, which would otherwise remain as a zombie.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return out;
    }
    out.pid = pid;
    out.out_fd = out_pipe[0];
    return out;
}

bool psx_spawn_group_wait_ended(pid_t group, int timeout_ms) {
    // Only the pauses are counted, not the time the scans take. A timeout of 5 checks at 0, 2, 4
    // and 6 ms before giving up, and a timeout of 0 checks once.
    for (int waited = 0;; waited += 2) {
        if (!group_has_running_member(group)) return true;
        if (waited >= timeout_ms) return false;
        usleep(2000);
    }
}
