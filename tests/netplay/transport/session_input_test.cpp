// Input exchange and admission: bundles, the acceptance window, confirms,
// desync and hard resynchronisation, and every seat publishing the same
// inputs over a lossy, jittery link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/netplay/loopback.h"
#include "tests/netplay/session_match.h"

namespace {

// Every seat published the same frames for every tick 0..last.
void expect_same_inputs(Match &m, uint32_t last) {
    for (uint32_t t = 0; t <= last; t++) {
        const auto &want = m.seats[0]->published[t];
        ASSERT_EQ(m.seats.size(), want.size()) << "tick " << t;
        for (size_t k = 1; k < m.seats.size(); k++) {
            if (!m.occupied(int(k))) continue;
            const auto &got = m.seats[k]->published[t];
            ASSERT_EQ(want.size(), got.size()) << "seat " << k << " tick " << t;
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof(VLoxInputFrame) * want.size()))
                << "seat " << k << " tick " << t;
        }
    }
}

struct SimEnv {
    SimEnv(int latency, int jitter, int loss, int seed) {
        setenv("VLOX_SIM_LATENCY_MS", std::to_string(latency).c_str(), 1);
        setenv("VLOX_SIM_JITTER_MS", std::to_string(jitter).c_str(), 1);
        setenv("VLOX_SIM_LOSS_PCT", std::to_string(loss).c_str(), 1);
        setenv("VLOX_SIM_SEED", std::to_string(seed).c_str(), 1);
    }
    ~SimEnv() {
        for (const char *v : {"VLOX_SIM_LATENCY_MS", "VLOX_SIM_JITTER_MS", "VLOX_SIM_LOSS_PCT", "VLOX_SIM_SEED"})
            unsetenv(v);
    }
};

TEST(SessionInput, EverySeatPublishesTheSameInputsOverALossyLink) {
    testing::internal::CaptureStderr();  // the simulator's lines
    for (int seed = 1; seed <= 6; seed++) {
        const int seats = 2 + seed % 3;
        const int loss = (seed * 7) % 31;
        SimEnv env(5 + seed * 2, seed * 2, loss, seed);
        Match m(seats, uint8_t(2 + seed % 3));
        ASSERT_TRUE(m.run_until_running(20000)) << "seed " << seed;
        ASSERT_TRUE(m.run_through(40, 60000)) << "seed " << seed << " seats " << seats << " loss " << loss;
        expect_same_inputs(m, 40);
    }
    testing::internal::GetCapturedStderr();
}

TEST(SessionInput, AnUnoccupiedSeatIsAdmittedAsNeutral) {
    Match m(4, 2, 0b0111);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(12));
    expect_same_inputs(m, 12);
    const VLoxInputFrame &f = m.seats[1]->published[9][3];
    EXPECT_EQ(0, f.length);
    EXPECT_EQ(9u, f.tick);
    VLoxInputFrame out{};
    EXPECT_EQ(1, vlox_session_peek_remote_input(m[0], 3, 400, &out));
    EXPECT_EQ(400u, out.tick);
    EXPECT_EQ(0, vlox_session_peek_remote_input(m[0], 0, 5, &out)) << "the local seat";
}

TEST(SessionInput, DelayZeroSamplesTheTickItself) {
    Match m(2, 0);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(5));
    EXPECT_EQ(4, m.seats[0]->published[0][1].length) << "tick 0 carries a sampled input";
    expect_same_inputs(m, 5);
}

