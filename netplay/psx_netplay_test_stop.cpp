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
#include "state/kyt_input_history.h"
#include "state/psx_netplay_rb.h"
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

// Rollback: every remote row the machine ran on through tick n - 1 is final
// (the wire reconciliation promoted it).
bool remote_rows_final(uint32_t n) {
    const uint32_t from = n > 65 ? n - 65 : 0;
    for (int s = 0; s < g_np.seats; s++) {
        if (s == g_np.local_seat) continue;
        for (uint32_t u = from; u < n; u++) {
            KytInputRow row;
            if (!kyt_ih_get(&g_np.history, s, u, &row) || !row.valid || row.predicted) return false;
        }
    }
    return true;
}

// The peer's digest of the last tick run against this side's: 1 equal (a
// tick of a movie without digests counts as equal), 0 not here yet, -1
// different.
int last_digest_state(uint32_t n, uint32_t *local, uint32_t *peer) {
    *local = *peer = 0;
    if (!n || !kyt_hc_local_digest(&g_np.hc, n - 1, local)) return 1;
    if (!kyt_hc_peer_digest(&g_np.hc, n - 1, peer)) return 0;
    return *peer == *local ? 1 : -1;
}

// An episode that needs frames run (anything but the hold at the tip) or a
// pending load.
bool episode_needs_frames() {
    return psx_netplay_rb_load_pending() || (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding());
}

// This side's inputs and confirms go out again (nothing new is sampled for
// a tick already prepared).
// Rollback: the digest of the last tick too, every 50 ms (a lost one would
// keep the peer's ring open).
void resend(uint32_t n) {
    if (!g_np.rollback) {
        vlox_session_try_admit(g_np.session, n);
        return;
    }
    vlox_session_prepare_local_tip(g_np.session, n);
    static uint64_t next_digest_ms;
    uint32_t digest = 0;
    const uint64_t now = psx_host_mono_ms();
    if (n && now >= next_digest_ms && kyt_hc_local_digest(&g_np.hc, n - 1, &digest)) {
        vlox_session_send_rb_frame_commit(g_np.session, n - 1, digest);
        next_digest_ms = now + 50;
    }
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

bool psx_netplay_test_stop_holds_live() {
    const uint32_t n = stop_tick();
    if (!n || !g_np.rollback || !psx_netplay_is_running() || psx_netplay_sim_tick() < n) return false;
    return !psx_netplay_rb_is_resimulating() && !psx_netplay_rb_load_pending();
}

bool psx_netplay_test_stop_due() {
    const uint32_t n = stop_tick();
    if (!n || !psx_netplay_is_running() || psx_netplay_sim_tick() < n) return false;
    return !(g_np.rollback && episode_needs_frames());
}

bool psx_netplay_test_stop_settle(uint32_t max_ms) {
    if (!g_np.rollback) return true;
    const uint32_t n = psx_netplay_sim_tick();
    const uint64_t until = psx_host_mono_ms() + max_ms;
    while (psx_host_mono_ms() < until) {
        psx_netplay_pump();
        if (episode_needs_frames()) return false;
        if (!psx_netplay_rb_active() && remote_rows_final(n)) {
            uint32_t t = 0, local = 0, peer = 0;
            if (kyt_hc_peek_mismatch(&g_np.hc, &t, &local, &peer)) {
                std::printf(
                    "psxtovrel: test netplay DESYNC at stop tick %u: first mismatch sim=%u local=%08x peer=%08x\n", n,
                    t, local, peer);
                return true;
            }
            const int last = last_digest_state(n, &local, &peer);
            if (last < 0) {
                std::printf("psxtovrel: test netplay DESYNC at stop tick %u: last tick sim=%u local=%08x peer=%08x\n",
                            n, n - 1, local, peer);
                return true;
            }
            if (last > 0) return true;
        }
        resend(n);
        vlox_session_wait_recv(g_np.session, 1);
    }
    uint32_t local = 0, peer = 0;
    std::printf("psxtovrel: test netplay stop tick %u not settled (inputs final=%d, last digest state=%d, episode=%d)\n",
                n, remote_rows_final(n) ? 1 : 0, last_digest_state(n, &local, &peer), psx_netplay_rb_active());
    return true;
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
        if (g_np.rollback)
            psx_netplay_pump();
        else
            vlox_session_pump(g_np.session);
        resend(n);
        vlox_session_wait_recv(g_np.session, 1);
    }
}
