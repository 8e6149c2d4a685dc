// What the lobby client measures while the player waits: the host's
// advertised endpoint (STUN), the LAN beacon of a hosted lobby and the
// listener that hears others, the members' round trips over UDP and over
// ICE (with the service's TURN server) and the path the waiting room's ICE
// probe took. Runs in the pump after the received messages, never on a
// thread of its own.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"
#include "netplay/transport/vlox_address.h"
#include "netplay/transport/vlox_ice_rtt.h"
#include "netplay/transport/vlox_lan_beacon.h"
#include "netplay/transport/vlox_rtt_probe.h"
#include "netplay/transport/vlox_stun.h"
#include "platform/host_clock.h"

namespace {

// How long an armed advertisement waits for TURN credentials, whose STUN host the first two
// attempts prefer; past it, discovery runs without them.
constexpr uint64_t kAdvertiseWaitMs = 500;
constexpr int kStunAttempts = 4;
constexpr int kFallbackGamePort = 7777;
constexpr uint64_t kMemberPingEveryMs = 2500;
constexpr uint64_t kIceLogEveryMs = 3000;
constexpr uint64_t kPathReportEveryMs = 10000;

// Arming moves any state to armed. From there the pump ends in done, or falls back to idle when
// hosting stops or a launch is pending, so each arming advertises at most once.
enum : int { kAdvIdle = 0, kAdvArmed = 1, kAdvDone = 2 };

int g_host_adv_state = kAdvIdle;
uint64_t g_host_adv_deadline_ms = 0;
VLoxLanBeacon *g_lan_beacon_pub = nullptr;
VLoxRttProbe *g_rtt_probe = nullptr;
VLoxIceRtt *g_ice_rtt = nullptr;
// The open probe belongs to this peer and this relay setting. pump_ice_probe compares both with
// the current ones and reopens the probe when either has changed.
char g_ice_rtt_peer_id[40] = "";
int g_ice_rtt_force_relay = 0;
uint64_t g_ice_rtt_last_log_ms = 0;
// The path class last sent to the service; empty means this probe has sent none, so its first
// class goes out without waiting.
char g_ice_path_reported[16] = "";
uint64_t g_ice_path_report_ms = 0;
// The last ICE round trip a guest reported; for the process's lifetime.
int s_last_report = -1;

bool hosting_in_lobby() { return g_lc.is_host && g_lc.in_lobby; }

// The first member that is not this player (the first with an id when
// this player's id is not known yet); null when there is none.
const PsxLobbyMember *first_other_member() {
    for (int i = 0; i < g_lc.member_count; i++) {
        const PsxLobbyMember &m = g_lc.members[i];
        if (m.player_id[0] && (!g_lc.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) != 0)) return &m;
    }
    return nullptr;
}

// A member's slot takes a round trip when it is larger than the one kept.
void take_latency(const char *player_id, int ms) {
    // The slot keeps the largest value: with 40 kept, 25 changes nothing and 70 replaces it. The
    // slot range is checked here because it indexes member_latency; an unknown id is ignored.
    for (int i = 0; i < g_lc.member_count; i++) {
        const PsxLobbyMember &m = g_lc.members[i];
        if (std::strcmp(m.player_id, player_id) != 0 || m.slot < 0 || m.slot >= kLobbyMaxMembers) continue;
        if (ms > g_lc.member_latency[m.slot]) g_lc.member_latency[m.slot] = ms;
        return;
    }
}

// The value travels as decimal text in a signal; take_latency_report parses it on the receiving
// side and drops anything outside 0 to 60000.
void send_latency_report(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", ms);
    psx_lobby_send_signal(kLobbyLatencyReportType, 0, text);
}

void close_publisher() { vlox_lan_beacon_close(&g_lan_beacon_pub); }

void clear_host_advertisement() {
    g_host_adv_state = kAdvIdle;
    g_host_adv_deadline_ms = 0;
}

// --- Host advertisement -------------------------------------------------

