/*
 * Looks up precise coordinates in two tables a test fills, one keyed by word and the other by
 * address.
 */
#include "doubles/gpu/precise_services_double.h"

#include "gpu/precise_services.h"

PreciseServicesDouble g_precise_services_double;

void precise_services_double_reset() { g_precise_services_double = PreciseServicesDouble{}; }

int gte_geometry_correction_enabled() { return g_precise_services_double.geometry_correction; }

int gte_geometry_correction_lookup(uint32_t word, int32_t *x, int32_t *y) {
    auto it = g_precise_services_double.corrections.find(word);
    // A miss returns 0 and leaves x and y unwritten, so the caller's values survive.
    if (it == g_precise_services_double.corrections.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    return 1;
}

int gte_precision_load_word(uint32_t address, uint32_t, int32_t *x, int32_t *y, uint16_t *z) {
    auto it = g_precise_services_double.vertices.find(address);
    if (it == g_precise_services_double.vertices.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    *z = it->second.z;
    // An entry with z 0 still fills the outputs but answers 0, unlike a miss, which writes
    // nothing.
    return it->second.z != 0;
}
