#pragma once
// The network fuzz targets run in a network namespace of their own with only
// its loopback up: whatever address an input names (a STUN server, a lobby
// entry, a host name to look up), nothing leaves this process's namespace.
// Without the right to make one (it needs root) the target stops before any
// input runs.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void fuzz_enter_own_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("fuzz: cannot make a network namespace of its own (unshare CLONE_NEWNET, needs root)");
        std::exit(1);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", sizeof lo.ifr_name - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &lo) != 0) std::exit(1);
    lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &lo) != 0) std::exit(1);
    close(fd);
}
