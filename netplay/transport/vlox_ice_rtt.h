#pragma once
// Round-trip probe over ICE: a short-lived ICE agent between two players,
// signalled like a game session, exchanging "VLOXIR1" PING and PONG texts
// every two seconds once connected, and naming the path ICE selected. With a
// TURN server it restarts once as relay-only after 3,500 ms without a
// connection. Polled on the thread that owns it.
#include <cstddef>
#include <cstdint>

#include "netplay/transport/vlox_ice_agent.h"

struct VLoxIceRtt;

int vlox_ice_rtt_open(VLoxIceRtt **out, const VLoxIceConfig *config, VLoxIceSignalFn on_signal, void *user);
void vlox_ice_rtt_close(VLoxIceRtt **probe);
void vlox_ice_rtt_push_signal(VLoxIceRtt *probe, const VLoxIceSignal *signal);
void vlox_ice_rtt_pump(VLoxIceRtt *probe);
uint32_t vlox_ice_rtt_state(const VLoxIceRtt *probe);
// The last round trip in ms; -1 until measured, after a relay restart, or for null.
int32_t vlox_ice_rtt_ms(const VLoxIceRtt *probe);
// "pending", "failed" or the selected path ("none" for null); its length.
int vlox_ice_rtt_selected_path(const VLoxIceRtt *probe, char *buf, size_t size);
// Whether the probe has used its one relay-only restart.
int vlox_ice_rtt_relay_tried(const VLoxIceRtt *probe);
