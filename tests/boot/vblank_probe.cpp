// psxtovrel_probe: psxtovrel with the switches with which tests look at what
// a run drew and follow a machine through saves and loads (a headless run
// never presents). Read at every pass; VBlanks are counted from the BIOS
// reset, as PSX_STOP_VBLANK counts them:
//   PSX_TEST_VRAM_PNG=PATH     at the stop VBlank the whole 1024x512 VRAM is
//                              written to PATH as a PNG picture;
//   PSX_TEST_DISPLAY_PNG=PATH  and the displayed picture (both read back from
//                              a hardware renderer first, so a window's run
//                              writes what the guest drew);
//   PSX_TEST_VBLANK_DIGESTS=1  at every VBlank, before the frame body, the line
//                              "psxtovrel: test VBlank N at guest cycle C
//                              ram=R vram=V spu_ram=S" with the CRC-32 of the
//                              guest RAM, the VRAM and the sound RAM (8 hex digits);
//   PSX_TEST_SAVE_VBLANK=N     at VBlank N a save of slot 1 is requested (in
//                              a match the host's synchronised save);
//   PSX_TEST_LOAD_VBLANK=N     at VBlank N a load of slot 1 is requested (in
//                              a match the host's synchronised load);
//   PSX_TEST_REWIND_VBLANK=N   at VBlank N the rewind panel is opened and its
//                              newest snapshot chosen, as a player would
//                              (rewind on, with a window);
//   PSX_TEST_DISPLAY_ASPECT=W:H the display aspect a player would pick in the
//                              launcher, with widescreen engaged from the
//                              first frame (a headless run presents nothing,
//                              and engagement otherwise waits for the game
//                              start and a presented frame);
//   PSX_TEST_DEBUG_PORT=N      the debug server on 127.0.0.1:N from the first
//                              pass on (psxtovrel itself never starts it);
//   PSX_TEST_KEY_PRESS, PSX_TEST_PAD_WORDS  a key pressed on the X server and
//                              the guest's pad buffer (probe_keys.h);
//   PSX_TEST_CORRUPT_VRAM=N    at VBlank N the console's VRAM word at (1023, 511)
//                              is inverted behind the renderer's back, so a
//                              hardware renderer's copy differs in that word;
//   PSX_TEST_OVERLAY_WAIT=1    at every VBlank a running overlay compile is
//                              waited for until it has a shard to commit or has
//                              ended (tests/support/autocompile_wait.h);
//   PSX_TEST_OVERLAY_STATS=1   at the stop VBlank the line "psxtovrel: test
//                              overlays: N shards loaded, N calls native, N
//                              interpreted" (the loader's dispatches into RAM code).
// A picture that cannot be written is reported on stderr and makes the exit
// code 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/spu/spu.h"
#include "diagnostics/server/debug_server.h"
#include "disc/hash/crc32.h"
#include "frontend/boot/boot_vblank.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_png.h"
#include "gpu/vulkan/vk_renderer.h"
#include "netplay/session/psx_netplay.h"
#include "overlay/diag/overlay_diag.h"
#include "platform/psx_atomic_file.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_clock.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/savestate.h"
#include "tests/boot/probe_keys.h"
#include "tests/support/autocompile_wait.h"

namespace {

constexpr int kTestSlot = 0;

bool s_digests, s_overlay_wait, s_overlay_stats;
bool s_key_failed;
uint64_t s_save_at, s_load_at, s_rewind_at, s_corrupt_at;  // 0: never

uint64_t vblank_switch(const char *name) {
    const char *text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : 0;
}

// A hardware renderer draws into its own copy of VRAM: reads it back into the
// console's, so the digests and pictures show what the guest drew.
void read_back_vram() {
    if (gr_backend() == 1)
        gl_renderer_sync_cpu();
    else if (gr_backend() == 2)
        vk_renderer_sync_cpu();
}

void print_digests(uint64_t vblank) {
    read_back_vram();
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

void start_debug_server() {
    static bool started;
    const char *port = std::getenv("PSX_TEST_DEBUG_PORT");
    if (started || !port || std::atoi(port) <= 0) return;
    started = true;
    debug_server_init(std::atoi(port));
}

void arm() {
    start_debug_server();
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
    probe_keys_arm();
    s_key_failed = false;
    s_corrupt_at = vblank_switch("PSX_TEST_CORRUPT_VRAM");
    s_overlay_wait = vblank_switch("PSX_TEST_OVERLAY_WAIT") != 0;
    s_overlay_stats = vblank_switch("PSX_TEST_OVERLAY_STATS") != 0;
}

void before_frame(uint64_t vblank) {
    if (s_digests) print_digests(vblank);
    // In a match the host's requests are the synchronised ones.
    const bool match = psx_netplay_active() != 0;
    if (vblank == s_save_at) match ? psx_netplay_request_save(kTestSlot) : savestate_request_save(kTestSlot);
    if (vblank == s_load_at) match ? psx_netplay_request_load(kTestSlot) : savestate_request_load(kTestSlot);
    if (vblank == s_rewind_at) rewind_to_newest();
    if (!probe_keys_before_frame(vblank)) s_key_failed = true;
    if (vblank == s_corrupt_at) {
        uint16_t *vram = gpu_get_vram();
        vram[511 * 1024 + 1023] ^= 0x7FFF;
    }
    if (s_overlay_wait) psx_test::wait_for_compile_publication();
}

bool write_picture(const char *variable, int (*write)(const char *, std::string *)) {
    const char *path = std::getenv(variable);
    if (!path || !path[0]) return true;
    std::string why;
    if (write(path, &why)) return true;
    std::fprintf(stderr, "psxtovrel: %s: %s\n", variable, psx_write_failure(path, why).c_str());
    return false;
}

bool at_stop() {
    if (s_overlay_stats) {
        char line[160];
        overlay_loader_dispatch_summary(line, sizeof line);
        std::printf("psxtovrel: test overlays: %s\n", line);
    }
    read_back_vram();
    const bool vram = write_picture("PSX_TEST_VRAM_PNG", gpu_png_write_vram);
    const bool display = write_picture("PSX_TEST_DISPLAY_PNG", gpu_png_write_display);
    probe_keys_stop();
    return vram && display && !s_key_failed;
}

const BootVblankProbe kProbe{arm, before_frame, at_stop};
const bool s_installed = (boot_vblank_set_probe(&kProbe), true);

}  // namespace
