#pragma once
// The netplay front started in this process and its peers, bare sessions of
// the test, on loopback and on the fake clock of session_match.h. The front
// holds one seat; the test's sessions sample the pads it gives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/pads/psx_net_pad.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "tests/netplay/front_alone.h"
#include "tests/netplay/session_match.h"

// One bare peer: its session, the pad it sends, what it published.
struct PeerSeat {
    VLoxSession *session = nullptr;
    PsxNetPad pad = kPsxNetPadNeutral;
    std::map<uint32_t, std::vector<VLoxInputFrame>> published;

    static void sample(uint32_t, VLoxInputFrame *out, void *user) {
        const PsxNetPad &p = static_cast<PeerSeat *>(user)->pad;
        out->length = 8;
        const uint8_t bytes[8] = {uint8_t(p.buttons), uint8_t(p.buttons >> 8), p.lx, p.ly, p.rx, p.ry, p.analog, 1};
        std::memcpy(out->data, bytes, 8);
    }
    static void publish(uint32_t tick, const VLoxInputFrame *frames, int seats, void *user) {
        static_cast<PeerSeat *>(user)->published[tick].assign(frames, frames + seats);
    }
    ~PeerSeat() { vlox_session_destroy(session); }
};

struct FrontMatch {
    FakeClock clock;
    PsxNetplayConfig config{};
    std::vector<std::unique_ptr<PeerSeat>> peers;  // by seat; null at the front's seat
    int seats, front_seat;
    uint32_t peers_up_to = 0xFFFFFFFF;  // the bare peers admit no tick beyond this
    bool cards_sent = false;
    bool cards_match = true;        // the bare guests' answer to the host's cards
    std::vector<uint8_t> received;  // the last blob a bare seat received
    uint8_t received_kind = 0xFF;

    explicit FrontMatch(int seat_count = 2, int seat = 0, int delay = 2) : seats(seat_count), front_seat(seat) {
        psx_netplay_config_defaults(&config);
        config.enabled = 1;
        config.slot_count = seats;
        config.local_slot = seat;
        config.delay = delay;
        psx_netplay_copy_address(config.bind, "127.0.0.1:0");
    }
    ~FrontMatch() { psx_netplay_shutdown(); }

    PeerSeat *make_peer(int k) {
        auto p = std::make_unique<PeerSeat>();
        const VLoxSessionConfig c{uint8_t(seats), uint8_t(k), uint8_t(config.delay), 3, 1, kVLoxMagic, 0};
        const VLoxSessionCallbacks cb{PeerSeat::sample, PeerSeat::publish, FakeClock::read, nullptr, p.get()};
        p->session = vlox_session_create(&c, &cb);
        peers[size_t(k)] = std::move(p);
        return peers[size_t(k)].get();
    }
    // The front as the host (with guests towards it) or as a guest of a bare
    // host (then only two seats).
    bool start() {
        peers.clear();
        peers.resize(size_t(seats));
        if (front_seat == 0) {
            if (psx_netplay_start(&config) != 0) return false;
            const std::string host = "127.0.0.1:" + std::to_string(session_port(g_np.session));
            for (int k = 1; k < seats; k++) vlox_session_start_lan(make_peer(k)->session, "127.0.0.1:0", host.c_str());
            return true;
        }
        PeerSeat *host = make_peer(0);
        vlox_session_start_lan(host->session, "127.0.0.1:0", "");
        const std::string addr = "127.0.0.1:" + std::to_string(session_port(host->session));
        psx_netplay_copy_address(config.peer, addr.c_str());
        return psx_netplay_start(&config) == 0;
    }
    // One millisecond: the peers pump and admit what they can, the front pumps.
    void step() {
        FakeClock::now++;
        for (auto &p : peers) {
            if (!p) continue;
            vlox_session_pump(p->session);
            answer_cards(p->session);
            while (vlox_session_is_running(p->session) && vlox_session_sim_tick(p->session) <= peers_up_to &&
                   vlox_session_try_admit(p->session, vlox_session_sim_tick(p->session)))
                vlox_session_advance(p->session);
        }
        psx_netplay_pump();
    }
    // The bare seats' side of the memory-card sync: a guest's cards always
    // match the front's; a bare host sends a blob without cards.
    void answer_cards(VLoxSession *s) {
        if (vlox_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr))
            vlox_session_state_probe_reply(s, cards_match ? 1 : 0);
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        if (vlox_session_state_take_ready(s, &received_kind, nullptr, &data, &size)) {
            if (vlox_session_local_slot(s) != 0) received.assign(data, data + size);
            vlox_session_state_finish(s, 0);
        }
        if (front_seat != 0 && !cards_sent && vlox_session_is_running(s) && vlox_session_local_slot(s) == 0) {
            static const std::vector<uint8_t> no_cards(4 + 2 * 131072, 0);
            cards_sent = vlox_session_state_begin(s, 2, 0, no_cards.data(), uint32_t(no_cards.size())) == 0;
        }
    }
    bool run_until_running(int steps = 3000) {
        for (int i = 0; i < steps && !(psx_netplay_is_running() && g_np.mc_synced); i++) step();
        return psx_netplay_is_running();
    }
    // The front's barrier until it admits (false after `steps` ms).
    bool admit(int steps = 500) {
        for (int i = 0; i < steps; i++) {
            if (psx_netplay_poll_admit()) return true;
            step();
        }
        return false;
    }
    // Admits (by `admit_next`) and finishes frames until the front's sim tick
    // reaches `tick`.
    template <class Admit>
    static bool run_frames_to(uint32_t tick, Admit admit_next) {
        while (psx_netplay_sim_tick() < tick) {
            if (!admit_next()) return false;
            psx_netplay_finish_frame();
        }
        return true;
    }
    bool run_to(uint32_t tick) {
        return run_frames_to(tick, [this] { return admit(); });
    }
};

// stderr of a block of a test.
struct CapturedStderr {
    CapturedStderr() { testing::internal::CaptureStderr(); }
    std::string take() { return testing::internal::GetCapturedStderr(); }
};
