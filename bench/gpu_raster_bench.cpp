// Software rasterizer throughput: pixels per second for textured, blended
// triangles and for sprites, at internal scale 1.
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"

#include <benchmark/benchmark.h>

namespace {

// Measures the rasterizer by drawing a 256 x 256 square at the VRAM origin over and over. Each
// benchmark first calls this setup, which resets the GPU, opens the whole 1024 x 512 VRAM for
// drawing and writes the texture and its CLUT. Both lie outside the square, so drawing never
// changes what it samples. The fixed pixel count per iteration then becomes a rate.
void setup_texture() {
    gpu_init();
    gr_set_draw_area(0, 0, 1023, 511);
    // A 4-bit texture page at X 512 and a CLUT whose entries all carry bit 15.
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 576; x++) vram[y][x] = (uint16_t)(x * 0x1111 + y);
    // Bit 15 marks a texel as semi-transparent on this GPU, so with blending on no texel escapes
    // it. The entries run from 0x8001 to 0xFBDF.
    for (int i = 0; i < 16; i++) vram[480][i] = (uint16_t)(0x8000 | (i * 0x0842 + 1));
}

// The low four bits count steps of 64 in X: 8 x 64 = 512.
constexpr uint16_t kPage4 = 8;  // page X 512, 4-bit

void BM_TexturedBlendedTriangles(benchmark::State &state) {
    setup_texture();
    gr_set_semi_transparency(1, 0);
    // 0x80 leaves a colour unchanged; 0x90 and 0x70 scale by 1.125 and 0.875.
    gr_set_color_modulation(0x90, 0x80, 0x70, 0);
    // Two triangles covering a 256x256 square: 65,536 pixels per iteration.
    for (auto _ : state) {
        gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, kPage4);
        gr_draw_textured_triangle(0, 256, 0, 255, 256, 0, 255, 0, 256, 256, 255, 255, 0, 480, kPage4);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(65536.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TexturedBlendedTriangles);

void BM_ShadedTexturedTriangles(benchmark::State &state) {
    setup_texture();
    gr_set_semi_transparency(1, 1);
    for (auto _ : state) {
        gr_draw_shaded_textured_triangle(0, 0, 0, 0, 0x804020, 256, 0, 255, 0, 0x208040, 0, 256, 0, 255, 0x402080, 0,
                                         480, kPage4, 0);
        // The two corners shared with the first triangle keep their colours and texture
        // coordinates, so the shading runs on across the diagonal.
        gr_draw_shaded_textured_triangle(0, 256, 0, 255, 0x402080, 256, 0, 255, 0, 0x208040, 256, 256, 255, 255,
                                         0x804020, 0, 480, kPage4, 0);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(65536.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShadedTexturedTriangles);

void BM_Sprites(benchmark::State &state) {
    setup_texture();
    gr_set_semi_transparency(0, 0);
    gr_set_color_modulation(0x80, 0x80, 0x80, 0);
    // 64 sprites of 32x32: 65,536 pixels per iteration.
    for (auto _ : state) {
        // An 8 x 8 grid: sprite 10 lands at (64, 32) with texture origin (20, 10). The largest
        // coordinate is 126 + 31 = 157, so none wraps in the page.
        for (int i = 0; i < 64; i++)
            gr_draw_textured_rect((i % 8) * 32, (i / 8) * 32, 32, 32, i * 2, i, 0, 480, kPage4);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(65536.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprites);

void BM_FlatTriangles(benchmark::State &state) {
    setup_texture();
    for (auto _ : state) {
        // No texture is sampled here; the setup matters for the reset and the drawing area.
        gr_draw_flat_triangle(0, 0, 256, 0, 0, 256, 0x1234);
        gr_draw_flat_triangle(0, 256, 256, 0, 256, 256, 0x4321);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(65536.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlatTriangles);

}  // namespace
