// Input rings and the link simulator on an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "netplay/transport/vlox_netsim.h"
#include "netplay/transport/vlox_rings.h"
#include "netplay/transport/vlox_transport.h"
#include "tests/netplay/loopback.h"

namespace {

// Checks that a ring returns a frame only for the tick it was stored under, and that the link
// simulator delays, orders, drops and counts datagrams as configured. The simulator tests share
// the Sim fixture, which clears the settings and makes the monotonic clock read its now member.
// They set the environment first, because creation reads it, then advance now by hand to bring
// datagrams due. Standard error is captured where the simulator's messages are expected or would
// clutter the output.
VLoxInputFrame frame(uint32_t tick) {
    VLoxInputFrame f{};
    f.tick = tick;
    f.length = 1;
    f.data[0] = uint8_t(tick);
    f.valid = 1;
    return f;
}

TEST(Rings, SlotsAnswerOnlyForTheirTick) {
    static VLoxRing r;
    vlox_ring_clear(&r);
    EXPECT_EQ(0u, vlox_ring_highest_valid(&r));
    VLoxInputFrame f = frame(5), out{};
    vlox_ring_store(&r, &f);
    EXPECT_EQ(1, vlox_ring_get(&r, 5, &out));
    // 133 is 5 + 128 and lands in the same slot. The stored tick has to be compared, or this
    // lookup would return the frame of tick 5.
    EXPECT_EQ(0, vlox_ring_get(&r, 133, &out));
    f = frame(133);
    vlox_ring_store(&r, &f);
    // Storing 133 has replaced the older frame, so tick 5 is gone.
    EXPECT_EQ(0, vlox_ring_get(&r, 5, &out));
    EXPECT_EQ(1, vlox_ring_get(&r, 133, &out));
    EXPECT_EQ(133, out.data[0]);
    f = frame(7);
    f.valid = 0;
    vlox_ring_store(&r, &f);
    EXPECT_EQ(0, vlox_ring_get(&r, 7, &out));
    // A tick near the top of the range must count as the highest, which it would not if ticks were
    // compared as signed numbers.
    f = frame(0xFFFFFFF0u);
    vlox_ring_store(&r, &f);
    EXPECT_EQ(0xFFFFFFF0u, vlox_ring_highest_valid(&r));
}

// The simulator's environment for one test, and the injected clock.
struct Sim : ::testing::Test {
    uint64_t now = 1000;
    static uint64_t clock(void *user) { return *static_cast<uint64_t *>(user); }
    void SetUp() override {
        // Settings from the caller's shell or an earlier test would otherwise reach the simulator.
        for (const char *v : {"VLOX_SIM_LATENCY_MS", "VLOX_SIM_LOSS_PCT", "VLOX_SIM_JITTER_MS", "VLOX_SIM_SEED"})
            unsetenv(v);
        // The clock keeps a pointer to now, so a plain assignment in a test moves the time.
        vlox_os_set_monotonic_source(clock, &now);
    }
    void TearDown() override {
        // SetUp clears the variables but also installs the test clock again, so the real source
        // must be restored after it, before the fixture and its now go away.
        SetUp();
        vlox_os_set_monotonic_source(nullptr, nullptr);
    }
};

TEST_F(Sim, EnvironmentRules) {
    struct Case {
        const char *latency, *loss, *jitter;
        bool engaged;
        uint32_t want_latency, want_loss, want_jitter;
        const char *line;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, 0, 0, 0, nullptr},
        {"0", "0", nullptr, false, 0, 0, 0, nullptr},
        {"", "x5", nullptr, false, 0, 0, 0, nullptr},
        {nullptr, "100", nullptr, true, 0, 90, 0, "VLOX_SIM_LOSS_PCT=100 clamped to 90"},
        {"2001", nullptr, nullptr, false, 0, 0, 0, "VLOX_SIM_LATENCY_MS=2001 exceeds the 2000 ms ceiling"},
        {"100", nullptr, "250", true, 100, 0, 100, "VLOX_SIM_JITTER_MS=250 clamped to the 100 ms latency"},
        {"2000", "5", "7", true, 2000, 5, 7, "+2000ms recv delay, +/-7ms jitter, 5% loss"},
    };
    for (const Case &c : cases) {
        // Each row starts from cleared variables, since the null entries below leave theirs unset.
        SetUp();
        if (c.latency) setenv("VLOX_SIM_LATENCY_MS", c.latency, 1);
        if (c.loss) setenv("VLOX_SIM_LOSS_PCT", c.loss, 1);
        if (c.jitter) setenv("VLOX_SIM_JITTER_MS", c.jitter, 1);
        testing::internal::CaptureStderr();
        VLoxNetSim *sim = vlox_netsim_create();
        const std::string err = testing::internal::GetCapturedStderr();
        // Without latency or loss in force there is no simulator at all. Limits differ by setting:
        // a loss of 100 is lowered to 90, while a latency of 2001 is refused and leaves the link
        // undelayed.
        EXPECT_EQ(c.engaged, sim != nullptr) << err;
        if (c.line) {
            EXPECT_NE(std::string::npos, err.find(c.line)) << err;
        }
        if (sim) {
            EXPECT_EQ(c.want_latency, sim->latency_ms);
            EXPECT_EQ(c.want_loss, sim->loss_pct);
            EXPECT_EQ(c.want_jitter, sim->jitter_ms);
            // The seed used when VLOX_SIM_SEED is not set.
            EXPECT_EQ(0x5EED1234u, sim->rng);
            testing::internal::CaptureStderr();
            vlox_netsim_destroy(sim);
            EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("link simulator released"));
        }
    }
}

