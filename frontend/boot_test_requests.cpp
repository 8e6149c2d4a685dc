#include "frontend/boot_test_requests.h"

#include <cstdio>
#include <cstdlib>

#include "disc/crc32.h"
#include "frontend/frontend_config.h"
#include "frontend/ws_projection.h"
#include "devices/spu.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_display.h"
#include "gpu/vk_renderer.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

namespace {

constexpr int kTestSlot = 0;

bool s_digests;
uint64_t s_save_at, s_load_at, s_rewind_at;  // 0: never

uint64_t vblank_switch(const char *name) {
    const char *text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : 0;
}

void print_digests(uint64_t vblank) {
    boot_test_read_back_vram();
    std::printf("psxtovrel: test VBlank %llu at guest cycle %llu ram=%08x vram=%08x spu_ram=%08x\n",
                (unsigned long long)vblank, (unsigned long long)psx_get_cycle_count(),
                crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE), crc32_compute(gpu_get_vram(), gpu_get_vram_bytes()),
                crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes()));
}

// The player's way: the rewind key opens the panel on the newest snapshot,
// the confirm key (pressed after the keys were seen released) loads it.
void rewind_to_newest() {
    if (!psx_rewind_toggle()) {
        std::fprintf(stderr, "psxtovrel: PSX_TEST_REWIND_VBLANK: the rewind panel did not open\n");
        return;
    }
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    psx_rewind_nav_held(0, 0, 1, 0, 0);
}

}  // namespace

void boot_test_read_back_vram() {
    if (gr_backend() == 1)
        gl_renderer_sync_cpu();
    else if (gr_backend() == 2)
        vk_renderer_sync_cpu();
}

void boot_test_requests_arm() {
    // The display aspect a player would pick in the launcher, with widescreen
    // engaged from the first frame: a headless run presents nothing, and
    // engagement otherwise waits for the game start and a presented frame.
    int num = 0, den = 0;
    const char *aspect = std::getenv("PSX_TEST_DISPLAY_ASPECT");
    if (aspect && std::sscanf(aspect, "%d:%d", &num, &den) == 2 && num > 0 && den > 0) {
        g_video_aspect_num = num;
        g_video_aspect_den = den;
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }
    const char *digests = std::getenv("PSX_TEST_VBLANK_DIGESTS");
    s_digests = digests && digests[0] && digests[0] != '0';
    s_save_at = vblank_switch("PSX_TEST_SAVE_VBLANK");
    s_load_at = vblank_switch("PSX_TEST_LOAD_VBLANK");
    s_rewind_at = vblank_switch("PSX_TEST_REWIND_VBLANK");
}

void boot_test_requests_vblank(uint64_t vblank) {
    if (s_digests) print_digests(vblank);
    if (vblank == s_save_at) savestate_request_save(kTestSlot);
    if (vblank == s_load_at) savestate_request_load(kTestSlot);
    if (vblank == s_rewind_at) rewind_to_newest();
}