TEST(SessionInput, DifferingInputsOfOneTickAreADesync) {
    Match m(2);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(4));
    // Seat 1's ring for seat 0 gets a forged frame of tick 15 before the real one arrives.
    VLoxInputFrame forged{};
    forged.tick = 15;
    forged.length = 1;
    forged.data[0] = 0xEE;
    forged.valid = 1;
    vlox_ring_store(&m[1]->seat_rings[0], &forged);
    m.run_through(20, 300);
    // The first end to hear the other's differing confirm holds the desync;
    // it may be either.
    const int k = vlox_session_input_desync(m[0], nullptr, nullptr, nullptr) ? 0 : 1;
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(1, vlox_session_input_desync(m[k], &tick, &local, &peer));
    EXPECT_EQ(15u, tick);
    EXPECT_NE(local, peer);
    EXPECT_EQ(0, vlox_session_try_admit(m[k], vlox_session_sim_tick(m[k])));
    VLoxSessionStats st;
    vlox_session_get_stats(m[k], &st);
    EXPECT_EQ(uint32_t(VLOX_ADMIT_DESYNC), st.stall_code);
    EXPECT_STREQ("desync", vlox_admit_stall_name(st.stall_code));
    for (int j = 0; j < 2; j++) EXPECT_LE(vlox_session_sim_tick(m[j]), 15u) << "no end passes the tick";
}

TEST(SessionInput, AOneSidedHardResyncStallsBoth) {
    Match m(2);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(6));
    vlox_session_hard_resync(m[0]);
    EXPECT_EQ(0u, vlox_session_sim_tick(m[0]));
    vlox_session_set_input_send_suppress(m[0], 0);
    const uint8_t neutral[1] = {0};
    vlox_session_prime_delay_inputs(m[0], neutral, 1);
    const uint32_t before = vlox_session_sim_tick(m[1]);
    m.run_through(40, 300);
    EXPECT_LE(vlox_session_sim_tick(m[0]), 0u) << "the other end's epoch is ignored";
    EXPECT_LE(vlox_session_sim_tick(m[1]), before + 3);
    // The other end resynchronises too: play resumes from tick 0.
    vlox_session_hard_resync(m[1]);
    vlox_session_prime_delay_inputs(m[1], neutral, 1);
    m.seats[0]->published.clear();
    m.seats[1]->published.clear();
    ASSERT_TRUE(m.run_through(20));
    expect_same_inputs(m, 20);
}

TEST(SessionInput, StallNames) {
    const char *want[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                          "desync", "wait_local_input", "wait_remote_input", "wait_confirm",
                          "unknown"};
    for (uint32_t c = 0; c <= 8; c++) EXPECT_STREQ(want[c], vlox_admit_stall_name(c));
    EXPECT_STREQ("unknown", vlox_admit_stall_name(9));
}

// A running host whose other seats all speak through one endpoint the test reads.
struct Probe {
    FakeClock clock;
    Seat seat;
    LoopbackEndpoint peer;
    explicit Probe(uint8_t delay, uint8_t redundancy, uint8_t seats = 2) {
        VLoxSessionConfig c{seats, 0, delay, redundancy, 5, kVLoxMagic, 0};
        VLoxSessionCallbacks cb{Seat::sample, Seat::publish, FakeClock::read, nullptr, &seat};
        seat.session = vlox_session_create(&c, &cb);
        vlox_session_start_lan(seat.session, "127.0.0.1:0", peer.hostport().c_str());
        uint8_t d[64];
        const sockaddr_in to = socket_address(seat.session->transport.socket);
        for (uint8_t k = 1; k < seats; k++) peer.send_to(to, d, vlox_proto_encode_ready(d, sizeof d, kVLoxMagic, 5, k));
        vlox_session_pump(seat.session);
        drain();
    }
    VLoxSession *s() { return seat.session; }
    void drain() {
        uint8_t buf[1500];
        while (peer.receive(buf, sizeof buf, 5) > 0) {}
    }
    // The tick spans of the INPUT datagrams the next bundle sends.
    std::vector<std::vector<uint32_t>> bundle() {
        drain();
        FakeClock::now += 100;
        vlox_session_send_bundle(s(), false);
        std::vector<std::vector<uint32_t>> out;
        uint8_t buf[1500];
        static VLoxMessage m;
        int n;
        while ((n = peer.receive(buf, sizeof buf, 5)) > 0) {
            if (vlox_proto_decode(buf, n, kVLoxMagic, &m) != 0 || m.type != VLOX_MSG_INPUT) continue;
            std::vector<uint32_t> ticks;
            for (uint32_t i = 0; i < m.entry_count; i++) ticks.push_back(m.frames[i].tick);
            out.push_back(ticks);
        }
        return out;
    }
    void fill_local(uint32_t last) {
        VLoxInputFrame f{};
        f.valid = 1;
        for (uint32_t t = 0; t <= last; t++) f.tick = t, vlox_ring_store(&s()->local_ring, &f);
    }
};

