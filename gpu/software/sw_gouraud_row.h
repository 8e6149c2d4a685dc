#pragma once
// The colours of one row of a Gouraud triangle. Every path (pixel by pixel,
// eight at a time with SSE2, or with AVX2 where the processor has it) goes
// through the same IEEE single-precision steps, so every pixel is the same.
#include <algorithm>
#include <cstdint>

// A row: colour channels step linearly from the left end.
struct GouraudSpan {
    int xl;
    float width;
    int base[3];
    float delta[3];
};

inline uint16_t sw_gouraud_pixel(const GouraudSpan &g, int x) {
    float tx = (float)(x - g.xl) / g.width;
    int r = std::clamp(g.base[0] + (int)(g.delta[0] * tx), 0, 31);
    int gr = std::clamp(g.base[1] + (int)(g.delta[1] * tx), 0, 31);
    int b = std::clamp(g.base[2] + (int)(g.delta[2] * tx), 0, 31);
    return (uint16_t)(r | gr << 5 | b << 10);
}

// Writes the colours of pixels [x, x_end) of a row to out (out[0] is pixel x).
void sw_gouraud_fill(uint16_t *out, int x, int x_end, const GouraudSpan &g);