// One STUN attempt (0..3); true when it found a public endpoint.
bool stun_attempt(int attempt, const char *any_bind, int *code, bool *was_private) {
    // The attempts pair two servers with two binds: 0 is the service's STUN host from the local
    // bind, 1 the same host from any address, 2 and 3 repeat both binds with the default server.
    // Without valid credentials all four use the default server, and without a local bind all four
    // bind to any address.
    VLoxExternalIpv4Config config;
    vlox_external_ipv4_config_init(&config);
    const PsxLobbyTurnCredentials *turn = psx_lobby_turn_credentials();
    if (attempt < 2 && turn->valid && turn->stun_host[0]) {
        config.host = turn->stun_host;
        config.port = uint16_t(turn->stun_port);
    }
    const char *bind = (attempt == 0 || attempt == 2) && g_lc.local_bind[0] ? g_lc.local_bind : any_bind;
    char result[64] = "";
    *code = vlox_external_udp_endpoint_discover(&config, bind, result, sizeof result);
    *was_private = false;
    if (*code != 0 || !result[0]) return false;
    // Only a public IPv4 address overwrites host_endpoint, so an endpoint from earlier survives a
    // run in which every attempt fails.
    if (endpoint_is_public_ipv4(result)) {
        std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "%.63s", result);
        return true;
    }
    *was_private = true;
    std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \xe2\x80\x94 retrying\n", result, bind,
                 attempt < 2 && turn->valid && turn->stun_host[0] ? turn->stun_host : "(default)");
    return false;
}

void discover_host_endpoint() {
    vlox_rtt_probe_close(&g_rtt_probe);  // it may hold the game's port
    int port = kFallbackGamePort;
    char host[128];
    int bind_port = 0;
    if (endpoint_host_port(g_lc.local_bind, host, sizeof host, &bind_port)) port = bind_port;
    char any_bind[32];
    std::snprintf(any_bind, sizeof any_bind, "0.0.0.0:%d", port);
    int code = -1;
    bool was_private = false;
    for (int attempt = 0; attempt < kStunAttempts; attempt++) {
        if (stun_attempt(attempt, any_bind, &code, &was_private)) {
            // The UDP probe was closed at the top, so both ways out of this function open it
            // again.
            lobby_rtt_ensure();
            return;
        }
    }
    const char *kept = g_lc.join.host_endpoint;
    // A private mapping leaves code at 0, which would read as success, so -1 is printed for it.
    // The flag is reset by each attempt and tells only about the last one.
    std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) \xe2\x80\x94 keeping %s%s\n", was_private ? -1 : code,
                 kept[0] ? kept : "(none)",
                 endpoint_is_public_ipv4(kept) ? "" : " (use LAN beacon for local list RTT)");
    lobby_rtt_ensure();
}

bool loopback_endpoint(const char *e) {
    return !std::strncmp(e, "127.", 4) || !std::strncmp(e, "::1:", 4) || !std::strncmp(e, "localhost:", 10) ||
           !std::strcmp(e, "::1") || !std::strcmp(e, "localhost");
}

void pump_host_advertisement() {
    // Runs once per arming: every path below either keeps waiting for the credentials or leaves
    // the armed state.
    if (g_host_adv_state != kAdvArmed) return;
    if (!hosting_in_lobby() || g_lc.launch_pending) {
        clear_host_advertisement();
        return;
    }
    // Input goes through the server here, so no endpoint is looked up or sent.
    if (using_server_input_relay()) {
        g_host_adv_state = kAdvDone;
        return;
    }
    // Armed at 10000 ms, the deadline is 10500: credentials that arrive at 10200 let the next pump
    // go on, otherwise the first pump at 10500 or later does.
    if (!psx_lobby_turn_credentials()->valid && psx_host_mono_ms() < g_host_adv_deadline_ms) return;
    if (!g_lc.local_bind[0]) {
        g_host_adv_state = kAdvDone;
        return;
    }
    // A loopback endpoint already in place is advertised as it stands; STUN would replace it with
    // a public one.
    if (!g_lc.join.host_endpoint[0] || !loopback_endpoint(g_lc.join.host_endpoint)) discover_host_endpoint();
    lobby_lan_beacon_publish_update();
    g_host_adv_state = kAdvDone;
    // Also true after a failed discovery when an older endpoint was kept, and that one is then
    // sent.
    if (g_lc.join.host_endpoint[0]) {
        lobby_send_now(
            LobbyJsonWriter("set_host_endpoint").str("host_endpoint", g_lc.join.host_endpoint).done().c_str());
        std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n",
                     g_lc.join.host_endpoint);
    }
}

// --- LAN beacon ---------------------------------------------------------

