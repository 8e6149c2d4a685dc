/*
 * Measures the round trip to a peer through an ICE agent that the probe owns, and reports the path
 * in use. Opening creates the agent and starts gathering; the caller then feeds in the peer's
 * signals and pumps repeatedly. A pump polls the agent and lets settle_connection judge the link.
 * Only with a link does it refresh the path, read what has arrived and send a PING when one is
 * due. Either side answers the other's PING, so each measures for itself.
 */
#include "netplay/transport/vlox_ice_rtt.h"

#include <cstdio>
#include <cstring>

#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_probe_text.h"

struct VLoxIceRtt {
    VLoxIceAgent *agent = nullptr;
    VLoxIceSignalFn callback = nullptr;
    void *user = nullptr;
    int32_t rtt_ms = -1;
    // Zero makes the first connected pump send at once.
    uint64_t next_ping_ms = 0;
    uint64_t start_ms = 0;
    bool relay_tried = false;
    char path[16] = "pending";
};

namespace {

constexpr const char *kMagic = "VLOXIR1";
constexpr uint64_t kRelayAfterMs = 3500;
constexpr uint64_t kPingEveryMs = 2000;
constexpr size_t kMaxSent = 95;
constexpr uint64_t kMaxReceived = 159;

// The agent holds the probe as its user pointer, so the probe must stay at one address until the
// agent is destroyed.
void forward(const VLoxIceSignal *signal, void *user) {
    auto *p = static_cast<VLoxIceRtt *>(user);
    if (p->callback) p->callback(signal, p->user);
}

bool connected(uint32_t state) { return state == VLOX_ICE_CONNECTED || state == VLOX_ICE_COMPLETED; }

// The 95-byte limit includes three line feeds: with a four-letter type, 7 + 4 + 3 leaves 81 bytes
// for line3. A longer text is refused, not cut.
int send_text(VLoxIceRtt *p, const char *type, const char *line3) {
    char text[kMaxSent + 1];
    const int n = std::snprintf(text, sizeof text, "%s\n%s\n%s\n", kMagic, type, line3);
    if (n < 1 || size_t(n) > kMaxSent) return -1;
    return vlox_ice_agent_send(p->agent, reinterpret_cast<const uint8_t *>(text), n) == n ? 0 : -1;
}

void take_datagrams(VLoxIceRtt *p, uint64_t now) {
    uint8_t buf[255];
    uint64_t n = 0;
    while (vlox_ice_agent_recv(p->agent, buf, sizeof buf - 1, &n) == 0) {
        // The length check also keeps the terminator written below inside buf.
        if (n == 0 || n > kMaxReceived) continue;
        char *text = reinterpret_cast<char *>(buf);
        text[n] = 0;
        char *second = std::strchr(text, '\n');
        if (!second) continue;
        *second++ = 0;
        char *third = std::strchr(second, '\n');
        if (std::strcmp(text, kMagic) != 0 || !third) continue;  // line 2 must end with LF
        *third++ = 0;
        third[std::strcspn(third, "\n")] = 0;
        if (std::strcmp(second, "PONG") == 0) {
            uint64_t stamp = 0;
            // A PONG returns the stamp from our own PING, so the two players' clocks need not
            // agree. A stamp later than now is ignored.
            if (vlox_probe_read_stamp(third, &stamp) && now >= stamp) p->rtt_ms = vlox_probe_round_trip(stamp, now);
        } else if (std::strcmp(second, "PING") == 0 && third[0]) {
            send_text(p, "PONG", third);
        }
    }
}

// The relay restart rule; false when the pump ends here.
bool settle_connection(VLoxIceRtt *p, uint32_t state, uint64_t now) {
    if (connected(state)) return true;
    // Tested before the relay rule, so an agent that has already failed is not restarted.
    if (state == VLOX_ICE_FAILED) {
        std::snprintf(p->path, sizeof p->path, "failed");
        return false;
    }
    if (p->relay_tried || vlox_ice_agent_is_force_relay(p->agent) || !vlox_ice_agent_has_turn(p->agent)) return false;
    if (now - p->start_ms < kRelayAfterMs) return false;
    // Set before the attempt, so a restart that returns an error is not tried again on the next
    // pump.
    p->relay_tried = true;
    if (vlox_ice_agent_restart_force_relay(p->agent) == 0) {
        p->start_ms = now;
        p->rtt_ms = -1;
        std::snprintf(p->path, sizeof p->path, "pending");
    }
    // Polls again so that a state change caused by the restart is acted on in this same pump.
    vlox_ice_agent_poll(p->agent);
    state = vlox_ice_agent_state(p->agent);
    if (connected(state)) return true;
    if (state == VLOX_ICE_FAILED) std::snprintf(p->path, sizeof p->path, "failed");
    return false;
}

}  // namespace

int vlox_ice_rtt_open(VLoxIceRtt **out, const VLoxIceConfig *config, VLoxIceSignalFn on_signal, void *user) {
    if (!out) return -1;
    *out = nullptr;
    auto *p = new VLoxIceRtt;
    p->callback = on_signal;
    p->user = user;
    p->agent = vlox_ice_agent_create(config, forward, p);
    p->start_ms = vlox_os_monotonic_ms();
    if (!p->agent || vlox_ice_agent_start_gathering(p->agent) != 0) {
        vlox_ice_rtt_close(&p);
        return -1;
    }
    *out = p;
    return 0;
}

void vlox_ice_rtt_close(VLoxIceRtt **probe) {
    if (!probe || !*probe) return;
    // The agent goes first because its callback reads the probe.
    vlox_ice_agent_destroy((*probe)->agent);
    delete *probe;
    *probe = nullptr;
}

void vlox_ice_rtt_push_signal(VLoxIceRtt *p, const VLoxIceSignal *signal) {
    if (p) vlox_ice_agent_push_signal(p->agent, signal);
}

void vlox_ice_rtt_pump(VLoxIceRtt *p) {
    if (!p || !p->agent) return;
    vlox_ice_agent_poll(p->agent);
    const uint64_t now = vlox_os_monotonic_ms();
    if (!settle_connection(p, vlox_ice_agent_state(p->agent), now)) return;
    vlox_ice_agent_selected_info(p->agent, p->path, sizeof p->path, nullptr, 0, nullptr, 0);
    take_datagrams(p, now);
    if (now >= p->next_ping_ms) {
        char stamp[24];
        std::snprintf(stamp, sizeof stamp, "%llu", static_cast<unsigned long long>(now));
        // A failed send leaves the due time alone, so the next connected pump tries again.
        if (send_text(p, "PING", stamp) == 0) p->next_ping_ms = now + kPingEveryMs;
    }
}

uint32_t vlox_ice_rtt_state(const VLoxIceRtt *p) { return p ? vlox_ice_agent_state(p->agent) : 0; }

int32_t vlox_ice_rtt_ms(const VLoxIceRtt *p) { return p ? p->rtt_ms : -1; }

// Returns the length of the full text even when buf is smaller or null.
int vlox_ice_rtt_selected_path(const VLoxIceRtt *p, char *buf, size_t size) {
    const char *text = !p ? "none" : p->path[0] ? p->path : "pending";
    if (buf && size) std::snprintf(buf, size, "%s", text);
    return int(std::strlen(text));
}

int vlox_ice_rtt_relay_tried(const VLoxIceRtt *p) { return p && p->relay_tried ? 1 : 0; }
