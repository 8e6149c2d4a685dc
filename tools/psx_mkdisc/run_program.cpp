/*
 * Starts a program with its own argument vector, environment and output file, then waits for it to
 * end. The child's process id is registered with the stop cleanup while the child runs, and stop
 * signals stay blocked from before the spawn until that is done.
 */
#include "tools/psx_mkdisc/run_program.h"

#include "tools/tool_cli/tool_stop_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                const std::filesystem::path &log) {
    if (argv.empty()) return -1;
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Inherited variables that extra_env sets again are left out. The compare includes the '=', so
    // TZ=UTC replaces TZ but not TZDIR.
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        bool replaced = false;
        for (const auto &x : extra_env)
            if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    // Pointers are taken only now that env_text has stopped growing, since growth could move the
    // strings.
    std::vector<char *> env;
    for (auto &e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = log.empty() ? "/dev/null" : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above, so that standard error joins the same file as standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A stop signal waits until the child is known, so the stop can end it
    // before the folders it writes into go; the child runs with our old mask.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &old);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &old);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) tool_stop_cleanup_set_child(pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) return -1;
    int status = 0;
    int waited;
    // A signal handler can interrupt the wait while the child still runs, so EINTR just waits
    // again.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    tool_stop_cleanup_set_child(0);
    if (waited < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