void pump_lan_beacon() {
    if (hosting_in_lobby() && !g_lc.launch_pending) {
        // Opens the beacon when arming could not, or when an earlier update closed it; the update
        // checks the conditions itself.
        if (!g_lan_beacon_pub) lobby_lan_beacon_publish_update();
        if (g_lan_beacon_pub) vlox_lan_beacon_publish_tick(g_lan_beacon_pub);
        return;
    }
    close_publisher();
    // A host whose launch is pending neither publishes nor listens.
    if (hosting_in_lobby()) return;
    // The listener comes first in the condition so that it is pumped on every call, whatever the
    // other tests say. A measuring run starts only when it reported something, no run is under way
    // and some listed lobby still has no round trip.
    if (lobby_lan_listener_pump() > 0 && g_lc.lobby_count > 0 && !lobby_list_rtt_running() &&
        lobby_list_some_unmeasured())
        lobby_list_rtt_start(0);
}

// --- Member round trips over UDP ----------------------------------------

void pump_member_rtt() {
    if (!g_lc.in_lobby) {
        vlox_rtt_probe_close(&g_rtt_probe);
        return;
    }
    // The probe may be bound to the same local address as the match, so it has to be closed before
    // the match takes over.
    if (g_lc.launch_pending || g_lc.launch_handoff || using_server_input_relay()) {
        vlox_rtt_probe_close(&g_rtt_probe);
        return;
    }
    if (!lobby_rtt_ensure()) return;
    int32_t rtt = -1;
    // The probe has a single peer, so its result is credited to the first other member. A guest
    // also reports it through the lobby, a host keeps it to itself.
    if (vlox_rtt_probe_pump(g_rtt_probe, &rtt) == 1) {
        const PsxLobbyMember *other = first_other_member();
        if (other && rtt >= 0) take_latency(other->player_id, rtt);
        if (!g_lc.is_host) send_latency_report(rtt);
    }
    const uint64_t now = psx_host_mono_ms();
    // While the peer is unknown the due time is not moved, so the first ping goes out at the first
    // pump that knows the peer and the next one 2500 ms later.
    if (now >= g_lc.member_ping_ms && vlox_rtt_probe_peer_known(g_rtt_probe)) {
        vlox_rtt_probe_ping(g_rtt_probe);
        g_lc.member_ping_ms = now + kMemberPingEveryMs;
    }
}

// --- Waiting-room ICE probe ---------------------------------------------

void close_ice_probe() {
    // Forgetting the reported class and its time along with the probe lets the next probe report
    // even the same class again.
    vlox_ice_rtt_close(&g_ice_rtt);
    g_ice_rtt_peer_id[0] = 0;
    g_ice_rtt_force_relay = 0;
    g_ice_rtt_last_log_ms = 0;
    g_ice_path_reported[0] = 0;
    g_ice_path_report_ms = 0;
}

void stop_ice_probe() {
    close_ice_probe();
    // During a launch or handoff the intake stays on, so that signals arriving then are still
    // queued.
    if (!g_lc.launch_pending && !g_lc.launch_handoff) g_lc.accept_signals = 0;
}

void lobby_ice_rtt_emit(const VLoxIceSignal *signal, void *) {
    // The probe's callback for outgoing signals: the kind becomes the signal type unchanged, and
    // the receiver's feed_ice_signals turns local into remote.
    if (signal) psx_lobby_send_signal(int(signal->kind), signal->flag, signal->text);
}

// Opens the probe towards `peer`; false when it cannot (yet).
bool open_ice_probe(const PsxLobbyMember &peer, int force_relay) {
    const PsxLobbyTurnCredentials &t = *psx_lobby_turn_credentials();
    VLoxIceConfig c{};
    if (t.stun_host[0]) {
        c.stun_host = t.stun_host;
        // 3478 is the standard port for STUN and TURN, used when the service names none.
        c.stun_port = uint16_t(t.stun_port > 0 ? t.stun_port : 3478);
    } else {
        c.stun_host = kVLoxDefaultStunHost;
        c.stun_port = kVLoxDefaultStunPort;
    }
    // TURN counts only with host, user and password together. If the relay is forced and one is
    // missing, no probe is opened and a later pump tries again.
    const bool turn = t.turn_host[0] && t.username[0] && t.password[0];
    if (turn) {
        c.turn_host = t.turn_host;
        c.turn_port = uint16_t(t.turn_port > 0 ? t.turn_port : 3478);
        c.turn_user = t.username;
        c.turn_pass = t.password;
    } else if (force_relay) {
        return false;
    }
    VLoxIpv4Candidate local[8];
    // Binds to the first address listed; with none found, bind_addr keeps its zeroed value.
    if (vlox_ipv4_enumerate(local, 8) > 0) c.bind_addr = local[0].address;
    // ICE needs one controlling side and one controlled side; the host takes the first role and
    // guests the second.
    c.controlling = uint8_t(g_lc.is_host ? 1 : 0);
    c.force_relay = uint8_t(force_relay);
    if (vlox_ice_rtt_open(&g_ice_rtt, &c, lobby_ice_rtt_emit, nullptr) != 0) return false;
    // Recorded only after a successful open, so the id always describes the probe that is running.
    std::snprintf(g_ice_rtt_peer_id, sizeof g_ice_rtt_peer_id, "%.39s", peer.player_id);
    g_ice_rtt_force_relay = force_relay;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", c.controlling,
                 force_relay);
    std::fflush(stderr);
    return true;
}