TEST_F(Sim, LatencyOverLoopbackKeepsOrder) {
    setenv("VLOX_SIM_LATENCY_MS", "50", 1);
    VLoxTransport t;
    vlox_transport_init(&t);
    LoopbackEndpoint peer;
    ASSERT_EQ(0, vlox_transport_start_lan(&t, "127.0.0.1:0", peer.hostport().c_str()));
    // Port 0 let the system choose, so the real address is read back from the socket.
    const sockaddr_in me = socket_address(t.socket);
    const uint8_t a[] = {1}, b[] = {2, 2};
    peer.send_to(me, a, 1);
    peer.send_to(me, b, 2);
    // Waits in real time for the arrival; the injected clock stays at 1000 throughout.
    vlox_os_poll_recv(t.socket, 200);
    vlox_os_sleep_micros(20000);  // both are in the socket
    uint8_t buf[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, vlox_transport_recv(&t, buf, sizeof buf)) << "held at t";
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, t.sim);
    // One receive call took both datagrams out of the socket, though it returned neither.
    EXPECT_EQ(2u, t.sim->held);
    // Both are due at 1000 + 50, so at 1049 nothing may come out and at 1050 both do.
    now += 49;
    EXPECT_EQ(0, vlox_transport_recv(&t, buf, sizeof buf));
    now += 1;
    // The sizes 1 and 2 tell the datagrams apart and show that the first sent comes out first.
    EXPECT_EQ(1, vlox_transport_recv(&t, buf, sizeof buf));
    EXPECT_EQ(2, vlox_transport_recv(&t, buf, sizeof buf));
    EXPECT_EQ(0, vlox_transport_recv(&t, buf, sizeof buf));
    testing::internal::CaptureStderr();
    vlox_transport_shutdown(&t);
    testing::internal::GetCapturedStderr();
}

TEST_F(Sim, HoldQueueOverflowAndSmallBuffers) {
    setenv("VLOX_SIM_LATENCY_MS", "10", 1);
    testing::internal::CaptureStderr();
    VLoxNetSim *sim = vlox_netsim_create();
    ASSERT_NE(nullptr, sim);
    const uint8_t d[4] = {4, 3, 2, 1};
    // A result of 1 means the simulator has taken charge of the datagram; 0 leaves its delivery to
    // the caller.
    for (int i = 0; i < kVLoxSimSlots; i++) ASSERT_EQ(1, vlox_netsim_hold(sim, d, 4, nullptr));
    EXPECT_EQ(0, vlox_netsim_hold(sim, d, 4, nullptr)) << "one more than the queue holds goes undelayed";
    EXPECT_EQ(0, vlox_netsim_hold(sim, d, 0, nullptr));
    // d has only four bytes, so an excessive length must be turned away before anything is copied.
    EXPECT_EQ(0, vlox_netsim_hold(sim, d, 1201, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("LINK SIMULATOR OVERFLOW — hold queue full at 4096, delivering undelayed (total 1)"))
        << err;
    // The queue was full for the calls with lengths 0 and 1201 too, yet they are not counted, so
    // the length is checked before the room.
    EXPECT_EQ(1u, sim->overflow);
    EXPECT_EQ(uint32_t(kVLoxSimSlots), sim->peak);
    uint8_t buf[4];
    EXPECT_EQ(0, vlox_netsim_due(sim, buf, 4, nullptr)) << "not yet due";
    now += 10;
    EXPECT_EQ(4, vlox_netsim_due(sim, buf, 4, nullptr));
    testing::internal::CaptureStderr();
    // The datagram is used up and not kept for a larger buffer. With the one delivered before,
    // that leaves 4096 - 2 = 4094 in the queue.
    EXPECT_EQ(0, vlox_netsim_due(sim, buf, 3, nullptr));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("dropping a 4-byte datagram into a 3-byte buffer")) << err;
    EXPECT_EQ(uint32_t(kVLoxSimSlots - 2), sim->queue);
    testing::internal::CaptureStderr();
    vlox_netsim_heartbeat(sim);
    // Only 10 ms have passed since creation, too soon for a status line; after 10000 more it must
    // appear.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    now += 10000;
    testing::internal::CaptureStderr();
    vlox_netsim_heartbeat(sim);
    // dropped stays 0: it counts simulated loss, not the datagram that did not fit its buffer.
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("held=4096 dropped=0 overflow=1 queue=4094/4096"));
    testing::internal::CaptureStderr();
    vlox_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}

