#pragma once
// Guest memory peeks shared by the run report and the freeze files: a few
// bytes of RAM or scratchpad around addresses the CPU registers point at.
#include <cstdint>

#include "diagnostics/traces/diag_text.h"

struct CPUState;

// A few bytes of guest memory copied at one moment, to be written out later
// (the emulation thread copies, the heartbeat thread writes).
constexpr uint32_t DIAG_PEEK_MAX = 64;
struct DiagPeek {
    uint32_t address;
    uint32_t length;  // bytes held: cut at the end of RAM or scratchpad, 0 elsewhere
    uint8_t bytes[DIAG_PEEK_MAX];
};
// The peeks beside the CPU registers, in the order they are written.
struct DiagRegisterPeeks {
    DiagPeek ra, s0, jal_target, overlay;
};

// {"addr":"0x%08X","len":%d,"hex":"..."}: n bytes at the guest address, cut at
// the end of the scratchpad or of the 2 MiB RAM; len 0 elsewhere.
int diag_append_peek(DiagText *t, uint32_t address, uint32_t n);
// The target of a J or JAL word at ra - 8, or 0 when there is none.
uint32_t diag_jal_target(uint32_t ra);
// "ra", "s0", "jal_target" and "overlay_80165000" as members of one object
// (without braces); ra and s0 come from the CPU record, 0 without one.
void diag_append_register_peeks(DiagText *t, const CPUState *cpu);

// The same in two steps: copy the bytes now (n up to DIAG_PEEK_MAX), write them later.
void diag_peek_capture(DiagPeek *p, uint32_t address, uint32_t n);
int diag_append_peek_copy(DiagText *t, const DiagPeek &p);
void diag_capture_register_peeks(DiagRegisterPeeks *p, const CPUState *cpu);
void diag_append_register_peek_copies(DiagText *t, const DiagRegisterPeeks &p);