TEST(SessionInput, BundleSpans) {
    struct Case {
        uint32_t sim, ack;
        std::vector<size_t> sizes;
        uint32_t first, last;
    } cases[] = {
        {10, 11, {3}, 10, 12},
        {10, 5, {7}, 6, 12},
        {98, 0, {21, 21, 21, 1}, 37, 100},
    };
    for (const Case &c : cases) {
        Probe p(2, 3);
        ASSERT_TRUE(vlox_session_is_running(p.s()));
        p.fill_local(c.sim + 2);
        vlox_session_set_sim_tick(p.s(), c.sim);
        p.s()->peer_ack_tick = c.ack;
        const auto spans = p.bundle();
        ASSERT_EQ(c.sizes.size(), spans.size()) << c.sim << " ack " << c.ack;
        for (size_t i = 0; i < spans.size(); i++) EXPECT_EQ(c.sizes[i], spans[i].size());
        EXPECT_EQ(c.first, spans.front().front());
        EXPECT_EQ(c.last, spans.back().back());
    }
}

// A bundle sent before the newest tick's local frame was sampled left it
// out: once sampled, the frame goes out at once, not only when the resend
// interval has passed (the side that stops last left with it unsent). A
// bundle that has nothing new still waits for the interval.
TEST(SessionInput, ANewlySampledFrameGoesOutWithinTheResendInterval) {
    Probe p(2, 3);
    p.fill_local(11);
    vlox_session_set_sim_tick(p.s(), 10);  // the newest tick 12 is not sampled yet
    auto sent_now = [&] {
        p.drain();
        FakeClock::now += 1;
        vlox_session_send_bundle(p.s(), false);
        std::vector<uint32_t> ticks;
        uint8_t buf[1500];
        static VLoxMessage m;
        int n;
        while ((n = p.peer.receive(buf, sizeof buf, 5)) > 0)
            if (vlox_proto_decode(buf, n, kVLoxMagic, &m) == 0 && m.type == VLOX_MSG_INPUT)
                for (uint32_t i = 0; i < m.entry_count; i++) ticks.push_back(m.frames[i].tick);
        return ticks;
    };
    FakeClock::now += 100;
    ASSERT_FALSE(sent_now().empty());
    EXPECT_TRUE(sent_now().empty()) << "nothing new";
    p.fill_local(12);
    const std::vector<uint32_t> ticks = sent_now();
    ASSERT_FALSE(ticks.empty()) << "the frame of tick 12 waited for the interval";
    EXPECT_EQ(12u, ticks.back());
    EXPECT_TRUE(sent_now().empty()) << "nothing new";
}

