#pragma once
// The PC a saved machine resumes at: the first usable one of the safe point's
// candidates. Savestates and rewind captures choose it the same way.
#include <cstdint>

struct CPUState;

// The exception vectors and the two "no code" values never resume a guest;
// everything else must be dispatchable.
bool resume_pc_usable(uint32_t pc);

struct ResumeChoice {
    uint32_t candidates[7];  // irq snapshot, hint, cpu pc, compiled, last check, sticky, ra
    uint32_t pc = 0;         // first usable candidate, 0 = none
    int safe = 0;            // the interrupt resume context accepts pc
    int site = 0;            // interpreter pump site of the resume context
};

ResumeChoice choose_resume_pc(const CPUState *cpu, uint32_t hint);
