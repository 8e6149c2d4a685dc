// While the rollback engine replays, ticks already shown are not presented
// again: the held frame is re-presented, with an occasional live frame during
// a long catch-up so the picture does not freeze.
#include <cstdio>

#include "frontend/frame/frame_body_internal.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/vblank_frame.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

// A catch-up shows a live frame only with this many confirmed ticks still to
// replay, and at most once per interval.
constexpr uint32_t kLiveCatchupMinRemaining = 25;
constexpr uint64_t kLiveCatchupEveryMs = 150;

uint64_t s_last_live_catchup_ms;
uint32_t s_last_logged_sim = 0xFFFFFFFFu;

bool netplay_replay_catchup_should_live_present(uint32_t sim) {
    const FrameServices &s = g_frame_services;
    if (s.np_rb_confirmed_remaining() < kLiveCatchupMinRemaining) return false;
    uint64_t now = psx_host_mono_ms();
    if (s_last_live_catchup_ms && now - s_last_live_catchup_ms < kLiveCatchupEveryMs) return false;
    s_last_live_catchup_ms = now;
    if (sim != s_last_logged_sim) {
        s_last_logged_sim = sim;
        std::fprintf(stderr, "psxtovrel: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                     s.np_rb_confirmed_remaining(), sim, psx_netplay_rb_episode_target());
    }
    return true;
}

}  // namespace

bool netplay_replay_hold() {
    const FrameServices &s = g_frame_services;
    uint32_t sim = s.np_sim_tick();
    bool valid = sim != 0 && sim != 0xFFFFFFFFu;
    bool hold;
    if (!valid || sim <= s_netplay_present_sim_watermark)
        hold = s.np_rb_fmv_media_active() || !netplay_replay_catchup_should_live_present(sim);
    else
        hold = s.np_rb_fmv_media_active() != 0;
    if (valid && sim > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = sim;
    if (hold) netplay_hold_last_present_tick();
    return hold;
}

void netplay_replay_present_reset() {
    s_last_live_catchup_ms = 0;
    s_last_logged_sim = 0xFFFFFFFFu;
}
