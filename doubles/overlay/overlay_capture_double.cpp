/*
 * Logs both DMA capture hooks into one list, so their relative order shows; the flag is true for
 * the before call, which has no bytes.
 */
#include "doubles/overlay/overlay_capture_double.h"

#include "overlay/overlay_capture.h"

OverlayCaptureDouble g_overlay_capture_double;

void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length) {
    g_overlay_capture_double.calls.push_back({true, ram_offset, length, nullptr});
}

void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t *bytes) {
    g_overlay_capture_double.calls.push_back({false, ram_offset, length, bytes});
}
