#pragma once
// The stand-in online lobby service on free loopback ports, started by an
// argument vector and stopped by its process id.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/transport/vlox_platform.h"
#include "service_process.h"

struct LobbyService {
    ServiceProcess process;
    std::string host = "127.0.0.1";
    int ws_port = 0, udp_port = 0;
    // On 127.0.0.1, or on `address` inside the namespace `ns`.
    explicit LobbyService(const std::vector<std::string> &extra = {}, const std::string &ns = "",
                          const std::string &address = "") {
        std::string line;
        std::vector<std::string> argv = {PSX_SYSTEM_PYTHON3, PSX_LOBBY_SERVICE, "--ws-port", "0"};
        if (!ns.empty()) {
            argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns});
            argv.insert(argv.end(), {"--host", address});
            host = address;
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (process.start(argv))
            while (process.read_line(line, 20000) &&
                   std::sscanf(line.c_str(), "listening ws=%d udp=%d", &ws_port, &udp_port) != 2) {}
    }
    std::string url() const { return "ws://" + host + ":" + std::to_string(ws_port) + "/"; }
    std::string relay_endpoint() const { return host + ":" + std::to_string(udp_port); }
    // What it logged since the last call.
    std::string log() {
        std::string all;
        for (const std::string &l : process.lines()) all += l + "\n";
        return all;
    }
};

// Pumps this process's lobby client until cond holds, up to timeout_ms.
inline bool pump_until(const std::function<bool()> &cond, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        psx_lobby_pump();
        if (cond()) return true;
        vlox_os_sleep_micros(5000);
    }
    return false;
}
