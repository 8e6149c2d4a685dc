#pragma once
// Stand-in precise-vertex tracking: records what the GTE reports.
#include <cstdint>
#include <vector>

struct PgxpPush {
    int32_t x, y;
    uint16_t z;
    uint32_t word;
};

struct PgxpDouble {
    unsigned push_count = 0;  // kept small: benchmarks project millions of vertices
    PgxpPush last_push{};
    std::vector<uint32_t> written_regs;  // n of each pgxp_gte_reg_written
};

extern PgxpDouble g_pgxp_double;
void pgxp_double_reset();
