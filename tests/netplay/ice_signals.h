#pragma once
// What the lobby does with a peer's ICE signal before the local agent sees
// it: a local description and local candidates become remote ones.
#include "netplay/transport/vlox_ice_agent.h"

inline VLoxIceSignal as_remote_signal(const VLoxIceSignal &s) {
    VLoxIceSignal peer = s;
    if (s.kind == VLOX_SIG_LOCAL_DESCRIPTION) peer.kind = VLOX_SIG_REMOTE_DESCRIPTION;
    if (s.kind == VLOX_SIG_LOCAL_CANDIDATE) peer.kind = VLOX_SIG_REMOTE_CANDIDATE;
    return peer;
}
