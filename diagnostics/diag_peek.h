#pragma once
// Guest memory peeks shared by the run report and the freeze files: a few
// bytes of RAM or scratchpad around addresses the CPU registers point at.
#include <cstdint>

#include "diagnostics/diag_text.h"

struct CPUState;

// {"addr":"0x%08X","len":%d,"hex":"..."}: n bytes at the guest address, cut at
// the end of the scratchpad or of the 2 MiB RAM; len 0 elsewhere.
int diag_append_peek(DiagText *t, uint32_t address, uint32_t n);
// The target of a J or JAL word at ra - 8, or 0 when there is none.
uint32_t diag_jal_target(uint32_t ra);
// "ra", "s0", "jal_target" and "overlay_80165000" as members of one object
// (without braces); ra and s0 come from the CPU record, 0 without one.
void diag_append_register_peeks(DiagText *t, const CPUState *cpu);
