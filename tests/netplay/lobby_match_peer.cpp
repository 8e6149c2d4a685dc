// One player of a lobby match, a program of its own for the tests (never
// shipped): connects to the lobby service, creates (host) or joins (guest)
// a lobby, readies, and once the lobby's ICE probe and member ping have
// measured the other player the host starts. Both take the launch, derive
// the netplay configuration from the join record the launch rule wrote, and
// play ticks of a bare session over it: each seat samples its own bytes per
// tick, and every published tick goes into one digest.
//
// usage: lobby_match_peer host URL TICKS BIND MODE
//        lobby_match_peer guest URL TICKS BIND MODE LOBBY_ID
// BIND is the game's endpoint in the lobby (the member ping uses it). MODE
// "udp" starts once the member ping measured; "ice" also waits for the
// waiting-room ICE probe's path report ("path CLASS"), "force_turn" (host)
// makes the lobby relay-only for ICE.
// Prints "lobby ID" (host), "latency MS", "launch BIND PEER RELAY SESSION",
// "reached TICK" now and then while playing, "ticks N DIGEST" and "done" or
// "failed WHAT".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/session/psx_netplay_config.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"

namespace {

constexpr int kIcePathWaitMs = 90000;
constexpr uint64_t kStallMs = 30000;

bool pump_until(const std::function<bool()> &cond, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        psx_lobby_pump();
        if (cond()) return true;
        vlox_os_sleep_micros(2000);
    }
    return false;
}

int fail(const char *what) {
    std::printf("failed %s (error \"%s\")\n", what, psx_lobby_join_info()->last_error);
    std::fflush(stdout);
    psx_lobby_disconnect();
    return 1;
}

// The other member's measured latency, -1 until then.
int other_latency() {
    for (int i = 0; i < psx_lobby_member_count(); i++) {
        PsxLobbyMember m{};
        psx_lobby_member_get(i, &m);
        if (std::strcmp(m.player_id, psx_lobby_player_id()) != 0) return psx_lobby_member_latency_ms(m.slot);
    }
    return -1;
}

// The match's configuration from the lobby's join record and capabilities.
PsxNetplayConfig launch_config() {
    const PsxLobbyJoinInfo &j = *psx_lobby_join_info();
    PsxNetplayConfig c{};
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = j.local_slot;
    c.slot_count = j.player_count >= 2 ? j.player_count : j.max_slots;
    c.session_id = uint32_t(j.session_id);
    c.force_input_relay = psx_lobby_match_caps()->force_input_relay;
    c.force_turn = psx_lobby_match_caps()->force_turn;
    psx_netplay_copy_address(c.bind, j.local_bind);
    psx_netplay_copy_address(c.peer, j.peer_endpoint);
    return c;
}

