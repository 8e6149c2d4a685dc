#pragma once
// Runs code where a file of mode 0000 cannot be read: in a child process,
// switched to the user "nobody" (65534) when the tests run as root, since
// root reads any file. The child's stdout and stderr come back as text.
#include <functional>
#include <string>

namespace psx_test {

struct OtherUserRun {
    bool ran = false;    // false: the child could not give up root (the test skips)
    int exit_code = -1;  // the child's exit code (the body's return value)
    std::string output;  // what it printed on stdout and stderr
};

// `body` runs in the child; its return value is the child's exit code. The
// test's folder must be reachable for that user (chmod 0755).
OtherUserRun run_where_modes_hold(const std::function<int()> &body);

}  // namespace psx_test
