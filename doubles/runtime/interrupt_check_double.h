#pragma once
// Stand-in safe point: records each check with the interpreter's resume PC and
// pump site; a test hook may redirect execution from inside the check.
#include <cstdint>
#include <vector>

struct CPUState;

struct InterruptCheckDouble {
    uint32_t checks = 0;              // psx_check_interrupts calls
    std::vector<uint32_t> checks_at;  // pc of each psx_check_interrupts_at
    std::vector<uint32_t> resume_pcs; // g_dirty_safe_resume_pc at each psx_check_interrupts
    std::vector<int32_t> sites;       // g_cosim_dirty_pump_site at each psx_check_interrupts
    void (*on_check)(CPUState *ctx) = nullptr;  // runs inside every check when set
};

extern InterruptCheckDouble g_interrupt_check_double;
void interrupt_check_double_reset();
