#pragma once
// UDP port probes for hosting and joining netplay, and the port of a
// "host:port" endpoint text. A probe binds an IPv4 UDP socket to 0.0.0.0 and
// the port, sends nothing and closes it again: the port is only tested.
#include <cstddef>

// Starts the socket layer once per process (nothing to start on Linux).
// 0 when started now, nonzero when already started.
int lng_net_startup();
// 1 when the port (1..65535) can be bound, else 0.
int launcher_udp_port_available(int port);
// The first bindable port of start .. start + count - 1 (start outside
// 1..65535: 7777; count 0 or less: 32), never past 65535; -1 when none.
int launcher_udp_find_free_port(int start, int count);
// Writes "0.0.0.0:%d" for the first bindable port of 7778..7809. 0 written,
// -1 otherwise (no port, no buffer or one under 16 bytes, text cut short).
int launcher_udp_prepare_guest_bind(char *out, size_t size);
// The port after the last ':' when it is 1..65535, else 7777.
int launcher_endpoint_port(const char *endpoint);
// Rewrites the text as "host:port" (an empty host becomes "0.0.0.0").
// 0 when it fit, -1 for a bad argument (text unchanged) or a cut text.
int launcher_endpoint_set_port(char *endpoint, size_t size, int port);
