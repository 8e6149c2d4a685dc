#pragma once
// Round-trip probe over plain UDP: "VLOXDJ1" PING and PONG texts between two
// endpoints; the PONG echoes the PING's millisecond stamp. Polled; one thread
// per probe.
#include <cstdint>

struct VLoxRttProbe;
struct sockaddr_in;

// Bound to `local` ("host:port", empty host 0.0.0.0, port nonzero) or, for
// null, to 0.0.0.0 on an ephemeral port. 0 or -1.
int vlox_rtt_probe_open(VLoxRttProbe **out, const char *local);
void vlox_rtt_probe_close(VLoxRttProbe **probe);
// Null or empty clears the peer (0); -1 (peer cleared) when the text does not
// parse, has an empty host or port 0, or does not resolve.
int vlox_rtt_probe_set_peer(VLoxRttProbe *probe, const char *peer);
int vlox_rtt_probe_peer_known(const VLoxRttProbe *probe);
// Sends one PING stamped with the monotonic ms (stamp may be null).
int vlox_rtt_probe_ping_ts(VLoxRttProbe *probe, uint64_t *stamp);
int vlox_rtt_probe_ping(VLoxRttProbe *probe);
// Answers PINGs (a listener adopts the first PING's source as its peer) and
// measures PONGs: 1 with rtt set at the first PONG measured (when rtt is
// given), 0 when no more data waits, -1 on a socket error.
int vlox_rtt_probe_pump_ex(VLoxRttProbe *probe, int32_t *rtt, uint64_t *echo);
// The same, with the measured PONG's sender (may be null).
int vlox_rtt_probe_pump_from(VLoxRttProbe *probe, int32_t *rtt, uint64_t *echo, sockaddr_in *sender);
// The address the probe pings now: 0, or -1 without a peer.
int vlox_rtt_probe_peer_address(const VLoxRttProbe *probe, sockaddr_in *out);
int vlox_rtt_probe_pump(VLoxRttProbe *probe, int32_t *rtt);
// One PING to `peer` and its PONG within timeout_ms: 1 and rtt, else 0.
int vlox_rtt_probe_once(const char *peer, int timeout_ms, int32_t *rtt);