// With three seats each seat's acknowledgement counts on its own: a seat
// that lags gets the ticks it lacks resent, however far the other is.
TEST(SessionInput, ALaggingSeatsAcknowledgementHoldsTheBundleBack) {
    Probe p(2, 3, 3);
    ASSERT_TRUE(vlox_session_is_running(p.s()));
    p.fill_local(52);
    vlox_session_set_sim_tick(p.s(), 50);
    const sockaddr_in to = socket_address(p.s()->transport.socket);
    auto ack_from = [&](uint8_t seat, uint32_t tick, uint32_t ack) {
        VLoxInputFrame f{};
        f.tick = tick;
        f.valid = 1;
        uint8_t d[128];
        p.peer.send_to(to, d, vlox_proto_encode_input(d, sizeof d, kVLoxMagic, 5, seat, 0, ack, &f, 1));
        vlox_session_pump(p.s());
    };
    struct Case {
        uint8_t seat;
        uint32_t ack, first;
    } cases[] = {
        {1, 52, 0},                // seat 2 acknowledged nothing yet: everything from tick 0 goes again
        {2, 30, 31},               // the lagging seat decides
        {1, 20, 31},               // an older acknowledgement lowers nothing
        {2, 45, 46}, {2, 60, 50},  // both past the newest tick: the plain window of max(R, D + 1)
    };
    for (const Case &c : cases) {
        ack_from(c.seat, 40 + c.seat, c.ack);
        const auto spans = p.bundle();
        ASSERT_FALSE(spans.empty());
        EXPECT_EQ(c.first, spans.front().front()) << "seat " << int(c.seat) << " ack " << c.ack;
        EXPECT_EQ(52u, spans.back().back());
    }
}

// The acknowledgement a bundle carries is the lowest of what this side holds
// of the other seats without a gap, from the oldest tick it still takes (the
// acceptance window's low end, sim - 11 here): a tick missing below a newer
// one is not acknowledged, so its sender resends it (a tick lost in every copy
// was claimed by the newer one and never came again).
TEST(SessionInput, TheSentAcknowledgementCoversEverySeat) {
    constexpr uint32_t kNone = 0xFFFFFFFF;
    struct Case {
        uint8_t seats;
        uint32_t sim, newest1, newest2, missing1, ack;
    } cases[] = {
        {2, 10, 90, 0, kNone, 90},   // every tick held: the newest
        {3, 10, 90, 50, kNone, 50},  // the seat further behind decides
        {3, 10, 40, 70, kNone, 40},  // whichever it is
        {2, 10, 90, 0, 7, 6},        // a hole below the newest tick
        {3, 10, 90, 50, 0, 0},       // the first tick lost: nothing is acknowledged
        {2, 1, 6, 0, 0, 0},          // (a lost first input held four players at tick 0)
        {2, 30, 90, 0, 12, 90},      // a hole older than the window counts no more
        {2, 30, 90, 0, 19, 18},      // the window's oldest tick missing
    };
    for (const Case &c : cases) {
        Probe p(2, 3, c.seats);
        p.fill_local(c.sim + 2);
        vlox_session_set_sim_tick(p.s(), c.sim);
        VLoxInputFrame f{};
        f.valid = 1;
        for (uint32_t t = 0; t <= c.newest1; t++)
            if (t != c.missing1) f.tick = t, vlox_ring_store(&p.s()->seat_rings[1], &f);
        if (c.seats > 2)
            for (uint32_t t = 0; t <= c.newest2; t++) f.tick = t, vlox_ring_store(&p.s()->seat_rings[2], &f);
        p.drain();
        FakeClock::now += 100;
        vlox_session_send_bundle(p.s(), false);
        uint8_t buf[1500];
        static VLoxMessage m;
        int n = 0;
        bool seen = false;
        while ((n = p.peer.receive(buf, sizeof buf, 5)) > 0)
            if (vlox_proto_decode(buf, n, kVLoxMagic, &m) == 0 && m.type == VLOX_MSG_INPUT) {
                EXPECT_EQ(c.ack, m.ack_tick) << int(c.seats) << " seats, sim " << c.sim << ", missing " << c.missing1;
                seen = true;
            }
        EXPECT_TRUE(seen);
    }
}

