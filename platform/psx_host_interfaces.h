#pragma once
// The host's network interfaces, one entry per interface and address as the
// system lists them (getifaddrs): the readers of the LAN addresses and of the
// ICE candidates walk them here.
#include <cstdint>
#include <functional>

struct PsxHostInterface {
    const char *name;
    bool up, loopback;
    bool has_ipv4;
    uint32_t ipv4;  // host byte order, when has_ipv4
};

// Calls `visit` for each entry until it returns false. False when the list
// cannot be read.
bool psx_host_interfaces(const std::function<bool(const PsxHostInterface &)> &visit);
