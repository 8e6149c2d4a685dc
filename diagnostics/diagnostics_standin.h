#pragma once
// Stand-ins for the diagnostics hooks the execution core calls.
#include <cstdint>
#include <vector>

struct ParityWrite {
    uint32_t offset;
    uint32_t size;
    uint32_t pc;
};

struct ParityEvent {
    int kind;
    uint32_t pc, ra, sp, target;
};

struct DiagnosticsStandin {
    std::vector<ParityWrite> parity_writes;
    bool record_parity_writes = true;  // benchmarks turn the per-store record off
    int parity_armed = 0;  // answer of parity_trace_is_armed
    std::vector<ParityEvent> parity_events;
    uint32_t parity_tcb = 0, parity_trigger = 0;      // parity_trace_config
    std::vector<uint32_t> parity_watch;
};

extern DiagnosticsStandin g_diagnostics_standin;
void diagnostics_standin_reset();
