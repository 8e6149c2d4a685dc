#pragma once
// The player's own addresses for the launcher's netplay pages (the local
// IPv4 addresses by adapter, the external one from an address service) and
// the LAN player id of this process. Launcher thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TovrelLauncherCNetplayLocalAddress;

// One network adapter as the system lists it.
struct QeNpAdapterRow {
    std::string name;  // friendly name, UTF-8
    bool up = false;
    bool loopback = false;
    std::vector<std::string> ipv4;  // dotted addresses in the system's order
};
// Where the adapter rows come from (null: the system's interfaces).
using QeNpAdapterSource = std::vector<QeNpAdapterRow> (*)();
void qe_np_set_adapter_source(QeNpAdapterSource source);

struct QeNpLocalAddress {
    std::string address, label;
};
// The IPv4 addresses of the adapters that are up and not loopback, in adapter
// order, without 0.0.0.0, 127.0.0.1 or repeats (a repeat keeps the first
// adapter's name).
std::vector<QeNpLocalAddress> qe_np_collect_local_addresses();

// The first address (cut to size - 1) and 1; "Unavailable" and 0 when none.
int qe_np_local_ip(void *user, char *buf, size_t size);
// Entry `index` of the list into out (zeroed first); 1 when it has an address.
int qe_np_local_address_get(void *user, int index, TovrelLauncherCNetplayLocalAddress *out);

// The external address as the service named by PSX_NET_EXTERNAL_IP_HOST
// answers a plain HTTP GET on port 80 (no service configured: 0).
int qe_np_external_ip(void *user, char *buf, size_t size);
// The same against a given host and port; sending and receiving are bounded
// by 3 s each.
int qe_np_external_ip_query(const char *host, const char *port, char *buf, size_t size);
// The address in a whole reply: status 200, and a body (after the blank line)
// whose first run of digits and dots is a dotted IPv4 address. 1 and the
// address (cut to size - 1), else 0.
int qe_np_external_ip_from_reply(const std::string &reply, char *buf, size_t size);

// This process's LAN player id: the online lobby's player id when one was
// assigned before the first call, else a random 36-character id; the same
// for the whole process.
const char *qe_np_lan_local_player_id();
