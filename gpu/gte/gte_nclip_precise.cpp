// Precise NCLIP: the winding of the last three projected vertices computed
// from their precise positions beside the GTE's integer MAC0, while
// widescreen asks for it.
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/widescreen/ws_gpu_services.h"

namespace PSXTovrel::GTE {
namespace {

// Keeps the winding sign of the latest NCLIP, worked out from precise vertex positions, and lets
// the guest's sign test use it. The record step stores MAC0 and, when all three vertices are
// found, the precise sign. The later bltz query returns that sign only if its value equals the
// stored MAC0, and the plain sign bit otherwise.
int s_nclip_last_native = 0;
uint8_t s_nclip_last_precise_valid = 0;
uint8_t s_nclip_last_precise_sign = 0;  // FFh negative, 0 zero, 1 positive
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

}  // namespace

void nclip_precise_record(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    s_nclip_last_native = mac0;
    s_nclip_last_precise_valid = 0;
    // Returning here leaves the valid flag at 0 and counts neither a hit nor a fallback.
    if (!gpu_ws_precise_nclip_enabled() || speculative_run_open() || replay_sandbox_active()) return;
    int32_t x[3], y[3];
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    for (int i = 0; i < 3; i++) {
        if (!pgxp_get_gte_sxy_checked(i, words[i], 1, &x[i], &y[i])) {
            s_nclip_fallbacks++;
            return;
        }
    }
    s_nclip_precise_hits++;
    // Widening before subtracting keeps the differences from overflowing. Points (0,0), (4,0),
    // (0,4) give 4*4 - 0*0 = 16, sign 1; swapping the last two gives -16, sign FFh.
    const int64_t d = (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(y[1]) - y[0]) * (int64_t(x[2]) - x[0]);
    if (d < 0) {
        s_nclip_last_precise_sign = 0xFF;
        // A MAC0 of 0 counts too, since its own sign bit would answer "not negative".
        if (mac0 >= 0) s_nclip_disagreements++;
    } else if (d == 0) {
        s_nclip_last_precise_sign = 0;
    } else {
        s_nclip_last_precise_sign = 1;
        if (mac0 <= 0) s_nclip_disagreements++;
    }
    s_nclip_last_precise_valid = 1;
}

}  // namespace PSXTovrel::GTE

using namespace PSXTovrel::GTE;

uint32_t gte_nclip_precise_bltz(uint32_t value) {
    if (s_nclip_last_precise_valid && int32_t(value) == s_nclip_last_native)
        return s_nclip_last_precise_sign == 0xFF ? 1 : 0;
    return value >> 31;
}

void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

void gte_nclip_precise_reset() {
    s_nclip_last_native = 0;
    s_nclip_last_precise_valid = s_nclip_last_precise_sign = 0;
    s_nclip_precise_hits = s_nclip_fallbacks = s_nclip_disagreements = 0;
}
