#pragma once
// The netplay front in rollback mode against one bare peer that plays like a
// rollback peer: its own input out, no confirms awaited, at most a tick
// ahead of the front. The peer echoes the front's frame digests (the
// rollback admission waits for the peer's boot digest).
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "runtime/cpu_state.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/rollback/psx_netplay_sched.h"
#include "tests/netplay/front_fixture.h"

struct FrontRollback : ::testing::Test {
    CPUState cpu{};
    std::unique_ptr<FrontMatch> m;
    uint32_t echoed = 0;                  // the front's digests the peer sent back so far
    uint32_t peer_holds_at = 0xFFFFFFFF;  // the peer plays no tick beyond this

    // The front at `seat` of two with the rollback delay floor, played to `tick`.
    void start_at(int seat, uint32_t tick) {
        psx_netplay_bind_cpu(&cpu);
        m = std::make_unique<FrontMatch>(2, seat, 5);
        m->config.mode = 1;
        CapturedStderr cap;
        ASSERT_TRUE(m->start());
        ASSERT_TRUE(m->run_until_running());
        const bool ran = run_to(tick);
        const std::string err = cap.take();
        ASSERT_TRUE(ran) << err;
    }
    void TearDown() override {
        m.reset();
        psx_netplay_bind_cpu(nullptr);
    }

    int peer_seat() const { return 1 - m->front_seat; }
    VLoxSession *peer() { return m->peers[size_t(peer_seat())]->session; }

    // One millisecond: the peer pumps, answers the card sync and plays its
    // next tick while it is not ahead of the front; the front pumps.
    void step() {
        FakeClock::now++;
        VLoxSession *p = peer();
        vlox_session_pump(p);
        m->answer_cards(p);
        const uint32_t t = vlox_session_sim_tick(p);
        if (t <= peer_holds_at && vlox_session_prepare_local_tip(p, t) && t <= psx_netplay_sim_tick())
            vlox_session_advance(p);
        psx_netplay_pump();
    }
    // The front's barrier until it admits its next frame (false after 500 ms).
    bool admit() {
        for (int i = 0; i < 500; i++) {
            uint32_t local = 0;
            while (kyt_hc_local_digest(&g_np.hc, echoed, &local))
                vlox_session_send_rb_frame_commit(peer(), echoed++, local);
            if (psx_netplay_poll_admit()) return true;
            // The time sync's pacing and the invent graces hold the tick for
            // a few milliseconds of the host's clock, not the fake one: let
            // them pass.
            const char *tag = np_sched_admit_stall_tag();
            if (tag && (!std::strcmp(tag, "timesync_pace") || !std::strcmp(tag, "gap1_grace") ||
                        !std::strcmp(tag, "runway_grace")))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step();
        }
        return false;
    }
    // The peer's rows from `from` up to the front's sim tick become
    // predictions that held `buttons`, where the peer really sent others, and
    // the front's machine ran those ticks on them.
    void predict_peer_held(uint32_t from, uint16_t buttons) {
        for (uint32_t t = from; t < psx_netplay_sim_tick(); t++) {
            KytInputRow row{};
            ASSERT_TRUE(kyt_ih_get(&g_np.history, peer_seat(), t, &row));
            row.buttons = buttons;
            row.predicted = 1;
            kyt_ih_put(&g_np.history, peer_seat(), &row);
            PsxNetPad pad;
            netplay_ih_frame_to_pad(&row, &pad);
            np_note_applied_pad(peer_seat(), t, pad);
        }
    }
    // The front's frames to `tick`.
    bool run_to(uint32_t tick) {
        return FrontMatch::run_frames_to(tick, [this] { return admit(); });
    }
};
