#pragma once
// coturn's turnserver on a free loopback port, started with explicit
// arguments and stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "netplay/vlox_platform.h"
#include "netplay/vlox_stun.h"
#include "service_process.h"
#include "tests/support/free_port.h"

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_loopback_udp_port() { return psx_test::free_loopback_port(SOCK_DGRAM); }

// coturn on a free loopback port with the arguments every test gives it (no
// configuration file, TLS, DTLS or CLI; log to standard output; pid file and
// user database in its own folder) and the test's own; ready once it answers
// a Binding request.
class Coturn {
public:
    Coturn() {
        char pattern[] = "/tmp/vlox_turn_XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    ~Coturn() {
        process_.stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Starts it with the arguments `extra` gives (asked again for each try,
    // so that ports it picks are new); `ready_line`, when given, is a log
    // line to wait for first. Now and then coturn stalls in its start-up and
    // never gets there: it is then stopped and started once more on new
    // ports. False when it does not start or answer.
    using Args = std::function<std::vector<std::string>()>;
    bool start(const Args &extra, const char *ready_line = nullptr) {
        for (int attempt = 0; attempt < 2; attempt++) {
            if (try_start(extra(), ready_line)) return true;
            process_.stop();
        }
        return false;
    }
    uint16_t port() const { return port_; }

private:
    bool try_start(const std::vector<std::string> &extra, const char *ready_line) {
        port_ = free_loopback_udp_port();
        std::vector<std::string> argv = {PSX_TURNSERVER, "-n", "--listening-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(port_), "--no-tls", "--no-dtls",
                                         "--no-cli", "--log-file=stdout", "--simple-log",
                                         "--pidfile=" + dir_ + "/turnserver.pid", "--userdb=" + dir_ + "/turndb"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!process_.start(argv)) return false;
        if (ready_line)
            for (std::string line; line.find(ready_line) == std::string::npos;)
                if (!process_.read_line(line, 10000)) return false;
        // Up to about 10 s: a loaded machine can take seconds to start it.
        VLoxExternalIpv4Config config{"127.0.0.1", port_, 200};
        char out[64];
        for (int i = 0; i < 50; i++)
            if (vlox_external_ipv4_discover(&config, out, sizeof out) == 0) return true;
        return false;
    }

    std::string dir_;
    ServiceProcess process_;
    uint16_t port_ = 0;
};

// coturn as a plain STUN server.
class StunOnlyTurnServer {
public:
    bool start() { return server_.start([] { return std::vector<std::string>{"--stun-only"}; }); }
    uint16_t port() const { return server_.port(); }

private:
    Coturn server_;
};
