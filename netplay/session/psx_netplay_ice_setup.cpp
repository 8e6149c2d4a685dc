/*
 * Builds the ICE configuration in layers: the lobby's credentials come first, the PSX_NET_*
 * switches may replace them, and built-in defaults fill what is left. The chosen texts are kept in
 * g_np and the configuration points at them, so a later setup call rewrites what an earlier
 * configuration refers to. The relay rules run after the layers are settled, because they depend
 * on whether any source gave a TURN server. A refusal returns -1 with `ready` still false, even
 * though `out` is already partly filled.
 */
#include "netplay/session/psx_netplay_ice_setup.h"

#include <cstdio>
#include <cstdlib>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_lobby_link.h"
#include "netplay/transport/vlox_address.h"
#include "platform/env/psx_env.h"
#include "platform/host_clock.h"

namespace {

// Together with kTurnWaitPassMs this bounds the wait for credentials: 200 passes of 10 ms block
// the caller for about 2 seconds.
constexpr int kTurnWaitPasses = 200;
constexpr size_t kBindRows = 8;
constexpr uint32_t kTurnWaitPassMs = 10;

// Zero and negative ports count as unset: port_or(0, 3478) gives 3478, while port_or(5000, 3478)
// gives 5000.
unsigned port_or(int port, unsigned fallback) { return port < 1 ? fallback : unsigned(port); }

// The lobby's credentials, asked for and waited on when it has none yet.
bool lobby_turn(NpLobbyTurn *turn) {
    if (!psx_lobby_connected()) return false;
    if (np_lobby_turn_credentials(turn)) return true;
    // The request is sent once; the loop then pumps the lobby client between checks, since this
    // wait holds up the thread that would otherwise do it.
    np_lobby_request_turn_credentials();
    for (int i = 0; i < kTurnWaitPasses; i++) {
        if (np_lobby_turn_credentials(turn)) return true;
        np_lobby_pump();
        psx_host_sleep_ms(kTurnWaitPassMs);
    }
    return false;
}

// PSX_NET_FORCE_TURN when set, else the record's flag.
bool force_turn(const PsxNetplayConfig &c) {
    const int wish = psx_env_flag(PsxEnv::PSX_NET_FORCE_TURN);
    // A negative flag leaves the choice to the record; a zero flag turns forcing off even when the
    // record asks for it.
    return wish >= 0 ? wish != 0 : c.force_turn != 0;
}

}  // namespace

