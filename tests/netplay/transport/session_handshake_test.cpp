// The session's handshake, delay changes and liveness, with sessions on
// loopback ports pumped in turn on an injected clock.
#include <gtest/gtest.h>

#include <string>

#include "netplay/transport/vlox_ice_agent.h"
#include "tests/netplay/loopback.h"
#include "tests/netplay/session_match.h"

namespace {

// A session at seat `seat` of `seats` whose peer is a raw loopback endpoint
// the test speaks for.
struct Scripted {
    // Declared before the seat, so the clock exists before the session that reads it and is
    // destroyed after it.
    FakeClock clock;
    // The session keeps this member's address as its callback argument, so a Scripted must stay
    // where it was built.
    Seat seat;
    LoopbackEndpoint peer;
    sockaddr_in to{};
    // Starts the session over LAN towards the raw endpoint. The id 0xC0FFEE has to equal the one
    // in the encoders below, or the session would drop the test's messages.
    Scripted(uint8_t seats, uint8_t local, uint8_t delay) {
        VLoxSessionConfig c{seats, local, delay, 3, 0xC0FFEE, kVLoxMagic, 0};
        VLoxSessionCallbacks cb{Seat::sample, Seat::publish, FakeClock::read, nullptr, &seat};
        seat.index = local;
        seat.session = vlox_session_create(&c, &cb);
        vlox_session_start_lan(seat.session, "127.0.0.1:0", peer.hostport().c_str());
        // Port 0 let the system choose, so the real address is read back from the session's own
        // socket.
        to = socket_address(seat.session->transport.socket);
    }
    VLoxSession *s() { return seat.session; }
    // Moves the clock by 1 ms and pumps once, so a test can check the effect of the datagram as
    // soon as this returns.
    void send(const uint8_t *d, int n) {
        peer.send_to(to, d, n);
        FakeClock::now++;
        vlox_session_pump(s());
    }
    // Sender, seat count and delay are whatever the test claims, which lets it play a peer that
    // disagrees with the session.
    void hello(uint8_t from, uint8_t seats, uint8_t delay) {
        uint8_t d[64];
        send(d, vlox_proto_encode_hello(d, sizeof d, kVLoxMagic, 0xC0FFEE, from, seats, delay));
    }
    void start(uint32_t tick = 0) {
        uint8_t d[64];
        send(d, vlox_proto_encode_start(d, sizeof d, kVLoxMagic, 0xC0FFEE, tick));
    }
    void delay_sync(uint8_t delay, uint32_t effective) {
        uint8_t d[64];
        send(d, vlox_proto_encode_delay_sync(d, sizeof d, kVLoxMagic, 0xC0FFEE, delay, effective));
    }
    // Asks only whether an entry exists for the tick; the frame itself is not wanted.
    bool local_holds(uint32_t tick) { return vlox_ring_get(&s()->local_ring, tick, nullptr); }
};

TEST(SessionHandshake, CreationRefusals) {
    VLoxSessionCallbacks cb{Seat::sample, Seat::publish, nullptr, nullptr, nullptr};
    struct Case {
        // One seat is too few, nine are too many, and seat 2 does not exist in a match with seats
        // 0 and 1.
        uint8_t seats, local;
    } bad[] = {{1, 0}, {9, 0}, {2, 2}};
    for (const Case &c : bad) {
        VLoxSessionConfig cfg{c.seats, c.local, 2, 3, 1, kVLoxMagic, 0};
        EXPECT_EQ(nullptr, vlox_session_create(&cfg, &cb)) << int(c.seats) << " " << int(c.local);
    }
    // Valid by itself, so the refusal that follows is due to the missing publish callback.
    VLoxSessionConfig cfg{2, 0, 2, 3, 1, kVLoxMagic, 0};
    VLoxSessionCallbacks no_publish = cb;
    no_publish.publish = nullptr;
    EXPECT_EQ(nullptr, vlox_session_create(&cfg, &no_publish));
    EXPECT_EQ(nullptr, vlox_session_create(nullptr, &cb));
    EXPECT_EQ(-1, vlox_session_local_slot(nullptr));
    EXPECT_STREQ("0.1.0", vlox_version_string());
}

TEST(SessionHandshake, TwoSeatsStartAndAdmit) {
    Match m(2);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(30));
    for (uint32_t t = 0; t <= 30; t++) {
        // Each tick must be published exactly once, neither skipped nor repeated.
        ASSERT_EQ(1u, m.seats[0]->published.count(t)) << t;
        const auto &a = m.seats[0]->published[t], &b = m.seats[1]->published[t];
        ASSERT_EQ(2u, b.size());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(VLoxInputFrame) * 2)) << t;
    }
    // With a delay of 2, the first sampled input lands on tick 2, so ticks 0 and 1 carry no data.
    EXPECT_EQ(0, m.seats[0]->published[1][1].length) << "ticks below the delay are neutral";
    EXPECT_EQ(4, m.seats[0]->published[2][1].length);
    VLoxSessionStats st;
    vlox_session_get_stats(m[1], &st);
    EXPECT_EQ(1u, st.running);
    EXPECT_GE(st.admitted_ticks, 31u);
    EXPECT_STREQ("lan", st.path);
    EXPECT_GT(st.datagrams_received, 0u);
    EXPECT_GT(st.input_bundles_sent, 0u);
}

