/*
 * A read runs on the calling thread while a watchdog polls a flag and, past the time limit, plays
 * the FIFO's missing writer.
 */
#include "tests/support/fifo_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace psx_test {

bool make_fifo(const std::string &path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool returns_without_blocking(const std::string &fifo, const std::function<void()> &read) {
    std::atomic<bool> done{false}, blocked{false};
    std::thread watchdog([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done) {
            if (std::chrono::steady_clock::now() > give_up) {
                // A writer that opens and closes again: a blocked reader gets
                // its open, then end of file.
                int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                // A non-blocking write-only open fails while nobody is at the read end, so success
                // means a reader is still there.
                if (fd >= 0) {
                    blocked = true;
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    read();
    // Ends the watchdog's loop; the join then settles blocked before it is returned.
    done = true;
    watchdog.join();
    return !blocked;
}

}  // namespace psx_test
