#pragma once
// A block of consecutive loopback ports for servers that cannot be told to
// listen on a port the system picks (coturn, its relay range). The ports
// lie below the system's range for automatic ports, so no outgoing
// connection or port-0 bind takes one of them; among tests (of every
// worktree on the machine) a lock file per block, held while the object
// lives, hands each block to one test at a time. At reservation every port
// of the block is checked free for UDP and TCP, so a port some other
// program holds is never handed out. The lobby service's Python tests
// (tools/lobby_service/test_lobby_service.py) take the same blocks by the
// same lock files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace psx_test {

class PortBlock {
public:
    static constexpr int kSize = 32;
    PortBlock() {
        const char *dir = "/tmp/psx_test_ports";
        const mode_t old = umask(0);
        mkdir(dir, 01777);  // every user's tests share the locks
        umask(old);
        const int start = int(getpid()) % kBlocks;  // spread the tests over the blocks
        for (int i = 0; i < kBlocks && !first_; i++) {
            const uint16_t base = uint16_t(kLowest + ((start + i) % kBlocks) * kSize);
            const std::string lock = std::string(dir) + "/" + std::to_string(base) + ".lock";
            const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && all_free(base)) {
                lock_fd_ = fd;
                first_ = base;
            } else {
                close(fd);
            }
        }
    }
    ~PortBlock() {
        if (lock_fd_ >= 0) close(lock_fd_);  // closing releases the lock
    }
    PortBlock(const PortBlock &) = delete;
    PortBlock &operator=(const PortBlock &) = delete;

    // The block's first port (the others follow it); 0 when no block was free.
    uint16_t first() const { return first_; }

private:
    // Blocks from port 20000 up to the system's automatic ports (32768).
    static constexpr int kLowest = 20000;
    static constexpr int kBlocks = (32768 - kLowest) / kSize;

    static bool bindable(int type, uint16_t port) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    static bool all_free(uint16_t base) {
        for (int p = base; p < base + kSize; p++)
            if (!bindable(SOCK_DGRAM, uint16_t(p)) || !bindable(SOCK_STREAM, uint16_t(p))) return false;
        return true;
    }

    int lock_fd_ = -1;
    uint16_t first_ = 0;
};

}  // namespace psx_test
