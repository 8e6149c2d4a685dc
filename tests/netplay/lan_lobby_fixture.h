#pragma once
// A LAN lobby test in a folder of its own, with every LAN global back to its
// start value before and after.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "tests/netplay/lan_lobby_reset.h"
#include "tests/support/temp_dir.h"

class LanLobbyTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        reset_lan_globals();
    }
    void TearDown() override {
        reset_lan_globals();
        if (receiver_ >= 0) close(receiver_);
        psx_test::TempDirTest::TearDown();
    }

    // A socket on 127.0.0.1 standing in for another player: its address.
    sockaddr_in other_player() {
        if (receiver_ < 0) {
            receiver_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(receiver_, reinterpret_cast<sockaddr *>(&a), sizeof a);
            socklen_t len = sizeof receiver_addr_;
            getsockname(receiver_, reinterpret_cast<sockaddr *>(&receiver_addr_), &len);
        }
        return receiver_addr_;
    }
    // The datagrams that player received, in order, each up to its first line
    // feed when `first_line`.
    std::string received(bool first_line = true) {
        std::string all;
        char buf[2048];
        for (int tries = 0; tries < 100; tries++) {
            const ssize_t n = recv(receiver_, buf, sizeof buf, 0);
            if (n < 0) {
                if (!all.empty() || tries > 20) break;
                usleep(2000);
                continue;
            }
            std::string d(buf, size_t(n));
            if (first_line) d = d.substr(0, d.find('\n'));
            all += d + ";";
        }
        return all;
    }

    // A lobby hosted from this folder: endpoint, the host's seat 0.
    QeLanLobbyState host_lobby(int seats = 4) {
        QeLanLobbyState s;
        s.lobby_name = "Room";
        s.host_endpoint = "0.0.0.0:7777";
        s.max_slots = seats;
        s.slot_names[0] = "Host";
        s.slot_ids[0] = "host-id";
        EXPECT_TRUE(qe_np_write_lan_state(s));
        g_lnch_hosting_lan = true;
        return s;
    }

    QeLanLobbyState file_state() {
        QeLanLobbyState s;
        EXPECT_TRUE(qe_np_read_lan_state(&s));
        return s;
    }

    void deliver(const std::string &text, const sockaddr_in &from) {
        qe_np_lan_handle_datagram(text.c_str(), text.size(), from);
    }

    static sockaddr_in address(const char *ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        return a;
    }

    int receiver_ = -1;
    sockaddr_in receiver_addr_{};
};
