// The round trip to every listed lobby: up to five candidate endpoints per
// lobby (its LAN beacon, its LAN endpoints on this machine's own networks
// first, then its other private ones, then its host endpoint), at most 160
// stamped pings per start, the first answer of a lobby kept, 1,500 ms for
// all of them. A refreshed list keeps the latency of a lobby that came back
// unchanged.
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/transport/vlox_address.h"
#include "netplay/transport/vlox_lan_beacon.h"
#include "netplay/transport/vlox_rtt_probe.h"
#include "platform/host_clock.h"

namespace {

constexpr int kMaxPings = 160;
constexpr int kCandidatesPerLobby = 5;
constexpr uint64_t kWindowMs = 1500;
constexpr size_t kLanKeyMax = 255;

VLoxLanBeacon *g_lan_beacon_listen = nullptr;
VLoxRttProbe *g_list_rtt_probe = nullptr;
bool g_list_rtt_active = false;
uint64_t g_list_rtt_deadline_ms = 0;
bool g_list_rtt_on_next_list = false;
int g_list_rtt_pend_count = 0;
bool g_list_rtt_pend_active[kMaxPings];
int g_list_rtt_lobby_idx[kMaxPings];
uint64_t g_list_rtt_sent_ts[kMaxPings];
sockaddr_in g_list_rtt_sent_to[kMaxPings];

// The list as it was before a new one replaced it.
struct OldEntry {
    std::string lobby_id, host_endpoint, lan_key;
    int latency_ms;
};
OldEntry s_old[kLobbyMaxListed];
int s_old_count = 0;
bool s_remeasure = false;

std::string lan_key(const PsxLobbyListEntry &e) {
    std::string key;
    for (int i = 0; i < e.lan_endpoint_count; i++) key += (i ? "|" : "") + std::string(e.lan_endpoints[i]);
    return key.substr(0, kLanKeyMax);
}

void clear_tables() {
    g_list_rtt_active = false;
    g_list_rtt_pend_count = 0;
    for (bool &a : g_list_rtt_pend_active) a = false;
}

void close_probe() {
    vlox_rtt_probe_close(&g_list_rtt_probe);
    clear_tables();
}

// A private IPv4 a.b.c.d:port with a host of at most 63 characters; its
// first three numbers.
bool private_lan_endpoint(const char *endpoint, unsigned net[3]) {
    char host[128];
    int port = 0;
    unsigned o[4];
    if (!endpoint_host_port(endpoint, host, sizeof host, &port) || std::strlen(host) > 63 ||
        !host_is_private_ipv4(host) || !parse_ipv4_dotted(host, o))
        return false;
    std::memcpy(net, o, sizeof(unsigned) * 3);
    return true;
}

// This machine's private IPv4 networks (first three numbers), at most 8.
int local_private_nets(unsigned nets[8][3]) {
    VLoxIpv4Candidate local[16];
    const int n = vlox_ipv4_enumerate(local, 16);
    int kept = 0;
    for (int i = 0; i < n && i < 16 && kept < 8; i++) {
        unsigned o[4];
        if (host_is_private_ipv4(local[i].address) && parse_ipv4_dotted(local[i].address, o))
            std::memcpy(nets[kept++], o, sizeof(unsigned) * 3);
    }
    return kept;
}

struct Candidates {
    char endpoint[kCandidatesPerLobby][64];
    int count = 0;
    void add(const char *e) {
        if (count == kCandidatesPerLobby) return;
        for (int i = 0; i < count; i++)
            if (!std::strcmp(endpoint[i], e)) return;
        std::snprintf(endpoint[count++], 64, "%s", e);
    }
};

void collect_candidates(const PsxLobbyListEntry &e, unsigned nets[8][3], int net_count, Candidates &c) {
    char beacon[64];
    if (g_lan_beacon_listen && vlox_lan_beacon_lookup(g_lan_beacon_listen, e.lobby_id, beacon, sizeof beacon) &&
        endpoint_has_port(beacon))
        c.add(beacon);
    for (int pass = 0; pass < 2; pass++)  // this machine's own networks first
        for (int i = 0; i < e.lan_endpoint_count; i++) {
            unsigned net[3];
            if (!private_lan_endpoint(e.lan_endpoints[i], net)) continue;
            bool local = false;
            for (int k = 0; k < net_count && !local; k++) local = !std::memcmp(nets[k], net, sizeof net);
            if (local == (pass == 0)) c.add(e.lan_endpoints[i]);
        }
    if (endpoint_has_port(e.host_endpoint)) c.add(e.host_endpoint);
}

// The ping a reply answers: the one sent to the reply's sender with its
// stamp, whether or not it still waits (pings sent within one millisecond
// share their stamp, so the stamp alone would credit one lobby's answer to
// another); a reply from an address no ping went to takes the first waiting
// ping with its stamp. -1 when none.
int answered_ping(uint64_t echo, const sockaddr_in &from) {
    for (int i = 0; i < g_list_rtt_pend_count; i++)
        if (g_list_rtt_sent_ts[i] == echo && g_list_rtt_sent_to[i].sin_addr.s_addr == from.sin_addr.s_addr &&
            g_list_rtt_sent_to[i].sin_port == from.sin_port)
            return i;
    for (int i = 0; i < g_list_rtt_pend_count; i++) {
        const sockaddr_in &to = g_list_rtt_sent_to[i];
        if (to.sin_addr.s_addr == from.sin_addr.s_addr && to.sin_port == from.sin_port) return -1;
    }
    for (int i = 0; i < g_list_rtt_pend_count; i++)
        if (g_list_rtt_pend_active[i] && g_list_rtt_sent_ts[i] == echo) return i;
    return -1;
}

}  // namespace

