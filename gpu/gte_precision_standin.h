#pragma once
// Stand-in for the GTE's widescreen and precision side effects.
#include <cstdint>
#include <vector>

struct GtePrecisionStandin {
    bool sandbox = false;          // answer of replay_sandbox_active
    int64_t xnum = 1, xden = 1;    // X scale applied to projected X
    unsigned corrections = 0;      // geometry_correction_store calls
    unsigned nclip_records = 0;
    int32_t last_nclip_mac0 = 0;
    std::vector<uint32_t> stored_words;  // n of each gte_precision_store_word
    unsigned invalidations = 0;
};

extern GtePrecisionStandin g_gte_precision_standin;
void gte_precision_standin_reset();