// The signals the peer's probe sent, its descriptions and candidates as remote ones.
void feed_ice_signals() {
    int type = 0, flag = 0;
    // Exactly as large as the signal's own text, which the whole-buffer copy below depends on.
    char text[sizeof(VLoxIceSignal::text)];
    while (psx_lobby_poll_signal(&type, &flag, text, int(sizeof text))) {
        VLoxIceSignal signal;
        signal.kind = uint32_t(type);
        // What the peer describes as its local side is the remote side here; other kinds pass
        // through unchanged.
        if (type == VLOX_SIG_LOCAL_DESCRIPTION) signal.kind = VLOX_SIG_REMOTE_DESCRIPTION;
        if (type == VLOX_SIG_LOCAL_CANDIDATE) signal.kind = VLOX_SIG_REMOTE_CANDIDATE;
        signal.flag = uint8_t(flag);
        std::memcpy(signal.text, text, sizeof signal.text);
        vlox_ice_rtt_push_signal(g_ice_rtt, &signal);
    }
}

// The three direct candidate types share one class, so a change from host to srflx is not a new
// path for the report. Any other name gives null, and nothing is reported for it.
const char *path_class(const char *path) {
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
    if (!std::strcmp(path, "relay")) return "relay";
    if (!std::strcmp(path, "failed")) return "fail";
    return nullptr;
}

void pump_ice_probe() {
    if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.launch_handoff || g_lc.member_count < 2) {
        stop_ice_probe();
        return;
    }
    // turn_pending keeps this from queueing a second request at each pump while the answer is on
    // its way.
    if (!psx_lobby_turn_credentials()->valid) {
        if (!g_lc.turn_pending && g_lc.connected && g_lc.socket >= 0) lobby_queue_turn_request();
        return;
    }
    const int force_relay = g_lc.caps.valid && g_lc.caps.force_turn ? 1 : 0;
    const PsxLobbyMember *peer = first_other_member();
    if (!peer) {
        stop_ice_probe();
        return;
    }
    g_lc.accept_signals = 1;
    // A different peer or relay setting needs a new session. The queued signals are dropped as
    // well, since they belong to the old one.
    if (g_ice_rtt && (std::strcmp(g_ice_rtt_peer_id, peer->player_id) != 0 || g_ice_rtt_force_relay != force_relay)) {
        close_ice_probe();
        psx_lobby_clear_signals();
        g_lc.accept_signals = 1;
    }
    // If the probe cannot open, the queue is left unread, so an offer that came early is still
    // there for the next pump.
    if (!g_ice_rtt && !open_ice_probe(*peer, force_relay)) return;
    feed_ice_signals();
    vlox_ice_rtt_pump(g_ice_rtt);
    const int ms = vlox_ice_rtt_ms(g_ice_rtt);
    lobby_ice_take_round_trip(g_ice_rtt_peer_id, ms);
    char path[16];
    vlox_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
    lobby_ice_report_path(path, ms);
}

}  // namespace

void lobby_ice_take_round_trip(const char *peer_id, int ms) {
    // A negative value means there is no measurement yet.
    if (ms < 0) return;
    take_latency(peer_id, ms);
    // Called at every pump with the current value, so a guest reports only when it changes;
    // otherwise each pump would send a signal.
    if (!g_lc.is_host && ms != s_last_report) {
        send_latency_report(ms);
        s_last_report = ms;
    }
}

