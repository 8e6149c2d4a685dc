// What the lobby service relays for a match: the TURN credentials it hands
// out (with their lifetime) and the ICE signals between the members.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"

namespace {

// Reports come from other clients, so a value above this is dropped, not clamped.
constexpr int kMaxReportedLatencyMs = 60000;
constexpr size_t kMaxEscapedSignal = 4094;
// Credentials are asked for again this long before they run out.
constexpr int64_t kTurnRenewSecs = 60;
// One day, taken when the answer carries no ttl_secs.
constexpr unsigned kTurnDefaultLifetime = 86400;

int64_t system_seconds() { return int64_t(std::time(nullptr)); }

// Every lifetime check goes through this pointer, so replacing the clock moves them all together;
// it is never null, as a null source restores the system clock.
int64_t (*s_wall_clock)() = system_seconds;

bool turn_fresh(int64_t now) {
    const PsxLobbyTurnCredentials &t = g_lc.turn;
    // With a lifetime of 600 received at 1000, the credentials are fresh up to 1539 (539 + 60 is
    // below 600) and due for renewal from 1540. A clock set back before the receipt also makes
    // them stale.
    return t.valid && now >= g_lc.turn_received && now - g_lc.turn_received + kTurnRenewSecs < int64_t(t.lifetime_secs);
}

// A type-102 report: the largest round trip a member saw, kept per seat.
void take_latency_report(const char *text) {
    char from[40], value[16];
    lobby_json_string(text, "from_player_id", from, sizeof from);
    if (!from[0]) return;
    const PsxLobbyMember *member = nullptr;
    for (int i = 0; i < g_lc.member_count && !member; i++)
        if (!std::strcmp(g_lc.members[i].player_id, from)) member = &g_lc.members[i];
    // The sender must be a listed member with a valid seat, because the slot indexes the latency
    // array.
    if (!member || member->slot < 0 || member->slot >= kLobbyMaxMembers) return;
    if (!lobby_json_string(text, "text", value, sizeof value)) return;
    char *end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    // end equal to value means no digits were read.
    if (end == value || ms < 0 || ms > kMaxReportedLatencyMs) return;
    int &latency = g_lc.member_latency[member->slot];
    if (ms > latency) latency = int(ms);
}

}  // namespace

int64_t lobby_wall_seconds() { return s_wall_clock(); }

void lobby_set_wall_clock(int64_t (*source)()) { s_wall_clock = source ? source : system_seconds; }

void lobby_queue_turn_request() {
    // The flag is set only if the request was really queued; otherwise pump_ice_probe sees it
    // clear and tries again.
    if (lobby_enqueue("{\"op\":\"get_turn_credentials\"}")) g_lc.turn_pending = 1;
}

void lobby_receive_turn_credentials(const char *text) {
    g_lc.turn_pending = 0;
    // The old credentials go before the answer is looked at, so a refusal or an incomplete answer
    // leaves none valid.
    g_lc.turn = PsxLobbyTurnCredentials{};
    g_lc.turn_received = 0;
    if (!lobby_json_bool(text, "ok", 0)) {
        char error[64];
        lobby_json_string(text, "error", error, sizeof error);
        std::fprintf(stderr,
                     "psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                     "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                     error[0] ? error : "unknown");
        return;
    }
    PsxLobbyTurnCredentials &t = g_lc.turn;
    lobby_json_string(text, "stun_host", t.stun_host, sizeof t.stun_host);
    lobby_json_string(text, "turn_host", t.turn_host, sizeof t.turn_host);
    lobby_json_string(text, "username", t.username, sizeof t.username);
    lobby_json_string(text, "password", t.password, sizeof t.password);
    t.stun_port = lobby_json_int(text, "stun_port", 3478);
    t.turn_port = lobby_json_int(text, "turn_port", 3478);
    t.lifetime_secs = unsigned(lobby_json_int(text, "ttl_secs", int(kTurnDefaultLifetime)));
    // The STUN host may be missing, since open_ice_probe then uses the default one; the three TURN
    // fields may not.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
        return;
    }
    // Set last, after every field has been read and checked, because callers go by this flag
    // alone.
    t.valid = 1;
    g_lc.turn_received = lobby_wall_seconds();
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.lifetime_secs);
}

