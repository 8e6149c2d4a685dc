#pragma once
// The calling thread's kernel id (what the kernel's per-thread interfaces and
// /proc name it by).
#include <sys/syscall.h>
#include <unistd.h>

inline long psx_host_thread_id() { return (long)syscall(SYS_gettid); }
