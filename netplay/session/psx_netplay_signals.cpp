// ICE signals between the session's agent and the lobby, which carries them
// to the peers: a peer's local description and candidates arrive here as
// remote ones.
#include <cstring>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_lobby_link.h"
#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_session.h"

void host_on_signal(const VLoxIceSignal *signal, void *) {
    if (signal) np_lobby_send_signal(signal->kind, signal->flag, signal->text);
}

uint32_t np_incoming_signal_kind(uint32_t kind) {
    if (kind == VLOX_SIG_LOCAL_DESCRIPTION) return VLOX_SIG_REMOTE_DESCRIPTION;
    if (kind == VLOX_SIG_LOCAL_CANDIDATE) return VLOX_SIG_REMOTE_CANDIDATE;
    return kind;
}

void drain_lobby_signals() {
    if (!g_np.session) return;
    uint32_t kind = 0;
    uint8_t flag = 0;
    char text[sizeof(VLoxIceSignal{}.text)];
    while (np_lobby_poll_signal(&kind, &flag, text, int(sizeof text))) {
        VLoxIceSignal sig;
        std::memset(&sig, 0, sizeof sig);
        sig.kind = np_incoming_signal_kind(kind);
        sig.flag = flag;
        std::memcpy(sig.text, text, sizeof sig.text - 1);
        vlox_session_push_signal(g_np.session, &sig);
    }
}

void np_lobby_pump_if_used() {
    if (g_np.transport == kNpTransportIce || psx_lobby_connected()) np_lobby_pump();
}
