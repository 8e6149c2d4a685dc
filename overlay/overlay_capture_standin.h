#pragma once
// Stand-in overlay capture: records what DMA reports.
#include <cstdint>
#include <vector>

struct OverlayCaptureCall {
    bool before;      // overlay_capture_before_dma, else overlay_capture_on_dma
    uint32_t offset;
    uint32_t length;
    const uint8_t *bytes;
};

struct OverlayCaptureStandin {
    std::vector<OverlayCaptureCall> calls;
};

extern OverlayCaptureStandin g_overlay_capture_standin;
