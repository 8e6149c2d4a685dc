#pragma once
// Two players, each behind a NAT router of its own, and a "public" network
// between the routers, all in network namespaces the test makes:
//
//   player 0  192.168.1.2 -- 192.168.1.1  router 0  198.51.100.2 --+
//                                                                   198.51.100.1  public  203.0.113.1
//   player 1  192.168.2.2 -- 192.168.2.1  router 1  203.0.113.2  --+
//
// The public namespace routes between its two TEST-NET networks (servers the
// test starts there listen on 198.51.100.1); the routers masquerade what
// leaves their WAN side with nftables. A cone NAT keeps a flow's source port
// where it can, so one mapping serves every destination; a symmetric one
// takes a random port for each new destination, which defeats hole punching.
// What the public network cannot deliver goes to a sink host (192.0.2.2).
#include <string>

#include "netns.h"

struct NatWorld {
    static constexpr const char *kPublicIp = "198.51.100.1";
    static constexpr const char *kRouterWan[2] = {"198.51.100.2", "203.0.113.2"};
    static constexpr const char *kPlayerIp[2] = {"192.168.1.2", "192.168.2.2"};

    TestNetns netns;
    std::string pub, sink, router[2], player[2];

    // Builds it; empty on success, else the step that failed.
    std::string build(bool symmetric) {
        pub = netns.add("pub");
        for (int i = 0; i < 2; i++) {
            router[i] = netns.add("r" + std::to_string(i));
            player[i] = netns.add("p" + std::to_string(i));
        }
        if (pub.empty() || router[0].empty() || router[1].empty() || player[0].empty() || player[1].empty())
            return "namespaces";
        const std::string pub_side[2] = {"198.51.100.1", "203.0.113.1"};
        for (int i = 0; i < 2; i++) {
            const std::string lan = "192.168." + std::to_string(i + 1);
            if (!netns.link(pub, "wan" + std::to_string(i), pub_side[i] + "/24", router[i], "wan",
                            std::string(kRouterWan[i]) + "/24"))
                return "public link " + std::to_string(i);
            if (!netns.link(router[i], "lan", lan + ".1/24", player[i], "eth0", lan + ".2/24"))
                return "home link " + std::to_string(i);
            if (!netns.run(router[i], {"route", "add", "default", "via", pub_side[i]}) ||
                !netns.run(player[i], {"route", "add", "default", "via", lan + ".1"}))
                return "routes " + std::to_string(i);
            if (!TestNetns::set_net_sysctl(router[i], "ipv4/ip_forward", "1")) return "forwarding " + std::to_string(i);
            // A home router's firewall drops what nobody inside asked for
            // before the connection tracker keeps it: a kept entry would
            // take the mapping a player's own first datagram to that
            // address needs.
            const std::string rules = std::string(
                                          "add table ip nat; "
                                          "add chain ip nat post { type nat hook postrouting priority 100; }; "
                                          "add rule ip nat post oifname \"wan\" masquerade") +
                                      (symmetric ? " fully-random" : "") +
                                      "; add table ip filter; "
                                      "add chain ip filter input { type filter hook input priority 0; }; "
                                      "add rule ip filter input iifname \"wan\" ct state new drop";
            if (!TestNetns::exec(router[i], {"/usr/sbin/nft", rules}))
                return "nftables masquerade " + std::to_string(i);
        }
        if (!TestNetns::set_net_sysctl(pub, "ipv4/ip_forward", "1")) return "public forwarding";
        // Like the internet, the public network takes datagrams to private
        // addresses and loses them: its default route leads to a host that
        // does not forward. With no route at all a send would fail at once,
        // and coturn closes an allocation whose relay socket saw that error.
        sink = netns.add("sink");
        if (sink.empty() || !netns.link(pub, "void", "192.0.2.1/24", sink, "void", "192.0.2.2/24") ||
            !netns.run(pub, {"route", "add", "default", "via", "192.0.2.2"}))
            return "public default route";
        return "";
    }
};