TEST(SessionHandshake, ASparseMaskStartsWithoutTheEmptySeats) {
    // The mask has bits 0 and 2 set, so only those seats take part in a match of four.
    Match m(4, 2, 0b0101);
    ASSERT_TRUE(m.run_until_running());
    EXPECT_FALSE(vlox_session_is_running(m[1])) << "seat 1 never started";
    ASSERT_TRUE(m.run_through(10));
    const auto &frames = m.seats[2]->published[5];
    // A tick still holds one frame for each of the four seats. Those of the empty seats are filled
    // in without data, so nobody waits for them.
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(0, frames[1].length);
    EXPECT_EQ(1, frames[3].valid);
    EXPECT_EQ(4, frames[2].length);
}

TEST(SessionHandshake, ANonHostAdoptsTheHostsDelay) {
    Scripted x(2, 1, 3);
    x.hello(0, 2, 6);
    EXPECT_EQ(6, vlox_session_committed_delay(x.s()));
    EXPECT_EQ(VLOX_HS_PEER_SEEN, vlox_session_handshake_state(x.s()));
    // Input sampled at tick 0 will land on tick 6, so nothing would ever fill ticks 0 to 5. They
    // are prefilled when the delay is adopted, and tick 6 is left for the real input.
    for (uint32_t t = 0; t < 6; t++) EXPECT_TRUE(x.local_holds(t)) << t;
    EXPECT_FALSE(x.local_holds(6));

    struct Case {
        const char *name;
        // A delay of 21 is one over the limit of 20, seat 1 is not the host, and a count of 3
        // contradicts this match of two. Only the wrong count is also checked to leave the
        // handshake where it was.
        uint8_t from, seats, delay;
    } ignored[] = {{"delay 21", 0, 2, 21}, {"from seat 1", 1, 2, 4}, {"naming 3 seats", 0, 3, 4}};
    for (const Case &c : ignored) {
        Scripted y(2, 1, 3);
        y.hello(c.from, c.seats, c.delay);
        EXPECT_EQ(3, vlox_session_committed_delay(y.s())) << c.name;
        if (c.seats != 2) {
            EXPECT_EQ(VLOX_HS_HELLO, vlox_session_handshake_state(y.s())) << c.name;
        }
    }

    // Running at tick 0 takes the delay without prefilling; later it is kept.
    Scripted z(2, 1, 3);
    z.start();
    ASSERT_TRUE(vlox_session_is_running(z.s()));
    z.hello(0, 2, 5);
    EXPECT_EQ(5, vlox_session_committed_delay(z.s()));
    // Past tick 0 a new delay from a HELLO would shift inputs already placed, so the 7 below is
    // ignored and 5 stays.
    vlox_session_set_sim_tick(z.s(), 9);
    testing::internal::CaptureStderr();
    z.hello(0, 2, 7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(5, vlox_session_committed_delay(z.s()));
    (void)err;  // logged once per process
}

TEST(SessionHandshake, DelayChanges) {
    Match m(2, 4);
    m.produce_tip = true;  // a raised delay leaves ticks only the tip production fills
    ASSERT_TRUE(m.run_until_running());
    EXPECT_EQ(0, vlox_session_request_delay_change(m[0], 4)) << "the committed delay, nothing pending";
    ASSERT_TRUE(m.run_through(99, 20000, true));
    // The effective tick is counted from the requesting session's current tick, so both must stand
    // at exactly 100 for the numbers below: 100 + 16 = 116.
    for (int k = 0; k < 2; k++) ASSERT_EQ(100u, vlox_session_sim_tick(m[k]));
    EXPECT_EQ(1, vlox_session_request_delay_change(m[0], 6));
    EXPECT_EQ(116u, m[0]->pending_effective_tick);
    // Leaves time for the message to arrive long before tick 116, as both seats must switch at the
    // same tick.
    for (int i = 0; i < 5; i++) m.step(false);
    EXPECT_EQ(1, m[1]->delay_pending) << "the peer took the DELAY_SYNC";
    EXPECT_EQ(116u, m[1]->pending_effective_tick);
    // Once tick 114 is done the sessions stand at 115 and still use 4. Finishing 115 brings them
    // to 116, where both change to 6.
    ASSERT_TRUE(m.run_through(114, 20000, true));
    EXPECT_EQ(4, vlox_session_committed_delay(m[0]));
    EXPECT_EQ(4, vlox_session_committed_delay(m[1]));
    ASSERT_TRUE(m.run_through(115, 20000, true));
    EXPECT_EQ(6, vlox_session_committed_delay(m[0]));
    EXPECT_EQ(6, vlox_session_committed_delay(m[1]));
    ASSERT_TRUE(m.run_through(160)) << "play goes on at the new delay";

    EXPECT_EQ(1, vlox_session_request_delay_change(m[0], 30));
    // A request above the limit is lowered to 20, not refused.
    EXPECT_EQ(20, m[0]->pending_delay);
    EXPECT_EQ(0, vlox_session_request_delay_change(nullptr, 5));
}

// A seat still sending READY has not seen START (it was lost): the host,
// which cannot pass tick 0 without it, sends START again.
TEST(SessionHandshake, ALostStartIsSentAgain) {
    Scripted host(2, 0, 2);
    // Reads all that the session has sent so far and counts only START, as other messages arrive
    // in between. Each call empties the socket, so the second count covers only the second READY.
    auto starts_heard = [&] {
        int n = 0, len;
        uint8_t buf[1500];
        static VLoxMessage m;
        while ((len = host.peer.receive(buf, sizeof buf, 5)) > 0)
            if (vlox_proto_decode(buf, len, kVLoxMagic, &m) == 0 && m.type == VLOX_MSG_START) n++;
        return n;
    };
    uint8_t d[64];
    const int n = vlox_proto_encode_ready(d, sizeof d, kVLoxMagic, 0xC0FFEE, 1);
    host.send(d, n);
    ASSERT_TRUE(vlox_session_is_running(host.s()));
    EXPECT_EQ(1, starts_heard());
    // The same READY again stands for a peer that missed START. The host is still at tick 0, which
    // is when it repeats the message.
    host.send(d, n);
    EXPECT_EQ(1, starts_heard());
    EXPECT_EQ(0u, vlox_session_sim_tick(host.s()));
}

// A START from which the first ticks (delay and redundancy ahead) would pass
// 2^32-1 is refused, with one line for any number of them; up to that it
// starts the session at once.
TEST(SessionHandshake, AStartPastTheTickRangeIsRefused) {
    struct Case {
        uint32_t tick;
        // Delay 2 and redundancy 3 need 5 more ticks. 0xFFFFFFFB + 5 is 2^32 and wraps, while
        // 0xFFFFFFFA + 5 is 0xFFFFFFFF and just fits.
        bool runs;
    } cases[] = {{0xFFFFFFFFu, false}, {0xFFFFFFFBu, false}, {0xFFFFFFFAu, true}, {1000, true}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        Scripted x(2, 1, 2);  // delay 2, redundancy 3
        // Sent twice, so that a refused START can be shown to log one line and not two.
        x.start(c.tick);
        x.start(c.tick);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.runs, vlox_session_is_running(x.s()) == 1) << c.tick;
        const size_t line = err.find("vlox: peer START tick=" + std::to_string(c.tick) + " refused");
        EXPECT_EQ(!c.runs, line != std::string::npos) << err;
        if (line != std::string::npos) {
            EXPECT_EQ(std::string::npos, err.find("refused", err.find("refused") + 1)) << "one line: " << err;
        }
        if (c.runs) {
            EXPECT_EQ(c.tick, vlox_session_sim_tick(x.s()));
        }
    }
}

