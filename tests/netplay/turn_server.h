#pragma once
// coturn's turnserver on a loopback port of a block held for the test (or
// on an address inside a network namespace the test made), started with
// explicit arguments and stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netns.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_stun.h"
#include "service_process.h"
#include "tests/support/free_port.h"
#include "tests/support/port_block.h"

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_loopback_udp_port() { return psx_test::free_loopback_port(SOCK_DGRAM); }

// coturn on a loopback port with the arguments every test gives it (no
// configuration file, TLS, DTLS or CLI; log to standard output; pid file and
// user database in its own folder) and the test's own; ready once it answers
// a Binding request. Its ports come from a block held while it lives:
// coturn waits forever for a listening port another process took first (it
// tries to bind it again and again), and fails allocations on relay ports in
// use, so a port that was merely free a moment ago does not do.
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

    // Starts it with the arguments `extra` gives; `ready_line`, when given,
    // is a log line to wait for first. False when it does not start or
    // answer; what it printed then goes to standard error for the failure's
    // message.
    bool start(const std::vector<std::string> &extra, const char *ready_line = nullptr) {
        if (launch(extra, ready_line)) return true;
        startup_log_ += log();
        process_.stop();
        fprintf(stderr, "turnserver did not start; it printed:\n%s", startup_log_.c_str());
        return false;
    }
    uint16_t port() const { return port_; }
    // The arguments that make it relay from its address on kRelayPorts ports
    // of its block (the 17th on). With fewer ports coturn sometimes cannot
    // place an allocation ("508 Cannot create socket").
    static constexpr int kRelayPorts = 16;
    std::vector<std::string> relay_args() const {
        const int first = ports_.first() + 16;
        return {"--relay-ip=" + ip_, "--min-port=" + std::to_string(first),
                "--max-port=" + std::to_string(first + kRelayPorts - 1)};
    }
    static_assert(16 + kRelayPorts <= psx_test::PortBlock::kSize, "the relay's ports lie in the block");
    const std::string &ip() const { return ip_; }
    // What it logged since the last call, for a failure's message.
    std::string log() {
        std::string all;
        for (const std::string &line : process_.lines(50)) all += line + "\n";
        return all;
    }

    // Runs it inside the namespace `ns` on `ip` (an address there) and
    // coturn's standard port: nothing else listens in a namespace the test
    // made. Called before start.
    void place_in(const std::string &ns, const std::string &ip) {
        ns_ = ns;
        ip_ = ip;
    }

private:
    bool launch(const std::vector<std::string> &extra, const char *ready_line) {
        if (!ports_.first()) {
            startup_log_ = "no block of free ports\n";
            return false;
        }
        port_ = ns_.empty() ? ports_.first() : 3478;
        // Two relay threads whatever the machine: coturn's default is one per
        // CPU, which on a large machine makes its start-up slow and heavy.
        std::vector<std::string> argv = {PSX_TURNSERVER,
                                         "-n",
                                         "--relay-threads=2",
                                         "--listening-ip=" + ip_,
                                         "--listening-port=" + std::to_string(port_),
                                         "--no-tls",
                                         "--no-dtls",
                                         "--no-cli",
                                         "--log-file=stdout",
                                         "--simple-log",
                                         "--pidfile=" + dir_ + "/turnserver.pid",
                                         "--userdb=" + dir_ + "/turndb"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!ns_.empty()) argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns_});
        if (!process_.start(argv)) return false;
        if (ready_line)
            for (std::string line; line.find(ready_line) == std::string::npos; startup_log_ += line + "\n")
                if (!process_.read_line(line, 10000)) return false;
        // Up to about 10 s: a loaded machine can take seconds to start it.
        VLoxExternalIpv4Config config{ip_.c_str(), port_, 200};
        bool answered = false;
        const auto ask = [&] {
            char out[64];
            for (int i = 0; i < 50 && !answered; i++)
                answered = vlox_external_ipv4_discover(&config, out, sizeof out) == 0;
        };
        if (ns_.empty())
            ask();
        else
            TestNetns::inside(ns_, ask);
        return answered;
    }

    std::string dir_, startup_log_;
    psx_test::PortBlock ports_;  // its listening port first, the relay's from the 17th
    ServiceProcess process_;
    std::string ns_, ip_ = "127.0.0.1";
    uint16_t port_ = 0;
};

// coturn as a plain STUN server.
class StunOnlyTurnServer {
public:
    bool start() { return server_.start({"--stun-only"}); }
    uint16_t port() const { return server_.port(); }

private:
    Coturn server_;
};

// coturn as STUN and TURN server with long-term credentials for a test user
// ("player", "secret", realm "vlox.test"), relaying from its listening
// address; on loopback it allows loopback peers.
class TurnRelay {
public:
    static constexpr const char *kUser = "player";
    static constexpr const char *kPassword = "secret";
    static constexpr int kRelayPorts = Coturn::kRelayPorts;

    bool start() { return start_with({"--allow-loopback-peers"}); }
    bool start_in(const std::string &ns, const std::string &ip) {
        server_.place_in(ns, ip);
        return start_with({});
    }
    uint16_t port() const { return server_.port(); }
    const std::string &ip() const { return server_.ip(); }
    std::string log() { return server_.log(); }

private:
    bool start_with(const std::vector<std::string> &more) {
        std::vector<std::string> args = server_.relay_args();
        args.insert(args.end(),
                    {"--lt-cred-mech", std::string("--user=") + kUser + ":" + kPassword, "--realm=vlox.test"});
        args.insert(args.end(), more.begin(), more.end());
        return server_.start(args, "Relay ports initialization done");
    }

    Coturn server_;
};
