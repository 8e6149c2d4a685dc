#pragma once
#include <cstdint>

// Records a watched write (RAM offset, size, storing guest pc) when armed.
void parity_trace_note_write(uint32_t ram_offset, uint32_t size, uint32_t pc);