int lobby_lan_listener_pump() {
    if (!g_lan_beacon_listen && vlox_lan_beacon_listen_open(&g_lan_beacon_listen, kVLoxLanBeaconPort) != 0) return 0;
    return vlox_lan_beacon_listen_pump(g_lan_beacon_listen);
}

void lobby_lan_listener_close() { vlox_lan_beacon_close(&g_lan_beacon_listen); }

void lobby_list_request_remeasure() { g_list_rtt_on_next_list = true; }

void lobby_list_rtt_snapshot() {
    s_old_count = g_lc.lobby_count;
    for (int i = 0; i < s_old_count; i++) {
        const PsxLobbyListEntry &e = g_lc.lobbies[i];
        s_old[i] = OldEntry{e.lobby_id, e.host_endpoint, lan_key(e), e.latency_ms};
    }
    s_remeasure = g_list_rtt_on_next_list;
    g_list_rtt_on_next_list = false;
}

void lobby_list_rtt_after_list(bool partial) {
    if (!s_remeasure)
        for (int i = 0; i < g_lc.lobby_count; i++) {
            PsxLobbyListEntry &e = g_lc.lobbies[i];
            const std::string key = lan_key(e);
            for (int k = 0; k < s_old_count; k++)
                if (s_old[k].lobby_id == e.lobby_id && s_old[k].host_endpoint == e.host_endpoint &&
                    s_old[k].lan_key == key) {
                    e.latency_ms = s_old[k].latency_ms;
                    break;
                }
        }
    if (s_remeasure) {
        lobby_list_rtt_start(1);
    } else if (g_lc.lobby_count > 0) {
        if (!partial && !g_list_rtt_active) lobby_list_rtt_start(0);
        if (partial && lobby_list_some_unmeasured()) lobby_list_rtt_start(0);
    }
}

bool lobby_list_some_unmeasured() {
    for (int i = 0; i < g_lc.lobby_count; i++) {
        const PsxLobbyListEntry &e = g_lc.lobbies[i];
        if (e.latency_ms < 0 && (e.host_endpoint[0] || e.lan_endpoint_count > 0)) return true;
    }
    return false;
}

bool lobby_list_rtt_running() { return g_list_rtt_active; }

int lobby_list_rtt_pending() {
    int n = 0;
    for (int i = 0; i < g_list_rtt_pend_count; i++) n += g_list_rtt_pend_active[i];
    return n;
}

void lobby_list_rtt_start(int all) {
    close_probe();
    if (g_lc.lobby_count == 0) return;
    lobby_lan_listener_pump();
    if (vlox_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0) return;
    unsigned nets[8][3];
    const int net_count = local_private_nets(nets);
    for (int i = 0; i < g_lc.lobby_count; i++) {
        PsxLobbyListEntry &e = g_lc.lobbies[i];
        if (all)
            e.latency_ms = -1;
        else if (e.latency_ms >= 0)
            continue;
        Candidates c;
        collect_candidates(e, nets, net_count, c);
        for (int k = 0; k < c.count && g_list_rtt_pend_count < kMaxPings; k++) {
            uint64_t stamp = 0;
            if (vlox_rtt_probe_set_peer(g_list_rtt_probe, c.endpoint[k]) != 0 ||
                vlox_rtt_probe_ping_ts(g_list_rtt_probe, &stamp) != 0)
                continue;
            vlox_rtt_probe_peer_address(g_list_rtt_probe, &g_list_rtt_sent_to[g_list_rtt_pend_count]);
            g_list_rtt_lobby_idx[g_list_rtt_pend_count] = i;
            g_list_rtt_sent_ts[g_list_rtt_pend_count] = stamp;
            g_list_rtt_pend_active[g_list_rtt_pend_count++] = true;
        }
    }
    if (g_list_rtt_pend_count == 0) {
        close_probe();
        return;
    }
    g_list_rtt_active = true;
    g_list_rtt_deadline_ms = psx_host_mono_ms() + kWindowMs;
}

void lobby_list_rtt_collect() {
    if (!g_list_rtt_active || !g_list_rtt_probe) return;
    int32_t rtt = -1;
    uint64_t echo = 0;
    sockaddr_in from{};
    while (vlox_rtt_probe_pump_from(g_list_rtt_probe, &rtt, &echo, &from) == 1) {
        const int ping = answered_ping(echo, from);
        if (ping < 0) continue;
        const int lobby = g_list_rtt_lobby_idx[ping];
        if (lobby < g_lc.lobby_count && g_lc.lobbies[lobby].latency_ms < 0) g_lc.lobbies[lobby].latency_ms = rtt;
        for (int k = 0; k < g_list_rtt_pend_count; k++)
            if (g_list_rtt_lobby_idx[k] == lobby) g_list_rtt_pend_active[k] = false;
    }
    if (lobby_list_rtt_pending() == 0 || psx_host_mono_ms() >= g_list_rtt_deadline_ms) close_probe();
}

void lobby_list_rtt_stop() {
    close_probe();
    g_list_rtt_on_next_list = false;
}