// Reading is also what expires them: there is no timer, so callers should ask here each time. The
// pointer leads to the shared record, whose contents change with the next answer or expiry.
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials() {
    const int64_t now = lobby_wall_seconds();
    const PsxLobbyTurnCredentials &t = g_lc.turn;
    // With a lifetime of 600 received at 1000 they last through 1599 and are dropped at 1600, or
    // as soon as the clock reads earlier than the receipt. A lifetime of 0 is not expired here.
    if (t.valid && g_lc.turn_received > 0 && t.lifetime_secs != 0 &&
        (now < g_lc.turn_received || now - g_lc.turn_received >= int64_t(t.lifetime_secs))) {
        g_lc.turn = PsxLobbyTurnCredentials{};
        g_lc.turn_received = 0;
        // Clearing the pending flag lets the waiting room ask for new ones.
        g_lc.turn_pending = 0;
    }
    return &g_lc.turn;
}

int psx_lobby_request_turn_credentials() {
    if (!psx_lobby_connected()) return -1;
    // Credentials in their last 60 seconds are still handed out but count as stale here, so the
    // replacement is requested before they run out.
    if (turn_fresh(lobby_wall_seconds())) return 0;
    lobby_queue_turn_request();
    return 0;
}

void lobby_receive_signal(const char *text) {
    const int type = lobby_json_int(text, "type", 0);
    if (type == 100 || type == 101) return;
    // Taken before the accept switch is looked at, so latency reports count even while ICE signals
    // are refused, and they never use up a place in the ring.
    if (type == kLobbyLatencyReportType) {
        take_latency_report(text);
        return;
    }
    // The waiting room's probe turns the switch on at its next pump, but the
    // other side's probe may open first: its offer, sent once, can come in
    // the same read as this side's join. Lost, both probes would wait for good.
    if (g_lc.in_lobby && !g_lc.launch_pending && !g_lc.launch_handoff && g_lc.member_count >= 2)
        g_lc.accept_signals = 1;
    if (!g_lc.accept_signals) return;
    if (g_lc.signal_count == kLobbySignalRing) {  // the oldest makes room
        g_lc.signal_head = (g_lc.signal_head + 1) % kLobbySignalRing;
        g_lc.signal_count--;
    }
    // The tail is the next free place and the head the oldest entry; the separate count tells a
    // full ring from an empty one, as head equals tail in both.
    PsxLobbySignal &s = g_lc.signal_ring[g_lc.signal_tail];
    s.type = type;
    s.flag = lobby_json_int(text, "flag", 0);
    lobby_json_string(text, "text", s.text, sizeof s.text);
    g_lc.signal_tail = (g_lc.signal_tail + 1) % kLobbySignalRing;
    g_lc.signal_count++;
}

int psx_lobby_poll_signal(int *type, int *flag, char *text, int cap) {
    // Signals come out in order of arrival. Any output may be null, yet the entry is consumed all
    // the same; text longer than the buffer is cut and stays terminated.
    if (g_lc.signal_count == 0) return 0;
    const PsxLobbySignal &s = g_lc.signal_ring[g_lc.signal_head];
    if (type) *type = s.type;
    if (flag) *flag = s.flag;
    if (text && cap > 0) std::snprintf(text, size_t(cap), "%s", s.text);
    g_lc.signal_head = (g_lc.signal_head + 1) % kLobbySignalRing;
    g_lc.signal_count--;
    return 1;
}

int psx_lobby_send_signal(int type, int flag, const char *text) {
    if (!psx_lobby_connected() || !g_lc.in_lobby) return -1;
    // Escaped whole characters only, at most 4,094 of them.
    std::string escaped;
    for (const char *p = text ? text : ""; *p; p++) {
        std::string one;
        const char c[2] = {*p, 0};
        lobby_json_escape(one, c);
        // Escaping one character at a time keeps the limit from splitting an escape: with 4093
        // used, a quote needs two more, makes 4095 and ends the text before it.
        if (escaped.size() + one.size() > kMaxEscapedSignal) break;
        escaped += one;
    }
    // The text is already escaped, so it goes in raw with its own quotes; escaping it again would
    // change what the peer reads.
    std::string json = LobbyJsonWriter("signal")
                           .str("lobby_id", g_lc.join.lobby_id)
                           .str("to_player_id", "")
                           .num("type", type)
                           .num("flag", flag)
                           .raw("text", "\"" + escaped + "\"")
                           .done();
    // On a live connection the signal is sent at once and the result returned; before the upgrade
    // is complete it waits in the queue.
    if (g_lc.upgraded && g_lc.socket >= 0) return lobby_send_frame_now(json);
    lobby_enqueue(json.c_str());
    return 0;
}
