// SPU mixer throughput: 24 looping voices with reverb and CD audio, rendered
// 2,048 frames a call, and one frame a call as with the SPU interrupt on.
// Reports rendered audio seconds per host second ("audio_x"). For instruction
// counts, run under callgrind with --toggle-collect=spu_render and divide by
// the frames rendered (spu_render's calls times the frames a call).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_ratio.h"
#include "devices/spu/spu.h"

namespace {

void w(uint32_t address, uint16_t value) { spu_write(address, value); }

void setup_busy_spu() {
    spu_init();
    // 24 voices, each looping over 8 blocks of noise-like ADPCM.
    w(0x1F801DA6, 0x1000 / 8);
    uint32_t seed = 1;
    for (int b = 0; b < 8 * 24; b++) {
        uint8_t blk[16];
        blk[0] = (uint8_t)(((b % 5) << 4) | (4 + b % 6));
        blk[1] = (b % 8 == 0) ? 4 : ((b % 8 == 7) ? 3 : 0);
        for (int i = 2; i < 16; i++) blk[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
        for (int i = 0; i < 16; i += 4)
            spu_dma_write(blk[i] | blk[i + 1] << 8 | blk[i + 2] << 16 | (uint32_t)blk[i + 3] << 24);
    }
    for (int v = 0; v < 24; v++) {
        uint32_t base = 0x1F801C00 + 16 * v;
        w(base + 0, 0x1800);
        w(base + 2, 0x1800);
        w(base + 4, (uint16_t)(0x0600 + 0x90 * v));
        w(base + 6, (uint16_t)((0x1000 + 0x80 * v) / 8));
        w(base + 8, 0x00FF);
        w(base + 10, 0x1FC0);
    }
    // A hall-like reverb in the top 128 KiB of sound RAM.
    const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                              0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
                              0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++) w(0x1F801DC0 + 2 * i, rev[i]);
    w(0x1F801DA2, 0xC000);
    w(0x1F801D84, 0x3000);
    w(0x1F801D86, 0x3000);
    w(0x1F801D98, 0xFFFF);
    w(0x1F801D9A, 0x00FF);
    w(0x1F801D80, 0x3FFF);
    w(0x1F801D82, 0x3FFF);
    w(0x1F801DB0, 0x4000);
    w(0x1F801DB2, 0x4000);
    w(0x1F801DAA, 0xC085);  // enable, reverb writes, CD audio into the mix and the reverb
    w(0x1F801D88, 0xFFFF);
    w(0x1F801D8A, 0x00FF);
}

void render_busy(benchmark::State &state, int frames_a_call) {
    setup_busy_spu();
    std::vector<int16_t> out(2 * 2048);
    std::vector<int16_t> cd(2 * 2048);
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)(8000 * std::sin(i * 0.01));
    int64_t frames = 0;
    BenchHostClock clock;
    for (auto _ : state) {
        clock.time([&] {
            spu_cd_audio_push(cd.data(), 2048);
            for (int done = 0; done < 2048; done += frames_a_call) spu_render(out.data(), frames_a_call);
        });
        benchmark::DoNotOptimize(out.data());
        frames += 2048;
    }
    state.counters["audio_x"] = clock.per_second((double)frames / 44100.0);
}

void BM_SpuRender24VoicesReverb(benchmark::State &state) { render_busy(state, 2048); }
BENCHMARK(BM_SpuRender24VoicesReverb);

void BM_SpuRender24VoicesReverbOneFrameACall(benchmark::State &state) { render_busy(state, 1); }
BENCHMARK(BM_SpuRender24VoicesReverbOneFrameACall);

}  // namespace
