// Diagnostic records of the I/O dispatch: the acknowledge counter and the
// I_MASK write trace. They change nothing the guest sees.
#include "runtime/bus/io_registers_diag.h"

#include "runtime/bus/io_registers.h"
#include "runtime/cycles/psx_clock.h"

uint64_t g_vblank_ack_count;

static ImaskTraceRecord imask_trace[kImaskTraceSize];
// Slot the next record goes into; once the ring is full, it also holds the oldest record.
static uint32_t imask_trace_idx;
// Keeps growing past the ring size, which is how a reader tells a part-filled ring from a full
// one.
static uint64_t imask_trace_count;
static uint64_t imask_bit7_set_count;
static uint64_t imask_bit7_clear_count;

void io_imask_trace_note(uint32_t old_mask, uint32_t new_mask, uint32_t width, uint8_t bit7_enabled,
                         uint8_t bit7_disabled) {
    imask_trace[imask_trace_idx] = {old_mask,
                                    new_mask,
                                    g_debug_current_func_addr,
                                    g_debug_last_store_pc,
                                    (uint8_t)width,
                                    bit7_enabled,
                                    bit7_disabled,
                                    (uint8_t)(psx_get_in_exception() != 0)};
    // The flags arrive as 0 or 1, so adding them counts the writes that switched bit 7.
    imask_bit7_set_count += bit7_enabled;
    imask_bit7_clear_count += bit7_disabled;
    imask_trace_count++;
    imask_trace_idx = (imask_trace_idx + 1) % kImaskTraceSize;
}

uint32_t memory_get_imask_trace(ImaskTraceRecord *out, uint32_t max) {
    uint64_t held = imask_trace_count < kImaskTraceSize ? imask_trace_count : kImaskTraceSize;
    uint32_t n = held < max ? (uint32_t)held : max;
    // If max is below held, the newest max records are returned. Adding the size first keeps the
    // unsigned subtraction from wrapping: after 5000 writes the index is 904, so a max of 10
    // starts at 894.
    uint32_t first = (uint32_t)((imask_trace_idx + kImaskTraceSize - n) % kImaskTraceSize);
    for (uint32_t i = 0; i < n; i++) out[i] = imask_trace[(first + i) % kImaskTraceSize];
    return n;
}

uint64_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint64_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

// Old records stay in the array, but a zero count hides them from readers; g_vblank_ack_count is
// not reset here.
void io_imask_trace_reset() {
    imask_trace_idx = 0;
    imask_trace_count = imask_bit7_set_count = imask_bit7_clear_count = 0;
}
