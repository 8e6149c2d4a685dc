#pragma once
// Stand-ins for the diagnostics hooks the execution core calls.
#include <cstdint>
#include <vector>

struct ParityWrite {
    uint32_t offset;
    uint32_t size;
    uint32_t pc;
};

struct DiagnosticsDouble {
    int game_started = 0;  // answer of fntrace_is_game_started
    std::vector<ParityWrite> parity_writes;
    uint32_t write_checks = 0;
    uint32_t watchdog_checks = 0;
    uint32_t pc_samples = 0;
    uint32_t ram_read_watches = 0;
};

extern DiagnosticsDouble g_diagnostics_double;
void diagnostics_double_reset();
