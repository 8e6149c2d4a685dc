#pragma once
// Stand-in traps: records syscalls and bails; BREAK ends the process.
#include <cstdint>
#include <vector>

struct CPUState;

struct TrapsDouble {
    std::vector<uint32_t> syscalls;  // a0 of each psx_syscall
    // Runs for psx_syscall when set; without it the syscall continues inline (pc 0).
    int (*syscall_function)(CPUState *ctx) = nullptr;
    struct Bail {
        uint32_t function, sp, target, ra;
    };
    std::vector<Bail> bails;
};

extern TrapsDouble g_traps_double;
void traps_double_reset();
