/*
 * Runs a callback in a forked child that gives up root first, so file permission bits apply to it,
 * and returns its combined output and exit code.
 */
#include "tests/support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace psx_test {

OtherUserRun run_where_modes_hold(const std::function<int()> &body) {
    OtherUserRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    // Text still buffered here would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        constexpr uid_t kNobody = 65534;
        // The user ID goes last: without root the other two calls would fail.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(125);
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {}
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 125 is reserved for a failed drop, so a body must not return it.
    run.ran = run.exit_code != 125;
    return run;
}

}  // namespace psx_test
