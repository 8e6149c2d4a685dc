#pragma once
// The ICE configuration of a netplay start: STUN and TURN from the lobby's
// credentials or the PSX_NET_STUN_* / PSX_NET_TURN_* switches, the bind
// address, and the rules that refuse a start without a relay.
#include "netplay/session/psx_netplay_config.h"
#include "netplay/transport/vlox_ice_agent.h"

// The public STUN server used when nothing names another.
constexpr const char *kNpDefaultStunHost = "stun.l.google.com";
constexpr unsigned kNpDefaultStunPort = 19302;
constexpr unsigned kNpDefaultTurnPort = 3478;

// The configuration points into the module state's texts.
struct NpIceSetup {
    VLoxIceConfig config{};
    bool ready = false;  // every rule passed
};

// Fills `out` and keeps the texts for the diagnostics; 0, or -1 when the
// start is refused (the refusal line is printed).
int np_ice_setup(const PsxNetplayConfig &config, bool controlling, NpIceSetup *out);
// The match label, lobby server and id, and the host flag of an ICE match.
void np_ice_note_lobby();
