#pragma once
#include <cstdint>

// Records a watched write (RAM offset, size, storing guest pc) when armed.
void parity_trace_note_write(uint32_t ram_offset, uint32_t size, uint32_t pc);

struct CPUState;
constexpr int PARITY_TRACE_THREAD_SWITCH = 1;  // kind: a guest thread switch (target = new TCB)
int parity_trace_is_armed();
// The thread control block and trigger PC to watch from, the bytes of TCB to
// record, a flag word, and up to six watched RAM addresses.
void parity_trace_config(uint32_t tcb, uint32_t trigger_pc, uint32_t tcb_bytes, uint32_t flags,
                         const uint32_t *watch, int watch_count);
void parity_trace_arm(int on);
// Records an event; reads guest memory through `read` (traps_parity_rw).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read)(CPUState *, uint32_t), CPUState *ctx);
