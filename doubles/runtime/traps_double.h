#pragma once
// Stand-in traps: records syscalls, bails and unknown dispatch targets; the
// fatal traps end the process.
#include <cstdint>
#include <vector>

struct CPUState;

struct UnknownDispatch {
    uint32_t address;
    uint32_t key;
};

struct TrapsDouble {
    std::vector<uint32_t> syscalls;  // a0 of each psx_syscall
    // Runs for psx_syscall when set; without it the syscall continues inline (pc 0).
    int (*syscall_function)(CPUState *ctx) = nullptr;
    struct Bail {
        uint32_t function, sp, target, ra;
    };
    std::vector<Bail> bails;
    // Each psx_unknown_dispatch; the step then ends as if the code had returned (pc 0).
    std::vector<UnknownDispatch> unknown;
};

extern TrapsDouble g_traps_double;
void traps_double_reset();
