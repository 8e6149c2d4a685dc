#pragma once
// The calling thread's kernel id (what the kernel's per-thread interfaces and
// /proc name it by), and the cores the process may run on.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

inline long psx_host_thread_id() { return (long)syscall(SYS_gettid); }

// The cores this process may run on (its affinity, which a start on fewer
// cores than the machine has narrows), at least 1.
inline int psx_host_usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}
