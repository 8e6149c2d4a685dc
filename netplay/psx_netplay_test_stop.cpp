#include "netplay/psx_netplay_test_stop.h"

#include <cstdio>
#include <cstdlib>

#include "devices/spu.h"
#include "disc/crc32.h"
#include "gpu/gpu_display.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_front.h"
#include "netplay/vlox_input_frame.h"
#include "netplay/vlox_session.h"
#include "platform/host_clock.h"
#include "runtime/memory.h"
#include "state/state_digests.h"

namespace {

uint32_t stop_tick() {
    static long tick = -1;
    if (tick < 0) {
        const char *v = std::getenv("PSX_TEST_NET_STOP_TICK");
        tick = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
        if (tick < 0) tick = 0;
    }
    return uint32_t(tick);
}

// Every peer asked to admit tick n: its input of n + delay is here.
bool peers_reached(uint32_t n) {
    VLoxInputFrame f;
    const uint32_t w = n + uint32_t(psx_netplay_input_delay());
    for (int s = 0; s < g_np.seats; s++)
        if (s != g_np.local_seat && !vlox_session_peek_remote_input(g_np.session, s, w, &f)) return false;
    return true;
}

}  // namespace

void psx_netplay_test_fault_step() {
    static long tick = -1;
    static bool done = false;
    if (tick < 0) {
        const char *v = std::getenv("PSX_TEST_NET_FAULT_TICK");
        tick = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
    }
    if (done || tick <= 0 || !psx_netplay_is_running() || psx_netplay_sim_tick() != uint32_t(tick)) return;
    done = true;
    constexpr uint32_t kFaultByte = 0x180000;
    memory_get_ram_ptr()[kFaultByte] ^= 0xFF;
    std::printf("psxtovrel: test netplay fault at tick %ld (RAM byte 0x%06x flipped)\n", tick, kFaultByte);
    std::fflush(stdout);
}

bool psx_netplay_test_stop_due() {
    const uint32_t n = stop_tick();
    return n && psx_netplay_is_running() && psx_netplay_sim_tick() >= n;
}

void psx_netplay_test_stop(uint32_t max_ms) {
    const uint32_t n = psx_netplay_sim_tick();
    std::printf("psxtovrel: test netplay stop tick %u ram=%08x vram=%08x spu_ram=%08x core=%08x\n", n,
                crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE), crc32_compute(gpu_get_vram(), gpu_get_vram_bytes()),
                crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes()), netplay_core_digest(g_np.cpu));
    std::fflush(stdout);
    // The peers may still need this side's inputs and confirms of the last
    // ticks: asking to admit tick n resends both (the tick itself never runs).
    const uint64_t until = psx_host_mono_ms() + max_ms;
    while (psx_host_mono_ms() < until && !peers_reached(n)) {
        vlox_session_pump(g_np.session);
        vlox_session_try_admit(g_np.session, n);
        vlox_session_wait_recv(g_np.session, 1);
    }
}
