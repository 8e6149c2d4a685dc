#pragma once
// The guest CPU record that every generated function, the interpreter and the
// runtime share. One instance, zero-initialised and owned by the front end.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

// COP0 register indices the runtime touches.
enum : uint32_t {
    PSX_COP0_BADVADDR = 8,
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
};

// Scoreboard slot meaning "no register" (ld_pending, ld_previous, ld_count[32]).
constexpr uint8_t PSX_LD_NONE = 32;

struct CPUState {
    // --- CPU section of the machine state: these fields, in this order ---
    uint32_t r[32];  // general registers (r29 sp, r31 ra)
    uint32_t pc;     // next guest address on return; on entry the resume label (0 = none)
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];  // SR 12, Cause 13, EPC 14
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    // --- outside the CPU section: the bus callbacks are bound again after a
    // state load; the timing below is saved in a section of its own ---
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);
    uint64_t muldiv_busy_until;  // cycle at which the multiply/divide unit is free
    uint64_t gte_busy_until;     // cycle at which the GTE is free
    // Load-delay scoreboard: cycles of load latency later instructions may hide.
    uint8_t ld_count[33];
    uint8_t ld_current;   // counter the next instruction consumes
    uint8_t ld_previous;  // register of the load that retired last
    uint8_t ld_pending;   // destination of the load issued by the previous instruction
    uint32_t ld_latency;  // latency the pending load hands to its counter
};

// Bytes of CPUState stored in the machine state (r .. gte_ctrl: 131 words).
constexpr size_t PSX_CPU_SAVED_BYTES = 524;
static_assert(offsetof(CPUState, gte_ctrl) + sizeof(CPUState::gte_ctrl) == PSX_CPU_SAVED_BYTES,
              "the saved CPU section must be exactly 131 words");
static_assert(offsetof(CPUState, r) == 0 && offsetof(CPUState, pc) == 128 && offsetof(CPUState, hi) == 132 &&
                  offsetof(CPUState, lo) == 136 && offsetof(CPUState, cop0) == 140 &&
                  offsetof(CPUState, gte_data) == 268 && offsetof(CPUState, gte_ctrl) == 396,
              "CPUState field order is part of the generated-code contract");
static_assert(offsetof(CPUState, read_word) >= PSX_CPU_SAVED_BYTES,
              "fields rebuilt after a state load follow the saved section");

// Generated guest functions and continuation stubs all have this shape.
typedef void (*PsxGuestFn)(CPUState *ctx);
