#include "devices/memcard.h"

// The memory-card write probe has nothing to observe until the cards are built.
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
