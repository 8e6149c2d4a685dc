#pragma once
// A GTE register file for tests: raw words plus helpers to load and inspect it.
#include <cstdint>

#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/widescreen/ws_engine.h"

namespace gte_test {

struct Gte {
    uint32_t data[32] = {};
    uint32_t ctrl[32] = {};

    Gte() {
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
        pgxp_set_enabled(1);
        pgxp_invalidate_all();
        gpu_ws_engine_reset();
    }
    uint32_t rd(uint32_t n) { return gte_regs_read_data(data, n); }
    uint32_t rc(uint32_t n) { return gte_regs_read_ctrl(ctrl, n); }
    void wd(uint32_t n, uint32_t v) { gte_regs_write_data(data, ctrl, n, v); }
    void wc(uint32_t n, uint32_t v) { gte_regs_write_ctrl(data, ctrl, n, v); }
    bool run(uint32_t command) { return gte_regs_execute(data, ctrl, command); }
    uint32_t flag() { return rc(31); }
    int32_t ir(int n) { return static_cast<int32_t>(rd(8 + n)); }
    int32_t mac(int n) { return static_cast<int32_t>(rd(24 + n)); }
};

inline uint64_t pgxp_produced() {
    PGXPStats s;
    pgxp_get_stats(&s);
    return s.produced;
}

inline uint32_t pack16(int32_t lo, int32_t hi) {
    return (static_cast<uint32_t>(lo) & 0xFFFF) | static_cast<uint32_t>(hi) << 16;
}

// Command words: opcode plus the sf (bit 19) and lm (bit 10) fields.
inline uint32_t cmd(uint32_t op, bool sf = true, bool lm = false) {
    return op | (sf ? 1u << 19 : 0) | (lm ? 1u << 10 : 0);
}

}  // namespace gte_test
