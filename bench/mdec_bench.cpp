// MDEC decode throughput: 16x16 colour macroblocks per host second at 15-bit
// and 24-bit output, on blocks with a realistic number of AC terms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"

namespace {

void send(uint32_t w) { mdec_write(0x1F801820, w); }

void send_halfwords(const std::vector<uint16_t> &h) {
    for (size_t i = 0; i < h.size(); i += 2) send(h[i] | (i + 1 < h.size() ? uint32_t{h[i + 1]} << 16 : 0));
}

// 64 macroblocks; each block a DC and about ten AC terms.
std::vector<uint16_t> movie_frame() {
    std::vector<uint16_t> h;
    uint32_t x = 99;
    for (int mb = 0; mb < 64; ++mb) {
        for (int b = 0; b < 6; ++b) {
            x = x * 1664525u + 1013904223u;
            h.push_back(static_cast<uint16_t>(8 << 10 | ((x >> 20) & 0x3FF)));
            for (int ac = 0; ac < 10; ++ac) {
                x = x * 1664525u + 1013904223u;
                h.push_back(static_cast<uint16_t>(((x >> 30) & 1) << 10 | ((x >> 16) & 0x3F)));
            }
            h.push_back(0xFE00);
        }
    }
    if (h.size() & 1) h.push_back(0xFE00);
    return h;
}

void setup() {
    mdec_init();
    send(0x60000000);  // a plausible IDCT matrix
    std::vector<uint16_t> scale(64);
    for (int i = 0; i < 64; ++i) scale[i] = static_cast<uint16_t>((((i * 37) % 97) - 48) * 512);
    send_halfwords(scale);
    send(0x40000001);
    send_halfwords(std::vector<uint16_t>(64, 0x1010));
}

void BM_MdecDecode(benchmark::State &state, uint32_t depth) {
    setup();
    const std::vector<uint16_t> frame = movie_frame();
    const uint32_t command = 0x20000000u | depth << 27 | static_cast<uint32_t>(frame.size() / 2);
    for (auto _ : state) {
        send(command);
        send_halfwords(frame);
        benchmark::DoNotOptimize(mdec_dma_read_word());
    }
    state.SetItemsProcessed(state.iterations() * 64);  // macroblocks
}
BENCHMARK_CAPTURE(BM_MdecDecode, depth15, 3u);
BENCHMARK_CAPTURE(BM_MdecDecode, depth24, 2u);

}  // namespace
