#pragma once
// Starts an outside program without waiting for it: by an argument vector
// (never through a shell unless argv names one), leading a new process group,
// standard input /dev/null, standard output and error on one pipe whose read
// end the caller gets, no other descriptor inherited, and SIGKILL on the
// starting thread's death. Killing the group (kill(-pid, SIGKILL)) ends the
// program and every child that stayed in its group.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct PsxSpawnRequest {
    std::vector<std::string> argv;  // argv[0] without a slash is looked up on PATH
    std::vector<std::string> env;   // the child's whole environment, "KEY=value"
    std::string cwd;                // empty: the caller's
    int nice = 0;                   // added to the child's niceness
};

struct PsxSpawned {
    pid_t pid = -1;   // also the process group id; -1 when not started
    int out_fd = -1;  // read end of the output pipe (close-on-exec)
    int error = 0;    // errno of a failed start (the exec's own, too)
};

PsxSpawned psx_spawn_group_piped(const PsxSpawnRequest &request);

// Waits until no process of the group `group` runs any more (zombies that
// nobody has reaped yet count as ended), polling every 2 ms for at most
// `timeout_ms`; true when the group ended in time. After kill(-group,
// SIGKILL) a member that was inside a system call may still finish it: once
// this returns true, nothing of the group can create a file.
bool psx_spawn_group_wait_ended(pid_t group, int timeout_ms);

// The first PATH folder holding an executable `name` (access X_OK), joined
// with "/"; empty when none. A name with a slash is returned as it stands
// when executable.
std::string psx_path_search(const std::string &name);

// This process's environment with `overrides` set (replacing existing keys).
// Never changes the process's own environment.
std::vector<std::string> psx_child_environment(const std::vector<std::pair<std::string, std::string>> &overrides);
