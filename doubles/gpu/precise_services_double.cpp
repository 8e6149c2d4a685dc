#include "doubles/gpu/precise_services_double.h"

#include "gpu/precise_services.h"

PreciseServicesDouble g_precise_services_double;

void precise_services_double_reset() { g_precise_services_double = PreciseServicesDouble{}; }

int gte_geometry_correction_enabled() { return g_precise_services_double.geometry_correction; }

int pgxp_get_precise_vertex(uint32_t address, uint32_t, int sx, int sy, int32_t *x, int32_t *y,
                            uint16_t *z) {
    auto it = g_precise_services_double.vertices.find(address);
    if (it == g_precise_services_double.vertices.end()) {
        *x = sx * 65536;
        *y = sy * 65536;
        *z = 0;
        return 0;
    }
    *x = it->second.x;
    *y = it->second.y;
    *z = it->second.z;
    return 2;
}

int gte_precision_load_word(uint32_t address, uint32_t, int32_t *x, int32_t *y, uint16_t *z) {
    auto it = g_precise_services_double.vertices.find(address);
    if (it == g_precise_services_double.vertices.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    *z = it->second.z;
    return it->second.z != 0;
}

void pgxp_set_enabled(int on) { g_precise_services_double.pgxp_enabled = on; }
