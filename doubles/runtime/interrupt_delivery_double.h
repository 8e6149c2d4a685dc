#pragma once
// Stand-in interrupt delivery: records what the safe point hands over.
#include <csetjmp>
#include <cstdint>
#include <vector>

struct DeliveryRecord {
    uint32_t resume_pc;    // resume pc the check had latched
    uint32_t i_stat;
    int flush_present;
    int32_t pump_site;     // the interpreter pump site running the check (0 none)
};

struct InterruptDeliveryDouble {
    std::vector<DeliveryRecord> deliveries;
    uint32_t deferred_switch_calls = 0;
    int deferred_switch_answer = 0;  // answer of psx_irq_complete_deferred_switch
    uint32_t resets = 0;
    uint32_t rfe_marks = 0;
    uint32_t escape_checks = 0;
    uint32_t longjmps = 0;
    std::vector<uint32_t> nested_runs;  // vector of each psx_exception_run_nested
    std::jmp_buf *longjmp_target = nullptr;  // psx_exception_longjmp jumps here; fatal without one
};

extern InterruptDeliveryDouble g_interrupt_delivery_double;
void interrupt_delivery_double_reset();
