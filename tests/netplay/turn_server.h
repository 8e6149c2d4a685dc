#pragma once
// coturn's turnserver as a STUN server on a free loopback port, started with
// explicit arguments (no configuration file, no TLS, DTLS or CLI, log to
// standard output) and stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netplay/vlox_platform.h"
#include "netplay/vlox_stun.h"
#include "service_process.h"

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_loopback_udp_port() {
    VLoxSocket s = vlox_os_socket_create_dgram();
    sockaddr_in a{};
    vlox_os_resolve_sockaddr("127.0.0.1", 0, &a);
    vlox_os_bind(s, &a);
    socklen_t len = sizeof a;
    getsockname(int(s), reinterpret_cast<sockaddr *>(&a), &len);
    vlox_os_socket_destroy(&s);
    return ntohs(a.sin_port);
}

class StunOnlyTurnServer {
public:
    StunOnlyTurnServer() {
        char pattern[] = "/tmp/vlox_turn_XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    ~StunOnlyTurnServer() {
        process_.stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Starts it and waits until it answers a Binding request; false on failure.
    bool start() {
        port_ = free_loopback_udp_port();
        const std::string &dir = dir_;
        if (!process_.start({PSX_TURNSERVER, "-n", "--listening-ip=127.0.0.1",
                             "--listening-port=" + std::to_string(port_), "--stun-only", "--no-tls", "--no-dtls",
                             "--no-cli", "--log-file=stdout", "--simple-log", "--pidfile=" + dir + "/turnserver.pid",
                             "--userdb=" + dir + "/turndb"}))
            return false;
        VLoxExternalIpv4Config config{"127.0.0.1", port_, 200};
        char out[64];
        // Up to about 20 s: a loaded machine can take seconds to start it.
        for (int i = 0; i < 100; i++)
            if (vlox_external_ipv4_discover(&config, out, sizeof out) == 0) return true;
        return false;
    }
    uint16_t port() const { return port_; }

private:
    std::string dir_;
    ServiceProcess process_;
    uint16_t port_ = 0;
};
