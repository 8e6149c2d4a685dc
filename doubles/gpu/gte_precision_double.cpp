/*
 * Counts or stores the reports made about precise geometry, and supplies the sandbox flag and the
 * x scale from values a test sets.
 */
#include "doubles/gpu/gte_precision_double.h"

#include "gpu/gte_precision.h"

GtePrecisionDouble g_gte_precision_double;

void gte_precision_double_reset() { g_gte_precision_double = GtePrecisionDouble{}; }

namespace PSXTovrel::GTE {

bool replay_sandbox_active() { return g_gte_precision_double.sandbox; }

int64_t ws_scale_projected_x(int64_t p, uint16_t sz3) {
    // Multiplying first keeps the fraction: 100 with xnum 3 and xden 4 gives 75. xden must not be
    // zero, and sz3 plays no part.
    return p * g_gte_precision_double.xnum / g_gte_precision_double.xden;
}

void geometry_correction_store(uint32_t sxy2, int64_t x, int64_t y) { ++g_gte_precision_double.corrections; }

void nclip_precise_record(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    ++g_gte_precision_double.nclip_records;
    g_gte_precision_double.last_nclip_mac0 = mac0;
}

}  // namespace PSXTovrel::GTE

void gte_precision_store_word(uint32_t address, uint32_t n) { g_gte_precision_double.stored_words.push_back(n); }

void gte_precision_timeline_invalidate() { ++g_gte_precision_double.invalidations; }
