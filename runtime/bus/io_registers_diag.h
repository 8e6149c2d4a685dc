#pragma once
// The I/O dispatch's diagnostic records (runtime/bus/io_registers_diag.cpp): the
// register rules call these; the debug server reads them through io_registers.h.
#include <cstdint>

// Records one I_MASK write: the mask before and after, the access width and
// whether the write newly enabled or disabled SIO0's line (bit 7).
void io_imask_trace_note(uint32_t old_mask, uint32_t new_mask, uint32_t width, uint8_t bit7_enabled,
                         uint8_t bit7_disabled);
// Forgets every recorded I_MASK write and the bit-7 counts.
void io_imask_trace_reset();
