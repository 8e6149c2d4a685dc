/*
 * Two hooks log DMA notifications into one shared list, with a flag telling a before call from an
 * on call.
 */
#include "tests/support/doubles/overlay_capture_double.h"

#include "platform/standin_log.h"
#include "runtime/machine/psx_services.h"

OverlayCaptureDouble g_overlay_capture_double;

namespace {

void before_dma(uint32_t offset, uint32_t length) {
    standin_log(g_overlay_capture_double.calls, {true, offset, length, nullptr});
}
void on_dma(uint32_t offset, uint32_t length, const uint8_t *bytes) {
    // Only the pointer is kept, so the bytes must be read while their buffer still lives.
    standin_log(g_overlay_capture_double.calls, {false, offset, length, bytes});
}

}  // namespace

void overlay_capture_double_install() {
    g_overlay_capture_double = OverlayCaptureDouble{};
    g_psx_services.overlay_capture_before_dma = before_dma;
    g_psx_services.overlay_capture_on_dma = on_dma;
}