// The remote tip of the statistics (and the lead after it) is the seat
// furthest behind: a machine predicts no seat further than that one allows.
// With the fastest seat's tip, a seat that lagged by seconds went unseen.
TEST(SessionInput, TheRemoteTipIsTheSeatFurthestBehind) {
    struct Case {
        uint8_t seats;
        uint32_t newest1, newest2, tip;
    } cases[] = {{2, 90, 0, 90}, {3, 90, 50, 50}, {3, 40, 70, 40}};
    for (const Case &c : cases) {
        Probe p(2, 3, c.seats);
        vlox_session_set_sim_tick(p.s(), 10);
        VLoxInputFrame f{};
        f.valid = 1;
        f.tick = c.newest1;
        vlox_ring_store(&p.s()->seat_rings[1], &f);
        if (c.seats > 2) f.tick = c.newest2, vlox_ring_store(&p.s()->seat_rings[2], &f);
        VLoxSessionStats st;
        vlox_session_get_stats(p.s(), &st);
        EXPECT_EQ(c.tip, st.highest_remote_tick) << int(c.seats) << " seats";
        EXPECT_EQ(c.tip - 10, st.remote_lead) << int(c.seats) << " seats";
    }
}

// Near 2^32 the bundle's range is counted without wrapping: it covers its
// window, not the four billion ticks from 0 that a 32-bit E + 1 made it walk.
TEST(SessionInput, ABundleAtTheTopOfTheTickRangeCoversOnlyItsWindow) {
    Probe p(2, 3);
    const uint32_t e = 0xFFFFFFFFu;
    VLoxInputFrame f{};
    f.valid = 1;
    for (uint32_t t = e - 5; t != 0; t++) f.tick = t, vlox_ring_store(&p.s()->local_ring, &f);
    vlox_session_set_sim_tick(p.s(), e - 2);
    const auto began = std::chrono::steady_clock::now();
    const auto spans = p.bundle();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_EQ(1u, spans.size());
    EXPECT_EQ((std::vector<uint32_t>{e - 5, e - 4, e - 3, e - 2, e - 1, e}), spans[0]);
}

// Every tick the session takes from a peer lies within the sim tick plus
// delay, redundancy window and the 64 ticks of reach (here 50 + 2 + 11 + 64
// = 127): past it the value changes nothing, and each kind is logged once.
TEST(SessionInput, WireTicksPastThePlausibleWindowAreRefused) {
    Probe p(2, 3);
    vlox_session_set_sim_tick(p.s(), 50);
    const sockaddr_in to = socket_address(p.s()->transport.socket);
    auto deliver = [&](const uint8_t *d, int n) {
        p.peer.send_to(to, d, n);
        vlox_session_pump(p.s());
    };
    testing::internal::CaptureStderr();
    for (uint32_t tick : {128u, 127u}) {
        uint8_t d[128];
        deliver(d, vlox_proto_encode_input_confirm(d, sizeof d, kVLoxMagic, 5, 1, 0, tick, 7));
        EXPECT_EQ(tick == 127, p.s()->peer_confirm[tick % kVLoxRingSlots][1].valid == 1) << tick;
        VLoxInputFrame f{};
        f.tick = 52;
        f.valid = 1;
        deliver(d, vlox_proto_encode_input(d, sizeof d, kVLoxMagic, 5, 1, 0, tick, &f, 1));
        EXPECT_EQ(tick == 127 ? 127u : 0u, p.s()->seat_ack_tick[1]) << tick;
        deliver(d, vlox_proto_encode_delay_sync(d, sizeof d, kVLoxMagic, 5, 4, tick));
        EXPECT_EQ(tick == 127, p.s()->delay_pending == 1) << tick;
        p.s()->delay_pending = 0;
    }
    for (uint8_t delay : {1, 21}) {
        uint8_t d[64];
        deliver(d, vlox_proto_encode_delay_sync(d, sizeof d, kVLoxMagic, 5, delay, 40));
        EXPECT_EQ(2, vlox_session_committed_delay(p.s())) << int(delay);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char *what :
         {"INPUT_CONFIRM tick=128", "INPUT ack tick=128", "DELAY_SYNC effective tick=128", "DELAY_SYNC delay=1"})
        EXPECT_NE(std::string::npos, err.find(std::string("vlox: peer ") + what + " refused")) << err;
    EXPECT_EQ(std::string::npos, err.find("delay=21")) << "one line per kind";
}

