/*
 * Passes both DMA notices to one call list, told apart by the before flag; the bytes are kept as a
 * pointer, null for the earlier notice.
 */
#include "overlay/overlay_capture_standin.h"

#include "overlay/overlay_capture.h"
#include "platform/standin_log.h"

OverlayCaptureStandin g_overlay_capture_standin;

void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length) {
    standin_log(g_overlay_capture_standin.calls, {true, ram_offset, length, nullptr});
}

void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t *bytes) {
    standin_log(g_overlay_capture_standin.calls, {false, ram_offset, length, bytes});
}
