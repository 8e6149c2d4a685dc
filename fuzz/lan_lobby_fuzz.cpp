// The LAN lobby's text datagrams as a host and as a remote guest handle them,
// with the host's state file in the working folder: the input picks the role
// and the lobby (seats, who sits where, a password), then a run of datagrams,
// each from the joined host, from a seated guest's address or from anyone
// else, with a kick or a start of the host's between them, and BEACON
// answers for the browser. The host's seats keep the member record's sizes
// (names of at most 63 bytes and a suffix, ids of 39), so a seat list always
// fits one UPDATE; a guest's record and seat stay in range. The sockets stay
// inside the target's network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/settings/frontend_config.h"
#include "fuzz/fuzz_network.h"
#include "fuzz/fuzz_support.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "tests/netplay/lan_lobby_reset.h"

// Stand-ins for two functions of the front end that these files reach: the
// session BIOS token a START names (its own file brings the BIOS resolver)
// and the reset of the settings' globals (the whole settings table).
void qe_np_set_session_bios_token(const char *) {}
void settings_table_reset_globals() {}

namespace {

sockaddr_in address(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

const char *const kHeaders[] = {"NIVQ1 PING",    "NIVQ1 BROWSE\n", "NIVQ3 JOIN\n",   "NIVQ1 JOIN\n",   "NIVQ3 LEAVE\n",
                                "NIVQ1 LEAVE\n", "NIVQ4 UPDATE\n", "NIVQ3 UPDATE\n", "NIVQ2 UPDATE\n", "NIVQ1 UPDATE\n",
                                "NIVQ1 START\n", "NIVQ1 KICK\n",   "NIVQ1 ERR\n",    "NIVQ1 BEACON\n"};

// The globals back to their start, the host's file gone.
void reset() {
    reset_lan_globals();
    std::remove(qe_np_lan_file().c_str());
}

void check_host() {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    FUZZ_REQUIRE(s.max_slots >= 2 && s.max_slots <= 8 && s.local_slot >= 0 && s.local_slot < s.max_slots);
    for (int k = 0; k < s.max_slots; k++) {
        // A JOIN's name is cut to 63 bytes; a unique name adds " (NN)".
        FUZZ_REQUIRE(s.slot_names[k].size() <= kQeLanNameBytes + 5 && s.slot_ids[k].size() <= kQeLanIdBytes);
        FUZZ_REQUIRE(s.slot_names[k].find('\n') == std::string::npos);
    }
    const std::string v3 = qe_np_lan_format_update(s, 3), v4 = qe_np_lan_format_update(s, 4);
    size_t lines3 = 0, lines4 = 0;
    for (char c : v3) lines3 += c == '\n';
    for (char c : v4) lines4 += c == '\n';
    FUZZ_REQUIRE(lines3 == size_t(5 + 2 * s.max_slots) && lines4 == size_t(5 + 6 * s.max_slots));
}

void check_guest() {
    const QeLanLobbyState &s = g_lnch_remote_lan_state;
    FUZZ_REQUIRE(s.max_slots >= 2 && s.max_slots <= 8);
    FUZZ_REQUIRE(g_lnch_lan_my_slot >= -1 && g_lnch_lan_my_slot < 8);
    FUZZ_REQUIRE(g_lnch_lan_discovered_n >= 0 && g_lnch_lan_discovered_n <= kQeLanDiscoveredMax);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_own_network();
    if (chdir(fuzz_dir().c_str()) != 0) std::abort();  // the state file's folder
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reset();
    psx_lobby_set_display_name("Me");
    FuzzInput in{data, size};
    const uint8_t role = in.u8();
    const bool host = role & 1;
    const sockaddr_in host_addr = address(0x7F000001, 7777);
    const sockaddr_in seat_addr[4] = {address(0x7F000001, 40001), address(0x7F000001, 40002),
                                      address(0x0A000005, 50000), address(0x7F000001, 40004)};
    if (host) {
        QeLanLobbyState s;
        s.lobby_name = in.text(20);
        s.host_endpoint = "0.0.0.0:7777";
        s.max_slots = 2 + in.u8() % 7;
        s.local_slot = 0;
        s.slot_names[0] = "Host";
        s.slot_ids[0] = "host-id";
        if (role & 2) s.password = qe_np_lan_password_digest("pw");
        for (int k = 1; k < s.max_slots && k < 4; k++)
            if (in.u8() & 1) {
                s.slot_names[k] = "G" + std::to_string(k);
                s.slot_ids[k] = "g" + std::to_string(k);
                g_lnch_lan_peers[k] = seat_addr[k];
                g_lnch_lan_peer_ok[k] = 1;
            }
        s.started = role & 4;
        if (!qe_np_write_lan_state(s)) return 0;
        g_lnch_hosting_lan = true;
        qe_np_lan_udp_ensure(true, 0);
    } else {
        g_lnch_joined_lan = g_lnch_remote_lan = true;
        g_lnch_lan_endpoint = role & 2 ? "0.0.0.0:7777" : "127.0.0.1:7777";
        g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
        qe_np_lan_udp_ensure(false, 0);
    }
    for (int i = 0; i < 64 && in.n; i++) {
        const uint8_t what = in.u8();
        if (host && what % 16 == 14) {
            qe_np_lan_host_kick(in.u8() % 9);
        } else if (host && what % 16 == 15) {
            qe_np_lan_host_start(in.u8() & 1 ? "scph1001" : nullptr);
        } else {
            std::string text = kHeaders[what % 14];
            text += in.text(255);
            if (what & 0x40) text += in.text(255) + in.text(255) + in.text(255) + in.text(255);
            const uint8_t from = in.u8();
            const sockaddr_in sender = from % 3 == 0   ? host_addr
                                       : from % 3 == 1 ? seat_addr[from / 3 % 4]
                                                       : address(0x7F000001 + from, 30000 + from);
            if (what % 14 == 13) {
                // A BEACON answer, as the browser reads it.
                QeLanDiscoveredLobby entry;
                if (qe_np_lan_beacon_entry(text.c_str() + 13, "192.168.1.20", 5, &entry))
                    qe_np_lan_insert_discovered(entry);
            } else {
                qe_np_lan_handle_datagram(text.c_str(), text.size(), sender);
            }
        }
        if (host)
            check_host();
        else
            check_guest();
    }
    reset();
    return 0;
}