// Before the session runs, an entry past every plausible start is dropped.
TEST(SessionHandshake, AnEntryBeforeTheStartPastTheWindowIsDropped) {
    Scripted x(2, 1, 2);
    VLoxInputFrame f{};
    f.valid = 1;
    testing::internal::CaptureStderr();
    // The first tick is 4294967280, the number expected in the log line; 77 is near enough to the
    // start to be stored for later.
    for (uint32_t tick : {0xFFFFFFF0u, 77u}) {
        f.tick = tick;
        uint8_t d[128];
        x.send(d, vlox_proto_encode_input(d, sizeof d, kVLoxMagic, 0xC0FFEE, 0, 0, 0, &f, 1));
        VLoxInputFrame out{};
        EXPECT_EQ(tick == 77, vlox_session_peek_input(x.s(), 0, tick, &out) == 1) << tick;
    }
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("INPUT entry tick=4294967280 refused"));
}

TEST(SessionHandshake, ALateDelaySyncAppliesAtOnce) {
    Scripted x(2, 1, 2);
    x.start();
    vlox_session_set_sim_tick(x.s(), 50);
    // The session is at tick 50 and the change was due at 40, so waiting for that tick would never
    // end. The next one, due at 60, stays pending until the tick is reached.
    x.delay_sync(7, 40);
    EXPECT_EQ(7, vlox_session_committed_delay(x.s()));
    EXPECT_EQ(0, x.s()->delay_pending);
    x.delay_sync(9, 60);
    EXPECT_EQ(1, x.s()->delay_pending);
    vlox_session_set_sim_tick(x.s(), 60);
    EXPECT_EQ(9, vlox_session_committed_delay(x.s()));
}

