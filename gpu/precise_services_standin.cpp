/*
 * Answers the precise-geometry queries from one global object of settable values: a switch and two
 * maps, with a plain lookup that leaves the outputs untouched on a miss.
 */
#include "gpu/precise_services_standin.h"

#include "gpu/precise_services.h"

PreciseServicesStandin g_precise_services_standin;

void precise_services_standin_reset() { g_precise_services_standin = PreciseServicesStandin{}; }

int gte_geometry_correction_enabled() { return g_precise_services_standin.geometry_correction; }

int gte_geometry_correction_lookup(uint32_t word, int32_t *x, int32_t *y) {
    auto it = g_precise_services_standin.corrections.find(word);
    if (it == g_precise_services_standin.corrections.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    return 1;
}

int gte_precision_load_word(uint32_t address, uint32_t, int32_t *x, int32_t *y, uint16_t *z) {
    auto it = g_precise_services_standin.vertices.find(address);
    if (it == g_precise_services_standin.vertices.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    *z = it->second.z;
    // An entry with z 0 still hands back its x and y, yet counts as no depth.
    return it->second.z != 0;
}
