#pragma once
// Steerable stand-in for the GTE precision services: geometry correction's
// switch and cache, and depth lookups of loaded vertex words.
#include <cstdint>
#include <map>

struct PreciseVertex {
    int32_t x, y;  // 16.16
    uint16_t z;
};

struct PreciseServicesStandin {
    int geometry_correction = 0;
    // Keyed by guest address: answers of gte_precision_load_word.
    std::map<uint32_t, PreciseVertex> vertices;
    // Keyed by screen word: answers of gte_geometry_correction_lookup.
    std::map<uint32_t, PreciseVertex> corrections;
};

extern PreciseServicesStandin g_precise_services_standin;
void precise_services_standin_reset();
