// The Start-button bisect switches and lines (PSX_START_BISECT*,
// PSX_START_CONSUMER): where a Start press is seen on its way from the
// device through capture, staging and the local tip to the pad port, online
// and offline, so that two streams of one held press can be compared. Only
// the exact text "1" turns a switch on; each is read once and announced once.
// Nothing here changes the match.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "platform/env/psx_env.h"
#include "platform/host_clock.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

constexpr uint16_t kStartBit = 1u << 3;
constexpr int kSeats = 4;

// The order is shared with kSwitches and with the on array of StartDiag: a new switch needs its
// row in the same place and one more -1, since a missing initialiser would be 0 and read as
// already off.
enum StartSwitch { kBisect, kNoGcUpdate, kNoTipHoldCapture, kNoCatchUp, kNoReplayProduce, kSpin, kConsumer, kCount };

struct Switch {
    PsxEnv id;
    const char *announce;  // null: silent
};
const Switch kSwitches[kCount] = {
    {PsxEnv::PSX_START_BISECT,
     "psxtovrel: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)\n"},
    {PsxEnv::PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT, "psxtovrel: start-bisect NO GameControllerUpdate in admit spin\n"},
    {PsxEnv::PSX_START_BISECT_NO_TIPHOLD_CAPTURE, "psxtovrel: start-bisect NO TipHold capture refresh\n"},
    {PsxEnv::PSX_START_BISECT_NO_CATCHUP, "psxtovrel: start-bisect NO catch-up budget\n"},
    {PsxEnv::PSX_START_BISECT_NO_REPLAY_PRODUCE, "psxtovrel: start-bisect NO Replay tip produce\n"},
    {PsxEnv::PSX_START_BISECT_SPIN, nullptr},
    {PsxEnv::PSX_START_CONSUMER,
     "psxtovrel: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit at SIO apply; hold Start offline + "
     "online; compare game-visible timelines)\n"},
};

struct StartDiag {
    int on[kCount] = {-1, -1, -1, -1, -1, -1, -1};
    uint32_t bisect_n = 0, consumer_n = 0, offline_frames = 0;
    uint32_t seat_tick[kSeats] = {};
    int seat_start[kSeats] = {-1, -1, -1, -1};  // -1: nothing seen yet
};
StartDiag s_sd;

// Reads the switch on its first use and answers from s_sd afterwards, so a change to the
// environment goes unseen until psx_start_diag_forget.
bool on(StartSwitch k) {
    if (s_sd.on[k] < 0) {
        s_sd.on[k] = psx_env_flag(kSwitches[k].id);
        if (s_sd.on[k] && kSwitches[k].announce) std::fputs(kSwitches[k].announce, stderr);
    }
    return s_sd.on[k] != 0;
}

const char *mode() { return g_np.session ? "online" : "offline"; }

const char *state_text(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

// Asks the coordinator only in a rollback session; otherwise the answer is 0.
int resimulating() { return g_np.session && g_np.rollback && psx_netplay_rb_is_resimulating() ? 1 : 0; }

}  // namespace

// Each switch stands alone: the ones that suppress a step can be on without PSX_START_BISECT.
bool psx_start_bisect_enabled() { return on(kBisect); }
bool psx_start_bisect_no_gc_update_in_admit() { return on(kNoGcUpdate); }
bool psx_start_bisect_no_tiphold_capture() { return on(kNoTipHoldCapture); }
bool psx_start_bisect_no_catchup() { return on(kNoCatchUp); }
bool psx_start_bisect_no_replay_produce() { return on(kNoReplayProduce); }
bool psx_start_bisect_spin_log() { return on(kSpin); }
bool psx_start_consumer_enabled() { return on(kConsumer); }

// Going back to the initial record also restarts the line numbers and the seat history, and lets a
// switch that is on announce itself again.
void psx_start_diag_forget() {
    s_sd = StartDiag{};
    for (const Switch &s : kSwitches) psx_env_forget(s.id);
}

void psx_start_bisect_log(const char *tag, uint32_t tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    // Returning before the counter moves makes n number the printed lines, not the calls. A
    // negative sdl, cap, deb or sio prints as na.
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr,
                 "psxtovrel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_sd.bisect_n, mode(), tag ? tag : "?", uint32_t(psx_host_mono_ms()), tick, state_text(sdl),
                 state_text(cap), state_text(deb), state_text(sio), latch, tip_hold, resim);
}

// Each call advances the count, whether or not the consumer switch is on, so it has to be called
// once per frame. The first call returns 1.
uint32_t psx_start_consumer_offline_frame() { return ++s_sd.offline_frames; }

void psx_start_consumer_note(int seat, uint32_t tick, uint16_t buttons) {
    if (!psx_start_consumer_enabled() || seat < 0 || seat >= kSeats) return;
    // Buttons are active low, so a cleared bit is a press: 0xfff7 gives start 1 and 0xffff gives
    // 0.
    const int start = (buttons & kStartBit) ? 0 : 1;
    const int before = s_sd.seat_start[seat];
    // Drops only an exact repeat of the seat's last note. After notes for ticks 10 and 11, a
    // replay of tick 10 is printed again, as is a changed Start within one tick.
    if (before >= 0 && s_sd.seat_tick[seat] == tick && before == start) return;
    // A seat's first note has no earlier state to compare with, so it shows no edge even if Start
    // is down.
    const char *edge = before < 0 || before == start ? "-" : start ? "\u2193" : "\u2191";
    s_sd.seat_tick[seat] = tick;
    s_sd.seat_start[seat] = start;
    std::fprintf(stderr,
                 "psxtovrel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++s_sd.consumer_n, mode(), tick, seat, start, edge, buttons, uint32_t(psx_host_mono_ms()),
                 resimulating());
}