int np_ice_setup(const PsxNetplayConfig &c, bool controlling, NpIceSetup *out) {
    NpState &np = g_np;
    *out = NpIceSetup{};
    // The best-ranked address of the host is the agent's bind address.
    VLoxIceConfig &ice = out->config;
    np.turn_configured = 0;
    // Texts of an earlier start must not survive: ice_bind is later tested for being empty, and a
    // stale address would be bound again.
    np.stun_host[0] = np.turn_host[0] = np.turn_user[0] = np.turn_pass[0] = np.ice_bind[0] = '\0';
    // Stays null until the lobby or a switch names a server, which is how the default host and the
    // "(default)" text in the log are chosen.
    const char *stun_host = nullptr;
    unsigned stun_port = kNpDefaultStunPort, turn_port = 0;

    NpLobbyTurn turn{};
    if (lobby_turn(&turn)) {
        // The lobby can supply TURN without STUN; the STUN host and port then stay open for the
        // later layers.
        if (turn.stun_host[0]) {
            np_keep(np.stun_host, turn.stun_host);
            stun_host = np.stun_host;
            stun_port = port_or(turn.stun_port, kNpDefaultTurnPort);
        }
        np_keep(np.turn_host, turn.turn_host);
        np_keep(np.turn_user, turn.turn_user);
        np_keep(np.turn_pass, turn.turn_pass);
        turn_port = port_or(turn.turn_port, kNpDefaultTurnPort);
        np.turn_configured = 1;
    }
    // The switch replaces the lobby's host but keeps its port unless PSX_NET_STUN_PORT gives one.
    // With a lobby port of 5000 and the host switch alone, the result is the new host on port
    // 5000.
    if (const char *host = psx_env_text(PsxEnv::PSX_NET_STUN_HOST)) {
        np_keep(np.stun_host, host);
        stun_host = np.stun_host;
        if (stun_port == 0) stun_port = kNpDefaultTurnPort;
        if (int64_t port = 0; psx_env_number(PsxEnv::PSX_NET_STUN_PORT, &port)) stun_port = unsigned(port);
    }
    const char *th = psx_env_text(PsxEnv::PSX_NET_TURN_HOST), *tu = psx_env_text(PsxEnv::PSX_NET_TURN_USER),
               *tp = psx_env_text(PsxEnv::PSX_NET_TURN_PASS);
    // The three texts count only as a set, so a partial one leaves the lobby's TURN server in
    // place. A full set starts from port 3478 and does not inherit the lobby's TURN port.
    if (th && tu && tp) {
        np_keep(np.turn_host, th);
        np_keep(np.turn_user, tu);
        np_keep(np.turn_pass, tp);
        int64_t port = kNpDefaultTurnPort;
        psx_env_number(PsxEnv::PSX_NET_TURN_PORT, &port);
        turn_port = unsigned(port);
        np.turn_configured = 1;
    }
    if (!stun_host) np_keep(np.stun_host, kNpDefaultStunHost);
    VLoxIpv4Candidate rows[kBindRows];
    // Only the first row is used. With no address found, ice_bind stays empty and the agent gets a
    // null bind address.
    if (vlox_ipv4_enumerate(rows, kBindRows) > 0) np_keep(np.ice_bind, rows[0].address);
    np.stun_port = stun_port ? stun_port : kNpDefaultStunPort;
    np.turn_port = turn_port;

    ice.stun_host = np.stun_host;
    ice.stun_port = uint16_t(np.stun_port);
    ice.controlling = controlling ? 1 : 0;
    ice.bind_addr = np.ice_bind[0] ? np.ice_bind : nullptr;
    const char *bind_shown = np.ice_bind[0] ? np.ice_bind : "(any)";
    if (np.turn_configured) {
        ice.turn_host = np.turn_host;
        ice.turn_port = uint16_t(np.turn_port);
        ice.turn_user = np.turn_user;
        ice.turn_pass = np.turn_pass;
        // The password is a secret: the line names the user only.
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n",
                     stun_host ? stun_host : "(default)", np.stun_port, np.turn_host, np.turn_port, np.turn_user,
                     bind_shown);
    } else {
        std::fprintf(
            stderr,
            "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \u2014 online NivQ requires Coturn (lobby "
            "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
            stun_host ? stun_host : "(default)", np.stun_port, bind_shown);
        if (!psx_env_flag(PsxEnv::PSX_NET_ALLOW_STUN_ONLY)) {
            np_refuse(
                "ICE has no TURN server: the lobby's TURN credentials or PSX_NET_TURN_HOST, PSX_NET_TURN_USER "
                "and PSX_NET_TURN_PASS are missing (PSX_NET_ALLOW_STUN_ONLY=1 allows STUN alone)");
            return -1;
        }
    }
    if (force_turn(c)) {
        if (!np.turn_configured) {
            std::fprintf(stderr,
                         "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                         "PSX_NET_TURN_*)\n");
            np_refuse(
                "FORCE_TURN needs a TURN server: the lobby's TURN credentials or PSX_NET_TURN_HOST, "
                "PSX_NET_TURN_USER and PSX_NET_TURN_PASS are missing");
            return -1;
        }
        ice.force_relay = 1;
        std::fprintf(
            stderr,
            "psx_netplay: FORCE_TURN \u2014 ICE will use relay-only candidates (host match_caps / all peers)\n");
    }
    // This is a warning, not a refusal: setup still succeeds.
    if (!(psx_lobby_connected() && psx_lobby_in_lobby()))
        std::fprintf(stderr,
                     "psx_netplay: ICE started without a lobby: no signalling channel is present, the peers "
                     "cannot exchange candidates\n");
    out->ready = true;
    return 0;
}

// An empty joined id leaves the stored lobby_id as it was, and the direct branch changes nothing
// but the label.
void np_ice_note_lobby() {
    NpState &np = g_np;
    if (psx_lobby_connected() && psx_lobby_in_lobby()) {
        np_keep(np.match_label, "hosted_lobby");
        np_keep(np.lobby_server, np_lobby_default_url());
        if (const char *id = np_lobby_joined_id(); id[0]) np_keep(np.lobby_id, id);
        np.is_host = np_lobby_is_host();
    } else {
        np_keep(np.match_label, "direct_ip");
    }
}
