// Two sessions of one match over ICE in one process: their agents' signals
// are handed across as the lobby would carry them, and both admit the same
// inputs tick after tick.
#include <gtest/gtest.h>

#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_session.h"
#include "tests/netplay/ice_signals.h"
#include "tests/netplay/session_match.h"

namespace {

struct IceSeat : Seat {
    IceSeat *other = nullptr;

    // A peer's local description and candidates become remote ones.
    static void signal(const VLoxIceSignal *s, void *user) {
        auto *self = static_cast<IceSeat *>(user);
        const VLoxIceSignal peer = as_remote_signal(*s);
        if (self->other && self->other->session) vlox_session_push_signal(self->other->session, &peer);
    }
};

TEST(SessionIce, TwoSessionsAdmitTheSameInputsOverIce) {
    IceSeat seats[2];
    seats[0].other = &seats[1];
    seats[1].other = &seats[0];
    for (int k = 0; k < 2; k++) {
        seats[k].index = k;
        VLoxSessionConfig c{2, uint8_t(k), 2, 3, 0x1CE, kVLoxMagic, 0};
        VLoxSessionCallbacks cb{Seat::sample, Seat::publish, nullptr, IceSeat::signal, &seats[k]};
        seats[k].session = vlox_session_create(&c, &cb);
        ASSERT_NE(nullptr, seats[k].session);
    }
    // The guest waits for the host's description before it gathers.
    for (int k : {1, 0}) {
        VLoxIceConfig ice{};
        ice.bind_addr = "127.0.0.1";
        ice.controlling = k == 0;
        ASSERT_EQ(0, vlox_session_start_ice(seats[k].session, &ice)) << k;
    }
    constexpr uint32_t kTicks = 600;
    const uint64_t deadline = vlox_os_monotonic_ms() + 20000;
    while (vlox_os_monotonic_ms() < deadline) {
        bool done = true;
        for (IceSeat &seat : seats) {
            VLoxSession *s = seat.session;
            vlox_session_pump(s);
            while (vlox_session_is_running(s) && vlox_session_sim_tick(s) < kTicks &&
                   vlox_session_try_admit(s, vlox_session_sim_tick(s)))
                vlox_session_advance(s);
            done = done && vlox_session_sim_tick(s) >= kTicks;
        }
        if (done) break;
        vlox_os_sleep_micros(1000);
    }
    ASSERT_GE(vlox_session_sim_tick(seats[0].session), kTicks);
    ASSERT_GE(vlox_session_sim_tick(seats[1].session), kTicks);
    for (uint32_t t = 0; t < kTicks; t++) {
        const auto &a = seats[0].published[t], &b = seats[1].published[t];
        ASSERT_EQ(2u, a.size()) << t;
        ASSERT_EQ(2u, b.size()) << t;
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(a[size_t(k)].length, b[size_t(k)].length) << t;
            ASSERT_EQ(0, std::memcmp(a[size_t(k)].data, b[size_t(k)].data, a[size_t(k)].length)) << t << " seat " << k;
        }
    }
    EXPECT_EQ(VLOX_ICE_COMPLETED, vlox_session_ice_state(seats[0].session));
}

}  // namespace