// The local frames an episode asks for before their sampling: every tick
// from the sim tick through the last one asked that has none yet gets one
// sample taken now; a tick already sampled keeps its frame; none is taken
// beyond 64 ticks ahead or before the sim tick.
TEST(SessionInput, LocalFramesAskedForAheadComeFromOneSampleNow) {
    Probe p(2, 3);
    ASSERT_TRUE(vlox_session_is_running(p.s()));
    vlox_session_set_sim_tick(p.s(), 50);
    ASSERT_EQ(1, vlox_session_prepare_local_tip(p.s(), 50));  // ticks 50..52
    VLoxInputFrame before{};
    ASSERT_EQ(1, vlox_session_peek_input(p.s(), 0, 52, &before));
    const int samples = p.seat.samples;
    EXPECT_EQ(1, vlox_session_prepare_local_through(p.s(), 60));
    EXPECT_EQ(samples + 1, p.seat.samples) << "one sample for 53..60";
    VLoxInputFrame f{};
    for (uint32_t t = 50; t <= 60; t++) EXPECT_EQ(1, vlox_session_peek_input(p.s(), 0, t, &f)) << t;
    VLoxInputFrame after{};
    ASSERT_EQ(1, vlox_session_peek_input(p.s(), 0, 52, &after));
    EXPECT_EQ(0, std::memcmp(before.data, after.data, before.length)) << "52 keeps its frame";
    EXPECT_EQ(0, vlox_session_prepare_local_through(p.s(), 50 + 65));
    EXPECT_EQ(0, vlox_session_peek_input(p.s(), 0, 61, &f));
    EXPECT_EQ(0, vlox_session_prepare_local_through(p.s(), 49));
}

TEST(SessionInput, AcceptanceWindowAndFirstCopy) {
    Probe p(2, 3);  // W = 11
    vlox_session_set_sim_tick(p.s(), 50);
    const sockaddr_in to = socket_address(p.s()->transport.socket);
    auto send_input = [&](uint32_t tick, uint8_t byte) {
        VLoxInputFrame f{};
        f.tick = tick;
        f.length = 1;
        f.data[0] = byte;
        f.valid = 1;
        uint8_t d[128];
        p.peer.send_to(to, d, vlox_proto_encode_input(d, sizeof d, kVLoxMagic, 5, 1, 0, 0, &f, 1));
        vlox_session_pump(p.s());
    };
    VLoxInputFrame out{};
    struct Case {
        uint32_t tick;
        bool kept;
    } cases[] = {{64, false}, {63, true}, {39, true}, {38, false}};
    // 64 = T + D + W + 1; 38 = T - W - 1 with 39 held above it.
    for (const Case &c : cases) {
        send_input(c.tick, 1);
        EXPECT_EQ(c.kept, vlox_session_peek_input(p.s(), 1, c.tick, &out) == 1) << c.tick;
    }
    vlox_ring_clear(&p.s()->seat_rings[1]);
    send_input(38, 1);
    EXPECT_EQ(1, vlox_session_peek_input(p.s(), 1, 38, &out)) << "nothing held at or above it";
    send_input(38, 2);
    ASSERT_EQ(1, vlox_session_peek_input(p.s(), 1, 38, &out));
    EXPECT_EQ(1, out.data[0]) << "the first copy stays";
    EXPECT_LT(vlox_session_remote_arrival_age_ms(p.s(), 1, 38), 10u);
    EXPECT_EQ(0xFFFFFFFFu, vlox_session_remote_arrival_age_ms(p.s(), 1, 166));
    EXPECT_EQ(0xFFFFFFFFu, vlox_session_remote_arrival_age_ms(p.s(), 0, 38));
}

