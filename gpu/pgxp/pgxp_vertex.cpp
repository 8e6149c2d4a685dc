// The precise position of a vertex word the GPU is about to draw: the word's
// own shadow when it still describes it, else the geometry-correction cache;
// either must agree with the integer position the GPU decoded.
#include "gpu/pgxp/pgxp_internal.h"
#include "gpu/pgxp/precise_services.h"

using namespace pgxp;

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int sx, int sy, int32_t *x, int32_t *y, uint16_t *z) {
    s_stats.lookups++;
    int result = 0;
    int32_t px = 0, py = 0;
    uint16_t pz = 0;
    const PGXPValue *m = s_enabled && address != 0xFFFFFFFFu ? mem_find(address) : nullptr;
    if (m && current(*m) && (m->flags & (kX | kY))) {
        if (m->value == word && (m->flags & (kX | kY)) == (kX | kY)) {
            px = m->x;
            py = m->y;
            pz = (m->flags & kZ) ? m->z : 0;
            result = 2;
        } else {
            s_stats.value_mismatch++;
        }
    }
    if (!result && gte_geometry_correction_lookup(word, &px, &py)) {
        pz = 0;
        result = 1;
    }
    if (result && ((px >> 16) != sx || (py >> 16) != sy)) {
        s_stats.trunc_reject++;
        result = 0;
    } else if (result && s_tolerance >= 0 &&
               ((float)(px - (int32_t)((uint32_t)sx << 16)) / 65536.0f > s_tolerance ||
                (float)(py - (int32_t)((uint32_t)sy << 16)) / 65536.0f > s_tolerance)) {
        s_stats.tolerance_reject++;
        result = 0;
    }
    if (!result) {
        s_stats.native++;
        *x = (int32_t)((uint32_t)sx << 16);
        *y = (int32_t)((uint32_t)sy << 16);
        *z = 0;
        return 0;
    }
    (result == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit)++;
    if (pz) s_stats.w_valid++;
    *x = px;
    *y = py;
    *z = pz;
    return result;
}
