#pragma once
// Memory cards: the probes the bus calls.
#include <cstdint>

// Memory-card data-write probe, told of every RAM store (offset, value, size).
void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t size);
