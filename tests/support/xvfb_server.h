#pragma once
// An X server of the test's own (Xvfb), for programs that need a real X
// display. Xvfb picks a free display number itself (-displayfd) and tells it
// once it accepts clients, so two tests starting servers at once never pick
// the same number (as "xvfb-run -a" can, which tries the first number
// without a lock file and fails when another server takes it first).
#include <sys/types.h>

#include <string>

namespace psx_test {

class XvfbServer {
public:
    // Starts Xvfb with one screen of `screen` ("1280x1024x24") and waits up
    // to 30 s for its display number.
    explicit XvfbServer(const std::string &screen);
    // Ends the server.
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Whether Xvfb is installed at all (the tests that need it skip without).
    static bool installed();
    // Whether the server accepts clients.
    bool up() const { return !display_.empty(); }
    // Its display (":3"); empty when it did not come up.
    const std::string &display() const { return display_; }
    // Why it did not come up.
    const std::string &error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace psx_test
