// The match settings the lobby views show and change: in a LAN lobby and
// outside any lobby the adapter's own values, in an online lobby the agreed
// capabilities. A host's change reaches the online lobby at once.
#include <algorithm>

#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/settings/frontend_config.h"

namespace {

// Out-of-range values move to the nearest bound instead of being refused: 0 becomes 2 and 25
// becomes 20.
int delay_clamped(int v) { return std::clamp(v, 2, 20); }
int prediction_clamped(int v) { return std::clamp(v, 2, 16); }
int flag(int v) { return v ? 1 : 0; }

// The agreed capabilities when online with valid ones, else null.
const PsxLobbyMatchCaps *online_caps() {
    // LAN mode is tested first, so a LAN lobby reads the adapter's values even while the lobby
    // client holds a valid record.
    if (qe_np_lan_mode()) return nullptr;
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    return caps->valid ? caps : nullptr;
}

// The adapter's values into a capability record.
void put_adapter_values(PsxLobbyMatchCaps &caps) {
    // Only the fields below are written; the aspect ratio, turbo loads and whatever else the
    // caller put in the record stay as they were.
    caps.valid = 1;
    caps.input_delay = delay_clamped(g_lnch_lobby_input_delay);
    caps.input_prediction = prediction_clamped(g_lnch_lobby_input_prediction);
    caps.force_input_relay = flag(g_lnch_force_input_relay);
    caps.force_turn = flag(g_lnch_force_turn);
    caps.rollback = flag(g_lnch_rollback);
    caps.multitap_analog = flag(g_lnch_multitap_analog);
}

// Shared tail of the setters. The value must be stored before the push, because the push reads the
// globals again. For a guest online only the global changes, and the getters go on showing the
// agreed capabilities. The result is 0 in either case.
int stored(int &setting, int value) {
    setting = value;
    if (psx_lobby_in_lobby() && psx_lobby_is_host()) qe_np_push_match_caps();
    return 0;
}

}  // namespace

PsxLobbyMatchCaps qe_netplay_caps_from_settings(const TovrelLauncherCSettings *s) {
    PsxLobbyMatchCaps caps{};
    const int aspect = s ? s->aspect : 0;
    // Aspect 1 gives 16:9 and 2 gives 21:9; any other value, or null settings, gives 4:3.
    caps.aspect_num = aspect == 1 ? 16 : aspect == 2 ? 21 : 4;
    caps.aspect_den = aspect == 1 ? 9 : aspect == 2 ? 9 : 3;
    if (s) {
        caps.turbo_loads = flag(s->turbo_loads);
        caps.auto_skip_fmv = flag(s->skip_fmv);
    }
    put_adapter_values(caps);
    // Must follow put_adapter_values, which has just written the adapter's own multitap value;
    // with null settings that one stands.
    if (s) caps.multitap_analog = flag(s->multitap_analog);
    return caps;
}

void qe_np_push_match_caps() {
    // Starts from a copy of the current record, so fields the adapter does not hold, such as the
    // aspect ratio, survive the push.
    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    // With nothing agreed yet the record starts zeroed, and a 4:3 aspect keeps its denominator
    // from being 0.
    if (!caps.valid) {
        caps = PsxLobbyMatchCaps{};
        caps.aspect_num = 4;
        caps.aspect_den = 3;
    }
    put_adapter_values(caps);
    psx_lobby_set_match_caps(&caps);
}

int qe_np_input_delay_get(void *) {
    const PsxLobbyMatchCaps *c = online_caps();
    // The lobby's number is clamped on reading; the adapter's own is returned as it is, since the
    // setter clamps before storing.
    return c ? delay_clamped(c->input_delay) : g_lnch_lobby_input_delay;
}
int qe_np_input_prediction_get(void *) {
    const PsxLobbyMatchCaps *c = online_caps();
    return c ? prediction_clamped(c->input_prediction) : g_lnch_lobby_input_prediction;
}
int qe_np_rollback_get(void *) {
    const PsxLobbyMatchCaps *c = online_caps();
    return c ? flag(c->rollback) : g_lnch_rollback;
}
int qe_np_force_turn_get(void *) {
    const PsxLobbyMatchCaps *c = online_caps();
    return c ? flag(c->force_turn) : g_lnch_force_turn;
}
int qe_np_force_input_relay_get(void *) {
    const PsxLobbyMatchCaps *c = online_caps();
    return c ? flag(c->force_input_relay) : g_lnch_force_input_relay;
}
int qe_np_multitap_analog_get(void *) {
    // Forced digital pads win over both the lobby's agreement and the adapter's value.
    if (g_force_digital_pads) return 0;
    const PsxLobbyMatchCaps *c = online_caps();
    return c ? flag(c->multitap_analog) : g_lnch_multitap_analog;
}

int qe_np_input_delay_set(void *, int value) { return stored(g_lnch_lobby_input_delay, delay_clamped(value)); }
int qe_np_input_prediction_set(void *, int value) {
    return stored(g_lnch_lobby_input_prediction, prediction_clamped(value));
}
int qe_np_rollback_set(void *, int value) { return stored(g_lnch_rollback, flag(value)); }
int qe_np_force_input_relay_set(void *, int value) { return stored(g_lnch_force_input_relay, flag(value)); }
int qe_np_multitap_analog_set(void *, int value) {
    // The condition covers both tests: a request to switch analog on is stored as 0 while digital
    // pads are forced.
    return stored(g_lnch_multitap_analog, value && !g_force_digital_pads ? 1 : 0);
}
int qe_np_force_turn_set(void *, int value) {
    // The stored flag stays unchanged, yet the caller gets the same 0 as after a stored change.
    if (qe_np_lan_mode()) return 0;  // a LAN match has no relay
    return stored(g_lnch_force_turn, flag(value));
}
