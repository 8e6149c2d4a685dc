/*
 * Replaces the GTE's widescreen and precision side effects with counters and last values in one
 * global struct, whose settings also supply the sandbox answer and the X scale; a reset puts back
 * the defaults.
 */
#include "gpu/gte_precision_standin.h"

#include "gpu/gte_precision.h"
#include "platform/standin_log.h"

GtePrecisionStandin g_gte_precision_standin;

void gte_precision_standin_reset() { g_gte_precision_standin = GtePrecisionStandin{}; }

namespace PSXTovrel::GTE {

bool replay_sandbox_active() { return g_gte_precision_standin.sandbox; }

// The product comes first, so 101 at 3/4 gives 303 / 4 = 75, truncated toward zero; xden must not
// be 0.
int64_t ws_scale_projected_x(int64_t p, uint16_t sz3) {
    return p * g_gte_precision_standin.xnum / g_gte_precision_standin.xden;
}

void geometry_correction_store(uint32_t sxy2, int64_t x, int64_t y) { ++g_gte_precision_standin.corrections; }

void nclip_precise_record(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    ++g_gte_precision_standin.nclip_records;
    g_gte_precision_standin.last_nclip_mac0 = mac0;
}

}  // namespace PSXTovrel::GTE

void gte_precision_store_word(uint32_t address, uint32_t n) { standin_log(g_gte_precision_standin.stored_words, n); }

void gte_precision_timeline_invalidate() { ++g_gte_precision_standin.invalidations; }
