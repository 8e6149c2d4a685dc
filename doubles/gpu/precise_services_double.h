#pragma once
// Steerable stand-in for precise-vertex tracking and GTE depth lookups.
#include <cstdint>
#include <map>

struct PreciseVertex {
    int32_t x, y;  // 16.16
    uint16_t z;
};

struct PreciseServicesDouble {
    int geometry_correction = 0;
    int pgxp_enabled = 0;
    // Keyed by guest address: answers of pgxp_get_precise_vertex and gte_precision_load_word.
    std::map<uint32_t, PreciseVertex> vertices;
};

extern PreciseServicesDouble g_precise_services_double;
void precise_services_double_reset();
