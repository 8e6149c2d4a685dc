// GPU records: drawing state with a VRAM upload under way; after an accepted
// record the GPU draws, copies, reads back and passes a VBlank.
#include "fuzz/fuzz_snapshot.h"

namespace {
void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

void prepare() {
    gpu_write_gp1(0x03000000);                              // display on
    gp0({0xE1000600, 0xE3000000, 0xE4077E7F, 0xE5000000});  // draw mode, area, offset
    gp0({0x02203040, 0x00100010, 0x00200040});              // fill
    gp0({0xA0000000, 0x00200020, 0x00040004});              // upload 4x4, half sent
    gp0({0x11112222, 0x33334444, 0x55556666, 0x77778888});
}

void use() {
    gp0({0x11112222, 0x33334444, 0x55556666, 0x77778888});
    gp0({0x20FF8040, 0x00000000, 0x00400080, 0x00800010});  // flat triangle
    gp0({0x38FF0000, 0x00100010, 0x0000FF00, 0x00100100, 0x000000FF, 0x01000100, 0x00FFFFFF, 0x01000010});
    gp0({0x40FFFFFF, 0x00000000, 0x01FF03FF});              // line across the area
    gp0({0x80000000, 0x00000000, 0x00800080, 0x00100010});  // VRAM copy
    gp0({0xC0000000, 0x00000000, 0x00020002});              // read back
    for (int i = 0; i < 3; i++) gpu_read_gpuread();
    gpu_read_gpustat();
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x08000001);
    gpu_vblank_tick();
    gpu_read_gpustat();
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(gpu, prepare, use)
