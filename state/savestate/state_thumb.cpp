/*
 * Fills the thumbnail row by row, scaling each coordinate with integer division that rounds down:
 * at a width of 320, column 127 reads x = 127 * 320 / 128 = 317.
 */
#include "state/savestate/state_thumb.h"

#include "gpu/processor/gpu_display.h"

void state_thumb_capture(uint32_t *pixels, uint32_t disabled_pixel) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width ? info.width : 320;
    const int h = info.height ? info.height : 240;
    for (int y = 0; y < kStateThumbHeight; y++)
        for (int x = 0; x < kStateThumbWidth; x++)
            *pixels++ =
                info.disabled
                    ? disabled_pixel
                    : gpu_display_pixel_argb(&info, x * w / kStateThumbWidth, y * h / kStateThumbHeight) | 0xFF000000u;
}
