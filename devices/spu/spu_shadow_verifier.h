#pragma once
// Compares the loudness envelope of the shadow mix with the canonical one.
// One pair of envelopes is kept every 64 frames; every 1024 pairs (65,536
// frames, about 1.5 s) an analysis correlates them and checks their level.
#include <cstdint>

constexpr int SHADOW_HISTORY = 1024;
constexpr int SHADOW_DECIMATION = 64;

struct ShadowVerifier {
    float env[4];  // canonical L, R, shadow L, R
    float canon_hist[SHADOW_HISTORY][2];
    float shadow_hist[SHADOW_HISTORY][2];
    uint32_t hist_index;
    uint32_t decimation;
    int32_t failures;  // while in use
    float gain;
    uint8_t calibrated;
    float calib_ratio[3];
    uint32_t calib_count;
    uint8_t in_use;
    uint32_t passes_needed;
    uint32_t passes;
    uint64_t degrade_count;
    char message[160];  // pending degrade message, empty when none
    float last_correlation;
    float last_level_ratio;
};

enum { SHADOW_NO_VERDICT = 0, SHADOW_PASS = 1, SHADOW_FAIL = 2 };

void shadow_verifier_init(ShadowVerifier *v);
// One frame: canonical and shadow samples in units of full scale. Returns
// SHADOW_NO_VERDICT, SHADOW_PASS or SHADOW_FAIL (fail or inconclusive).
int shadow_verifier_judge(ShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r);
