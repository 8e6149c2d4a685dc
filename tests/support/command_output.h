#pragma once
// A shell command run to its end, with what it wrote (the caller adds
// "2>&1" to have stderr too) and its exit code.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace psx_test {

struct CommandOutput {
    int code = -1;  // -1: not started, or ended by a signal
    std::string output;
};

// Reads a command started with popen to its end and closes it.
inline CommandOutput finish_command(FILE *p) {
    CommandOutput r;
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.output += buf;
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline CommandOutput run_command(const std::string &command) { return finish_command(popen(command.c_str(), "r")); }

}  // namespace psx_test
