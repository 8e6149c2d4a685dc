// SPU records: voices keyed on with reverb; after an accepted record two
// runs of samples are mixed, the registers are read and sample memory is
// moved through the transfer port.
#include "fuzz/fuzz_snapshot.h"

namespace {
constexpr uint32_t kSpu = 0x1F801C00u;
// A tenth of a frame a run: several ADPCM blocks of every voice, the reverb
// and the envelopes' steps, at a rate that lets the fuzzer try hundreds of
// records a second (a whole frame made it under 300).
constexpr int kMixSamples = 147;

void voice(int v, uint16_t start, uint16_t pitch) {
    uint32_t base = kSpu + 16u * (uint32_t)v;
    spu_write(base + 0, 0x3FFF);
    spu_write(base + 2, 0x3FFF);
    spu_write(base + 4, pitch);
    spu_write(base + 6, start);
    spu_write(base + 8, 0x80FF);
    spu_write(base + 10, 0x1FC0);
}

void prepare() {
    spu_write(0x1F801DAA, 0xC080 | (7 << 10));  // on, unmuted, reverb
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DA2, 0xE000);
    for (int v = 0; v < 4; v++) voice(v, (uint16_t)(0x400 + 8 * v), (uint16_t)(0x0800 + 0x300 * v));
    spu_write(0x1F801D88, 0x0F);  // key on
    int16_t out[2 * 77];
    spu_render(out, 77);
}

void use() {
    static int16_t out[2 * kMixSamples];
    spu_render(out, kMixSamples);
    for (uint32_t a = 0x1F801C00u; a < 0x1F801E00u; a += 2) spu_read(a);
    spu_ctrl_read();
    spu_write(0x1F801DA6, 0x1000);
    spu_write(0x1F801DAA, 0xC020);  // DMA write
    for (int i = 0; i < 16 && spu_dma_ready(); i++) spu_dma_write(0x12345678u * (uint32_t)i);
    spu_write(0x1F801DAA, 0xC030);  // DMA read
    for (int i = 0; i < 16; i++) spu_dma_read();
    int16_t cd[8] = {100, -100, 200, -200, 300, -300, 400, -400};
    spu_cd_audio_push(cd, 4);
    spu_render(out, kMixSamples);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(spu, prepare, use)