void lobby_ice_report_path(const char *path, int ms) {
    const uint64_t now = psx_host_mono_ms();
    if (now - g_ice_rtt_last_log_ms > kIceLogEveryMs - 1) {
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                     vlox_ice_state_name(vlox_ice_rtt_state(g_ice_rtt)), path, ms);
        std::fflush(stderr);
        g_ice_rtt_last_log_ms = now;
    }
    const char *cls = path_class(path);
    // The report names a path but no peer, so it is sent only when the lobby has exactly two
    // members.
    if (!cls || g_lc.member_count != 2) return;
    // A changed class is sent at once, an unchanged one every 10000 ms: after direct at 20000,
    // direct at 29999 is held back and at 30000 it is sent, while relay at 21000 goes out
    // immediately.
    if (!std::strcmp(cls, g_ice_path_reported) && now - g_ice_path_report_ms <= kPathReportEveryMs - 1) return;
    lobby_enqueue(LobbyJsonWriter("path_report").str("path", cls).done().c_str());
    std::snprintf(g_ice_path_reported, sizeof g_ice_path_reported, "%s", cls);
    g_ice_path_report_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
    std::fflush(stderr);
}

bool lobby_rtt_ensure() {
    if (!g_rtt_probe) {
        // A guest in a lobby of three or more slots passes no bind address; a host, or a guest in
        // a smaller lobby, uses the local bind if there is one. The choice is made only at
        // opening, so a later change needs the probe closed first.
        const bool bind_nothing = !g_lc.is_host && g_lc.join.max_slots >= 3;
        const char *bind = !bind_nothing && g_lc.local_bind[0] ? g_lc.local_bind : nullptr;
        if (vlox_rtt_probe_open(&g_rtt_probe, bind) != 0) return false;
    }
    const PsxLobbyJoinInfo &j = g_lc.join;
    // The peer is set again on each call, so an endpoint learned after opening is picked up. A
    // guest falls back to the host's endpoint; a host without a peer endpoint sets none.
    if (endpoint_has_port(j.peer_endpoint))
        vlox_rtt_probe_set_peer(g_rtt_probe, j.peer_endpoint);
    else if (!g_lc.is_host && endpoint_has_port(j.host_endpoint))
        vlox_rtt_probe_set_peer(g_rtt_probe, j.host_endpoint);
    return true;
}

void lobby_lan_beacon_publish_update() {
    if (!hosting_in_lobby() || g_lc.launch_pending || !g_lc.join.lobby_id[0]) return;
    char host[128];
    int port = 0;
    // Only a private IPv4 address is announced on the LAN; if the local bind no longer is one, an
    // open beacon is closed rather than left with the old endpoint.
    if (!endpoint_host_port(g_lc.local_bind, host, sizeof host, &port) || !host_is_private_ipv4(host)) {
        close_publisher();
        return;
    }
    char endpoint[160];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, port);
    // The publisher is opened once and reused; later calls only replace what it announces.
    if (!g_lan_beacon_pub && vlox_lan_beacon_publish_open(&g_lan_beacon_pub, kVLoxLanBeaconPort) != 0) return;
    if (vlox_lan_beacon_publish_set(g_lan_beacon_pub, g_lc.join.lobby_id, endpoint, g_lc.game_name) == 0)
        std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \xe2\x86\x92 %s\n", g_lc.join.lobby_id, endpoint);
    else
        close_publisher();
}

void lobby_reach_arm_host_advertisement() {
    g_host_adv_state = kAdvArmed;
    // The STUN part waits for the pump, but the beacon is published right away because it needs
    // only the local bind.
    g_host_adv_deadline_ms = psx_host_mono_ms() + kAdvertiseWaitMs;
    lobby_lan_beacon_publish_update();
}

void lobby_reach_launch_taken() {
    // The round-trip probes are not closed here; their own pump functions close them once they see
    // the launch.
    close_publisher();
    clear_host_advertisement();
}

void lobby_stop_waiting_room_probes() {
    stop_ice_probe();
    vlox_rtt_probe_close(&g_rtt_probe);
}

void lobby_reach_stop_all() {
    lobby_stop_waiting_room_probes();
    lobby_list_rtt_stop();
    close_publisher();
    lobby_lan_listener_close();
    clear_host_advertisement();
}

void lobby_reach_pump() {
    // Goes first because discovery may close and reopen the UDP probe that pump_member_rtt uses
    // afterwards.
    pump_host_advertisement();
    pump_lan_beacon();
    pump_member_rtt();
    pump_ice_probe();
    lobby_list_rtt_collect();
}

// Null while no beacon is open; the publisher stays owned here.
const VLoxLanBeacon *lobby_lan_publisher() { return g_lan_beacon_pub; }
const char *lobby_ice_path_reported() { return g_ice_path_reported; }
int lobby_host_advertisement_state() { return g_host_adv_state; }
