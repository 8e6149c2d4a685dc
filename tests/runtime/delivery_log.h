#pragma once
// The deliveries the real interrupt delivery recorded in its ring since a test began.
#include <cstdint>
#include <vector>

#include "runtime/interrupts/interrupt_delivery.h"

namespace psx_test {

struct DeliveryRecord {
    uint32_t resume_pc;  // resume pc the check had latched
    uint32_t i_stat;
    int flush_present;
    int32_t pump_site;  // the interpreter pump site running the check (0 none)
};

inline std::vector<DeliveryRecord> deliveries_since(uint64_t first) {
    std::vector<DeliveryRecord> out;
    for (uint64_t i = first; i < g_irqctx_seq; i++) {
        const IrqCtxRecord &r = g_irqctx_ring[i % PSX_IRQCTX_RING];
        out.push_back({r.resume_candidate, r.i_stat, r.flush_present, r.pump_site});
    }
    return out;
}

}  // namespace psx_test
