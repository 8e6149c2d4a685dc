#pragma once
// A test double of the overlay capture's two DMA hooks in the core's service
// table: it records each call. overlay_capture_double_install() puts it into
// g_psx_services (and clears its records); the real capture store is back
// after psx_host_services_install().
#include <cstdint>
#include <vector>

struct OverlayCaptureCall {
    bool before;  // overlay_capture_before_dma, else overlay_capture_on_dma
    uint32_t offset;
    uint32_t length;
    const uint8_t *bytes;
};

struct OverlayCaptureDouble {
    std::vector<OverlayCaptureCall> calls;
};

extern OverlayCaptureDouble g_overlay_capture_double;
void overlay_capture_double_install();