TEST(SessionHandshake, Liveness) {
    struct Case {
        uint32_t timeout;
        // Until a peer has been heard, it gets far longer than the caller's timeout: 180000 ms for
        // 3000 and 90000 ms for 1000. At exactly that time it still counts as present, and 1 ms
        // later it does not.
        uint64_t floor;
    } cases[] = {{3000, 180000}, {1000, 90000}};
    for (const Case &c : cases) {
        Scripted x(2, 1, 2);
        ASSERT_EQ(VLOX_HS_HELLO, vlox_session_handshake_state(x.s()));
        FakeClock::now += c.floor;
        EXPECT_EQ(0, vlox_session_peer_disconnected(x.s(), c.timeout)) << c.timeout;
        FakeClock::now += 1;
        EXPECT_EQ(1, vlox_session_peer_disconnected(x.s(), c.timeout)) << c.timeout;
        // A timeout of 0 turns the time check off, even past the limit.
        EXPECT_EQ(0, vlox_session_peer_disconnected(x.s(), 0));
    }
    Scripted x(2, 1, 2);
    // Set by hand to avoid a real ICE start. No amount of silence counts as a disconnect in this
    // state.
    x.s()->state = VLOX_HS_WAIT_ICE;  // an ICE session not yet completed
    FakeClock::now += 10000000;
    EXPECT_EQ(0, vlox_session_peer_disconnected(x.s(), 1000));

    Scripted y(2, 1, 2);
    y.hello(0, 2, 2);
    EXPECT_EQ(0, vlox_session_peer_disconnected(y.s(), 500));
    // Once the peer has been heard, the caller's timeout applies as given, and reaching exactly
    // 500 ms is already enough.
    FakeClock::now += 500;
    EXPECT_EQ(1, vlox_session_peer_disconnected(y.s(), 500));
    vlox_session_touch_peer_liveness(y.s());
    EXPECT_EQ(0, vlox_session_peer_disconnected(y.s(), 500));
    uint8_t d[64];
    y.send(d, vlox_proto_encode_bye(d, sizeof d, kVLoxMagic, 0xC0FFEE, 0));
    // A BYE counts as a disconnect even with the time check turned off.
    EXPECT_EQ(1, vlox_session_peer_disconnected(y.s(), 0));
}

