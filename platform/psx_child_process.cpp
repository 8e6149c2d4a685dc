/*
 * Starts the program with posix_spawn as the leader of a new process group, its standard error
 * going into a pipe. One loop then polls for its end, checks the deadline and keep_going, and
 * collects pipe output, with each wait bounded to about 20 ms so that no check starves. After the
 * loop the bytes still in the pipe are drained. The child is reaped here, so the caller gets only
 * the result and no process to clean up.
 */
#include "platform/psx_child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace {

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// With a cap of 4096, 4000 kept bytes and 1024 new ones make 5024, so the oldest 928 are dropped.
void keep_tail(std::string &tail, const char *data, size_t n, size_t cap) {
    tail.append(data, n);
    if (tail.size() > cap) tail.erase(0, tail.size() - cap);
}

void record_status(PsxChildResult &r, int status) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

}  // namespace

PsxChildResult psx_run_child(const std::vector<std::string> &argv, const PsxChildLimits &limits) {
    PsxChildResult r;
    if (argv.empty()) {
        r.start_error = EINVAL;
        return r;
    }
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        r.start_error = errno;
        return r;
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise pass from this process through exec into the
    // program.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 means a new group whose id is the child's own pid; kill(-pid) below relies on that
    // to reach its descendants in the group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted for a failed start.
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this process held a write end, the pipe could never report end of file.
    close(err_pipe[1]);
    // Never block on the pipe: a program's own children may keep it open.
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        close(err_pipe[0]);
        r.start_error = rc;
        return r;
    }
    r.started = true;
    if (limits.file_size_limit) {
        const rlimit size{limits.file_size_limit, limits.file_size_limit};
        prlimit(pid, RLIMIT_FSIZE, &size, nullptr);
    }

    const uint64_t deadline = limits.time_limit_ms ? now_ms() + limits.time_limit_ms : 0;
    bool pipe_open = true;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            record_status(r, status);
            break;
        }
        const bool late = deadline && now_ms() >= deadline;
        // A passed deadline wins: keep_going is not asked then, so timed_out and stopped are never
        // both set.
        const bool stop = !late && limits.keep_going && !limits.keep_going();
        if (late || stop || done < 0) {
            kill(-pid, SIGKILL);
            // After SIGKILL this wait may block, and it reaps the leader. Its status is recorded
            // as well, so a killed run normally shows signal 9 and exit code -1.
            if (waitpid(pid, &status, 0) == pid) record_status(r, status);
            r.timed_out = late;
            r.stopped = stop;
            break;
        }
        if (pipe_open) {
            pollfd p{err_pipe[0], POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[1024];
                const ssize_t n = read(err_pipe[0], buf, sizeof buf);
                if (n > 0)
                    keep_tail(r.stderr_tail, buf, static_cast<size_t>(n), limits.stderr_tail_bytes);
                else if (n == 0 || errno != EAGAIN)
                    pipe_open = false;
            }
        } else {
            // With the pipe closed there is nothing to poll, and without this pause the loop would
            // spin.
            usleep(20000);
        }
    }
    char buf[1024];
    // Output written just before the end may still be waiting. The descriptor does not block, so
    // the drain stops once the pipe is empty, even if a descendant keeps it open.
    for (ssize_t n; pipe_open && (n = read(err_pipe[0], buf, sizeof buf)) > 0;)
        keep_tail(r.stderr_tail, buf, static_cast<size_t>(n), limits.stderr_tail_bytes);
    close(err_pipe[0]);
    return r;
}
