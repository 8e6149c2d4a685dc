#pragma once
// Sessions of one match in one process on loopback ports, pumped in turn on
// an injected clock that the sessions, the transport and the link simulator
// all read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "netplay/transport/vlox_session_internal.h"

// The fake monotonic clock of every session of a test.
struct FakeClock {
    static uint64_t now;
    static uint64_t read(void *) { return now; }
    FakeClock() {
        now = 10000;
        vlox_os_set_monotonic_source(read, nullptr);
    }
    ~FakeClock() { vlox_os_set_monotonic_source(nullptr, nullptr); }
};
inline uint64_t FakeClock::now = 10000;

// One seat: its session and what it published.
struct Seat {
    VLoxSession *session = nullptr;
    int index = 0;
    std::map<uint32_t, std::vector<VLoxInputFrame>> published;
    int samples = 0;
    bool fixed_input = false;  // sample the same bytes every tick
    uint8_t fixed_byte = 0;
    uint8_t length = 4;  // payload bytes of each sampled frame (at most 4)

    static void sample(uint32_t tick, VLoxInputFrame *out, void *user) {
        auto *seat = static_cast<Seat *>(user);
        seat->samples++;
        out->length = seat->length;
        for (int i = 0; i < seat->length; i++)
            out->data[i] = seat->fixed_input ? seat->fixed_byte : uint8_t(seat->index * 64 + tick * 7 + i);
    }
    static void publish(uint32_t tick, const VLoxInputFrame *frames, int seats, void *user) {
        static_cast<Seat *>(user)->published[tick].assign(frames, frames + seats);
    }
    ~Seat() { vlox_session_destroy(session); }
};

inline uint16_t session_port(const VLoxSession *s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(s->transport.socket), reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

struct Match {
    FakeClock clock;
    std::vector<std::unique_ptr<Seat>> seats;
    bool produce_tip = false;  // as the rollback front: the local tip before each admit

    // Seat 0 is the host: a direct listener with two seats, the hub with more.
    explicit Match(int count, uint8_t delay = 2, uint32_t mask = 0, uint8_t redundancy = 3, bool start = true) {
        for (int k = 0; k < count; k++) {
            auto seat = std::make_unique<Seat>();
            seat->index = k;
            VLoxSessionConfig c{uint8_t(count), uint8_t(k), delay, redundancy, 0xC0FFEE, kVLoxMagic, mask};
            VLoxSessionCallbacks cb{Seat::sample, Seat::publish, FakeClock::read, nullptr, seat.get()};
            seat->session = vlox_session_create(&c, &cb);
            seats.push_back(std::move(seat));
        }
        if (start) this->start();
    }
    bool occupied(int k) const { return vlox_session_occupied(seats[size_t(k)]->session, k); }
    void start() {
        VLoxSession *host = seats[0]->session;
        if (seats.size() == 2)
            vlox_session_start_lan(host, "127.0.0.1:0", "");
        else
            vlox_session_start_lan_hub(host, "127.0.0.1:0");
        const std::string hub = "127.0.0.1:" + std::to_string(session_port(host));
        for (size_t k = 1; k < seats.size(); k++)
            if (occupied(int(k))) vlox_session_start_lan(seats[k]->session, "127.0.0.1:0", hub.c_str());
    }
    VLoxSession *operator[](int k) { return seats[size_t(k)]->session; }
    // One millisecond: every occupied seat pumps and admits what it can.
    void step(bool admit = true, uint32_t up_to = 0xFFFFFFFF) {
        FakeClock::now++;
        for (size_t k = 0; k < seats.size(); k++) {
            if (!occupied(int(k))) continue;
            VLoxSession *s = seats[k]->session;
            vlox_session_pump(s);
            while (admit && vlox_session_is_running(s) && vlox_session_sim_tick(s) <= up_to) {
                if (produce_tip) vlox_session_prepare_local_tip(s, vlox_session_sim_tick(s));
                if (!vlox_session_try_admit(s, vlox_session_sim_tick(s))) break;
                vlox_session_advance(s);
            }
        }
    }
    bool all_running() {
        for (size_t k = 0; k < seats.size(); k++)
            if (occupied(int(k)) && !vlox_session_is_running(seats[k]->session)) return false;
        return true;
    }
    // Steps until every occupied seat admitted ticks 0..last, at most `steps`
    // ms. Seats go on admitting beyond it (their confirms of the last ticks
    // keep going out) unless `stop_at_last`.
    bool run_through(uint32_t last, int steps = 20000, bool stop_at_last = false) {
        for (int i = 0; i < steps; i++) {
            step(true, stop_at_last ? last : 0xFFFFFFFF);
            bool done = true;
            for (size_t k = 0; k < seats.size(); k++)
                if (occupied(int(k)) && vlox_session_sim_tick(seats[k]->session) <= last) done = false;
            if (done) return true;
        }
        return false;
    }
    bool run_until_running(int steps = 2000) {
        for (int i = 0; i < steps && !all_running(); i++) step(false);
        return all_running();
    }
};
