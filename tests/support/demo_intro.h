#pragma once
// The demo's intro movie as its source pictures: how close a decoded frame
// (15-bit pixels) is to the picture it was encoded from. A target that
// includes this links demo_movie_host.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "demo/assets/intro_frames.h"
#include "demo/assets/movie_format.h"

namespace psx_test {

// Peak signal-to-noise ratio in dB of a movie-sized picture against source
// frame `index`; pixel(x, y) gives the decoded 15-bit pixel, its channels
// widened to 8 bits as the display does.
inline double demo_intro_psnr(int index, const std::function<uint16_t(int x, int y)> &pixel) {
    std::vector<uint8_t> source(DEMO_MOVIE_W * DEMO_MOVIE_H * 3);
    intro_frame_rgb(index, source.data());
    double squares = 0;
    for (int y = 0; y < DEMO_MOVIE_H; ++y)
        for (int x = 0; x < DEMO_MOVIE_W; ++x) {
            const uint16_t p = pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const unsigned five = (p >> (5 * c)) & 31;
                const double d = double((five << 3) | (five >> 2)) - source[3 * (y * DEMO_MOVIE_W + x) + c];
                squares += d * d;
            }
        }
    const double mse = squares / (DEMO_MOVIE_W * DEMO_MOVIE_H * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace psx_test