// The side ahead can admit nothing for a while (its starvation latch waits
// for the peer to rebuild its lead of inputs, or it waits for a save) while
// the peer one tick behind still lacks its confirm of that tick: every copy
// sent so far was lost. Its pump keeps sending the confirms it computed, so
// the peer gets past the tick (before, both waited for each other for good).
TEST(SessionInput, AConfirmLostOnTheWayGoesOutAgainWhileItsSideAdmitsNothing) {
    Match m(2, 6);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(58, 20000, true));
    for (int i = 0; i < 200 && vlox_session_sim_tick(m[1]) == 59; i++) {
        FakeClock::now++;
        for (int k = 0; k < 2; k++) vlox_session_pump(m[k]);
        if (vlox_session_try_admit(m[1], 59)) vlox_session_advance(m[1]);
    }
    ASSERT_EQ(60u, vlox_session_sim_tick(m[1]));
    ASSERT_EQ(59u, vlox_session_sim_tick(m[0]));
    // Seat 1's confirm of 59 never reaches seat 0: whatever is on the way is
    // dropped, and a copy that came through earlier is forgotten.
    uint8_t buf[1500];
    while (recv(int(m[0]->transport.socket), buf, sizeof buf, MSG_DONTWAIT) > 0) {}
    m[0]->peer_confirm[59 % kVLoxRingSlots][1] = VLoxConfirm{};
    for (int i = 0; i < 200 && vlox_session_sim_tick(m[0]) == 59; i++) {
        FakeClock::now++;
        vlox_session_pump(m[1]);  // admits nothing
        vlox_session_pump(m[0]);
        if (vlox_session_try_admit(m[0], 59)) vlox_session_advance(m[0]);
    }
    EXPECT_EQ(60u, vlox_session_sim_tick(m[0])) << "the confirm of 59 came again";
    EXPECT_EQ(0, vlox_session_input_desync(m[0], nullptr, nullptr, nullptr));
}

// Four rollback players (each tick's inputs are taken without confirms): the
// first input of seat 2 reached every seat but seat 3, in no copy at all.
// Seats 0..2 move on to tick 1, their bundles now from tick 1, and seat 3
// waits for that input; its acknowledgement tells seat 2 it lacks it, so it
// comes again (before, seat 3 acknowledged the newest tick it held and
// waited for good: a match stood at tick 0 until the admission time-out).
TEST(SessionInput, AFirstInputLostInEveryCopyGoesOutAgain) {
    Match m(4, 5);
    ASSERT_TRUE(m.run_until_running());
    // Every copy on the way to seat 3 is lost, while seat 2 sends its inputs
    // from tick 0 and after it moved on.
    const auto steps_losing_it = [&] {
        for (int i = 0; i < 50; i++) {
            m.step(false);
            m[3]->seat_rings[2].slots[0] = VLoxInputFrame{};
        }
    };
    steps_losing_it();
    VLoxInputFrame f{};
    for (int seat = 0; seat < 3; seat++) ASSERT_TRUE(vlox_session_peek_remote_input(m[3], seat, 4, &f)) << seat;
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(1, vlox_session_prepare_local_tip(m[k], 0));
        vlox_session_advance(m[k]);
        ASSERT_EQ(1, vlox_session_prepare_local_tip(m[k], 1));
    }
    steps_losing_it();
    ASSERT_TRUE(vlox_session_peek_remote_input(m[3], 2, 6, &f)) << "seat 2's newer inputs arrived";
    for (int i = 0; i < 200 && !vlox_session_peek_remote_input(m[3], 2, 0, &f); i++) m.step(false);
    EXPECT_TRUE(vlox_session_peek_remote_input(m[3], 2, 0, &f)) << "seat 2's input of tick 0 came again";
}

}  // namespace