TEST(SessionHandshake, ForeignDatagramsAreDropped) {
    Scripted x(2, 1, 3);
    uint8_t d[64];
    // The wrong session id fails in decoding and is not counted. The next HELLO has the right id
    // but names seat 5 of two, so it is counted and then dropped.
    int n = vlox_proto_encode_hello(d, sizeof d, kVLoxMagic, 0xBAD, 0, 2, 6);
    x.send(d, n);
    n = vlox_proto_encode_hello(d, sizeof d, kVLoxMagic, 0xC0FFEE, 5, 2, 6);
    x.send(d, n);
    EXPECT_EQ(VLOX_HS_HELLO, vlox_session_handshake_state(x.s()));
    EXPECT_EQ(1u, x.s()->datagrams_received) << "the seat-5 one decoded but was dropped";
}

TEST(SessionHandshake, RelayFallbackThresholds) {
    struct Case {
        const char *fallback, *priv, *dead;
        // A value out of range or not a number gives the default, not the nearest limit: 60001
        // becomes 5000. The second row lies just below the lowest accepted private and dead times,
        // 1000 and 2000.
        uint64_t want_fallback, want_private, want_dead;
    } cases[] = {
        {nullptr, nullptr, nullptr, 5000, 2500, 6000}, {"1000", "999", "1999", 5000, 2500, 6000},
        {"2000", "1000", "2000", 2000, 1000, 2000},    {"60000", "30000", "30000", 60000, 30000, 30000},
        {"60001", "x", "", 5000, 2500, 6000},
    };
    for (const Case &c : cases) {
        // A null entry unsets the variable, so that no value from the row before remains.
        auto set = [](const char *name, const char *v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set("VLOX_ICE_RELAY_FALLBACK_MS", c.fallback);
        set("VLOX_ICE_RELAY_PRIVATE_MS", c.priv);
        set("VLOX_ICE_RELAY_DEAD_MS", c.dead);
        const VLoxRelayFallbackTimes t = vlox_session_relay_fallback_times();
        EXPECT_EQ(c.want_fallback, t.fallback_ms);
        EXPECT_EQ(c.want_private, t.private_ms);
        EXPECT_EQ(c.want_dead, t.dead_ms);
    }
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // last row's values.
    for (const char *v : {"VLOX_ICE_RELAY_FALLBACK_MS", "VLOX_ICE_RELAY_PRIVATE_MS", "VLOX_ICE_RELAY_DEAD_MS"})
        unsetenv(v);
}

TEST(SessionHandshake, AnIceStartWaitsForThePeersDescription) {
    FakeClock clock;
    Seat seat;
    VLoxSessionConfig c{2, 1, 2, 3, 1, kVLoxMagic, 0};
    VLoxSessionCallbacks cb{Seat::sample, Seat::publish, FakeClock::read, nullptr, &seat};
    seat.session = vlox_session_create(&c, &cb);
    VLoxIceConfig ice{};
    ice.bind_addr = "127.0.0.1";
    // Succeeds although nothing is gathered yet: seat 1 is not controlling, and it stays in
    // WAIT_ICE because this test never pushes a description.
    EXPECT_EQ(0, vlox_session_start_ice(seat.session, &ice));
    EXPECT_EQ(VLOX_HS_WAIT_ICE, vlox_session_handshake_state(seat.session));
    EXPECT_EQ(0u, vlox_session_ice_state(seat.session)) << "not controlling: no gathering yet";
}

}  // namespace