// Held datagrams come out by their due time, and those due at once in the
// order they came; a thousand in flight fit (a card transfer's burst).
TEST_F(Sim, DatagramsComeOutByDueTimeThenArrival) {
    setenv("VLOX_SIM_LATENCY_MS", "100", 1);
    setenv("VLOX_SIM_JITTER_MS", "20", 1);
    testing::internal::CaptureStderr();
    VLoxNetSim *sim = vlox_netsim_create();
    ASSERT_NE(nullptr, sim);
    constexpr int kHeld = 1000;
    for (int i = 0; i < kHeld; i++) {
        // The index is the payload, so each datagram can be recognised when it comes out.
        const uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
        ASSERT_EQ(1, vlox_netsim_hold(sim, d, 2, nullptr));
    }
    EXPECT_EQ(0u, sim->overflow);
    uint64_t last_due = 0;
    int last_index = -1, out = 0;
    // The clock stood still during the holds, so due times lie between 1080 and 1120. A thousand
    // datagrams over 41 values guarantee ties, and 1200 is past them all.
    now += 200;
    uint8_t buf[2];
    while (vlox_netsim_due(sim, buf, 2, nullptr) > 0) {
        out++;
        const int index = buf[0] | buf[1] << 8;
        uint64_t due = 0;
        // The slot of a datagram just delivered is searched for by its content, without asking
        // in_use. This relies on a released slot keeping its data and due time.
        for (const VLoxNetSimSlot &sl : sim->slots)
            if (sl.length == 2 && (sl.data[0] | sl.data[1] << 8) == index) due = sl.due_ms;
        ASSERT_GE(due, last_due) << index;
        if (due == last_due) {
            EXPECT_GT(index, last_index);
        }
        last_due = due;
        last_index = index;
    }
    EXPECT_EQ(kHeld, out);
    vlox_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}

TEST_F(Sim, LossAndJitterFollowTheSeed) {
    setenv("VLOX_SIM_LATENCY_MS", "100", 1);
    setenv("VLOX_SIM_JITTER_MS", "20", 1);
    setenv("VLOX_SIM_LOSS_PCT", "50", 1);
    setenv("VLOX_SIM_SEED", "7", 1);
    testing::internal::CaptureStderr();
    VLoxNetSim *sim = vlox_netsim_create();
    ASSERT_NE(nullptr, sim);
    // The first draws of xorshift-32 from 7, as the hold makes them.
    uint32_t x = 7;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const uint8_t d[1] = {1};
    for (int i = 0; i < 40; i++) {
        const bool drop = next() % 100 < 50;
        // A dropped datagram uses one draw and a kept one two, the second for jitter. From 7 the
        // first draw is 1892583, whose remainder 83 keeps the datagram; the second, 470389255,
        // leaves 27 modulo 41, so it is due at 1000 + 80 + 27 = 1107.
        const uint32_t slot_due = drop ? 0 : uint32_t(now + 80 + next() % 41);
        // Even a dropped datagram returns 1, or the caller would deliver it after all.
        ASSERT_EQ(1, vlox_netsim_hold(sim, d, 1, nullptr));
        if (!drop) {
            EXPECT_EQ(i + 1u - sim->dropped, sim->held);
            bool found = false;
            // Any slot in use with this due time will do, since several datagrams may share one.
            for (const VLoxNetSimSlot &s : sim->slots) found |= s.in_use && s.due_ms == slot_due;
            EXPECT_TRUE(found) << i;
        }
    }
    // The seed fixes the sequence, so these bounds cannot fail by chance; they show that both
    // outcomes really occurred.
    EXPECT_GT(sim->dropped, 5u);
    EXPECT_GT(sim->held, 5u);
    vlox_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}

}  // namespace
