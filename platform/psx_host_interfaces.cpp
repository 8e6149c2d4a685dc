/*
 * Walks the getifaddrs list and passes each entry to the visitor. The name points into that list,
 * which is freed before returning, so a visitor must copy a name it keeps.
 */
#include "platform/psx_host_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

bool psx_host_interfaces(const std::function<bool(const PsxHostInterface &)> &visit) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        PsxHostInterface entry{a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, false, 0};
        // An interface can come without an address; it is still visited, with has_ipv4 false.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            entry.has_ipv4 = true;
            entry.ipv4 = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        }
        if (!visit(entry)) break;
    }
    freeifaddrs(list);
    return true;
}