struct Play {
    int seat = 0;
    uint32_t last = 0;
    uint32_t digest = 2166136261u;
    uint32_t published = 0;
    static void sample(uint32_t tick, VLoxInputFrame *out, void *user) {
        out->length = 4;
        const int seat = static_cast<Play *>(user)->seat;
        for (int i = 0; i < 4; i++) out->data[i] = uint8_t(seat * 91 + tick * 13 + i);
    }
    static void publish(uint32_t tick, const VLoxInputFrame *frames, int seats, void *user) {
        auto *p = static_cast<Play *>(user);
        if (tick > p->last) return;
        for (int k = 0; k < seats; k++)
            for (int i = 0; i < frames[k].length; i++) p->digest = (p->digest ^ frames[k].data[i]) * 16777619u;
        p->published++;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) return 2;
    const std::string mode = argv[5];
    const bool host = std::strcmp(argv[1], "host") == 0;
    const uint32_t ticks = uint32_t(std::atoi(argv[3]));
    psx_lobby_set_display_name(host ? "Host" : "Guest");
    psx_lobby_set_game_identity("Demo", "1.0");
    if (psx_lobby_connect(argv[2]) != 0 || !pump_until([] { return psx_lobby_player_id()[0] != 0; }))
        return fail("connect");
    if (host) {
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        caps.input_delay = 2;
        caps.input_prediction = 4;
        caps.force_turn = mode == "force_turn";
        std::snprintf(caps.language, sizeof caps.language, "en");
        if (psx_lobby_create("Match", "Demo", "1.0", nullptr, argv[4], &caps) != 0 ||
            !pump_until([] { return psx_lobby_in_lobby() == 1; }))
            return fail("create");
        std::printf("lobby %s\n", psx_lobby_join_info()->lobby_id);
        std::fflush(stdout);
    } else {
        if (argc < 7 || psx_lobby_join(argv[6], nullptr, argv[4]) != 0 ||
            !pump_until([] { return psx_lobby_in_lobby() == 1; }))
            return fail("join");
    }
    // The waiting room measures the other player before the match starts.
    if (!pump_until([] { return psx_lobby_member_count() == 2; })) return fail("members");
    if (!pump_until([] { return other_latency() >= 0; })) return fail("latency");
    std::printf("latency %d\n", other_latency());
    if (mode != "udp") {
        // Gathering waits for every TURN allocation: on a loaded machine
        // (coturn, both players and the service sharing a few cores) that
        // takes far longer than the few seconds it takes alone.
        if (!pump_until([] { return lobby_ice_path_reported()[0] != 0; }, kIcePathWaitMs)) return fail("path");
        std::printf("path %s\n", lobby_ice_path_reported());
    }
    std::fflush(stdout);
    if (psx_lobby_set_ready(1) != 0) return fail("ready");
    if (host && (!pump_until([] { return psx_lobby_all_ready() == 1; }) || psx_lobby_request_start(nullptr) != 0))
        return fail("start");
    if (!pump_until([] { return psx_lobby_launch_pending() == 1 || psx_lobby_join_info()->last_error[0]; }) ||
        !psx_lobby_launch_pending())
        return fail("launch");

    const PsxNetplayConfig c = launch_config();
    std::printf("launch %s %s %d %u\n", c.bind, c.peer, c.force_input_relay, c.session_id);
    std::fflush(stdout);
    Play play;
    play.seat = c.local_slot;
    play.last = ticks - 1;
    const VLoxSessionConfig sc{
        uint8_t(c.slot_count), uint8_t(play.seat), uint8_t(c.delay), 3, c.session_id, kVLoxMagic, 0};
    const VLoxSessionCallbacks cb{Play::sample, Play::publish, nullptr, nullptr, &play};
    VLoxSession *s = vlox_session_create(&sc, &cb);
    if (!s || vlox_session_start_lan(s, c.bind, c.peer) != 0) return fail("session");
    // Each tick waits for the other seat's input: on a loaded machine a tick
    // can take a long while, so the match gives up only when no tick has
    // advanced for kStallMs (the other side is gone), and says how far it got
    // every 100 ticks so the test's wait for the next line stays short.
    uint32_t reached = 0;
    for (uint64_t last_move = vlox_os_monotonic_ms(); vlox_session_sim_tick(s) < ticks + 30;) {
        psx_lobby_pump();
        vlox_session_pump(s);
        while (vlox_session_is_running(s) && vlox_session_try_admit(s, vlox_session_sim_tick(s)))
            vlox_session_advance(s);
        vlox_session_wait_recv(s, 1);
        const uint32_t now_at = vlox_session_sim_tick(s);
        if (now_at != reached) {
            if (now_at / 100 != reached / 100) {
                std::printf("reached %u\n", now_at);
                std::fflush(stdout);
            }
            reached = now_at;
            last_move = vlox_os_monotonic_ms();
        } else if (vlox_os_monotonic_ms() - last_move > kStallMs) {
            break;
        }
    }
    std::printf("ticks %u %08x\n", play.published, play.digest);
    // Keep answering a while: the other seat may still need this one's last ticks.
    for (uint64_t stop = vlox_os_monotonic_ms() + 500; vlox_os_monotonic_ms() < stop;) {
        vlox_session_pump(s);
        vlox_session_wait_recv(s, 5);
    }
    vlox_session_destroy(s);
    psx_lobby_leave();
    pump_until([] { return false; }, 200);
    psx_lobby_disconnect();
    std::printf("done\n");
    return 0;
}
