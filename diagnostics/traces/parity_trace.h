#pragma once
// The parity trace: the dispatches and thread switches of one watched guest
// thread, each with the values and last writers of up to six watched words.
// Two rings of 131,072 records (allocated on the first record); starts
// disarmed and freezes on its trigger tag until reset. Emulation thread only.
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct CPUState;

constexpr int kParityWatchMax = 6;
constexpr uint32_t kParityRingSize = 131072;

struct ParityEntry {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[kParityWatchMax];     // the watched words' values
    uint32_t wwpc[kParityWatchMax];  // their last writers: store PC,
    uint64_t wwcy[kParityWatchMax];  // cycle,
    uint32_t wwf[kParityWatchMax];   // frame
    uint32_t wwt[kParityWatchMax];   // and thread control block
};

struct ParityReadEntry {
    uint64_t seq;
    uint32_t frame;
    uint64_t cycle;
    uint32_t address, value, pc;
    uint32_t wpc;  // the read word's last writer
    uint64_t wcycle;
    uint32_t wframe, wtcb;
};

// The configuration parity_trace_config stored (tests read it back).
struct ParityConfig {
    uint32_t tcb, trigger, epc_off, state_off;
    uint32_t watch[kParityWatchMax];
    int watch_count;
};

void parity_trace_note_read(uint32_t address, uint32_t pc, uint32_t value);

// Watched control block (0: any thread), trigger tag (0: none), the offsets of
// the EPC and state words in that block, and the watched guest addresses
// (the count clamps to 0..6). Clears the last writers and the read ring.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t *watch,
                         int watch_count);
void parity_trace_get_config(ParityConfig *out);
void parity_trace_arm(int on);
// Both rings, the counts, the freeze and the last writers.
void parity_trace_reset();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
// Copies the newest min(count, held) entries, oldest first.
uint32_t parity_trace_get(ParityEntry *out, uint32_t count);
uint64_t parity_trace_reads_total();
uint32_t parity_trace_reads_get(ParityReadEntry *out, uint32_t count);
const char *parity_kind_str(uint32_t kind);
uint32_t parity_host_frame();
uint64_t parity_host_cycle();
