#pragma once
// The LAN lobby's text datagrams ("NIVQ1".."NIVQ4" headers, one field per
// line) and what host and guest do with each: the lobby socket, the host's
// table of guest addresses, the senders' formats and the handlers. Main
// thread.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/lan_lobby/lan_lobby_state.h"

// The lobby socket (-1 when closed) and the guests' addresses by seat.
extern int g_lnch_lan_udp;
extern sockaddr_in g_lnch_lan_peers[8];
extern uint8_t g_lnch_lan_peer_ok[8];

constexpr size_t kQeLanMaxDatagram = 1535;

// Opens the lobby socket (non-blocking; bound to all addresses at `port`
// when asked); true when it is open.
bool qe_np_lan_udp_ensure(bool bind, int port);
// Closes it and forgets every guest address.
void qe_np_lan_udp_close();
// Sends text to an address; nothing when the socket is closed.
void qe_np_lan_udp_sendto(const sockaddr_in &to, const std::string &text);
// The port after the last ':' when it is 1..65535, else 7777.
int qe_np_lan_endpoint_port(const char *endpoint);
// A dotted IPv4 "address:port" endpoint (no name lookup); false otherwise.
bool qe_np_lan_endpoint_address(const std::string &endpoint, sockaddr_in *out);

// The senders' texts.
std::string qe_np_lan_format_beacon(const QeLanLobbyState &s);
std::string qe_np_lan_format_join();   // version 3, from the guest record's password
std::string qe_np_lan_format_leave();  // version 3
std::string qe_np_lan_format_update(const QeLanLobbyState &s, int version);  // 3 or 4
std::string qe_np_lan_format_start(uint32_t start_seq, const char *session_bios);

// Sends UPDATE versions 3 and 4 to every known guest.
void qe_np_lan_send_update_to_peers(const QeLanLobbyState &s);
// The guest record from the text after an UPDATE header: 0, or -1 when the
// text is cut short (the record is then unchanged).
int qe_np_lan_parse_nivq3_update(const char *text, QeLanLobbyState &s);
int qe_np_lan_parse_nivq2_update(const char *text, QeLanLobbyState &s);

// One received datagram (its text ends at `length`) and its sender, handled
// by the role this process has.
void qe_np_lan_handle_datagram(const char *text, size_t length, const sockaddr_in &from);

// The host empties an occupied guest seat: the state is written, the guest
// there gets a KICK (when its address is known) and the others the new
// seats. -1 for the host's seat, an empty seat, one past the seat count or a
// state file that cannot be read or written.
int qe_np_lan_host_kick(int seat);
// The host starts the match: started, the start counter advanced, the seats
// sent, then START to every known guest. -1 when the state file cannot be
// read or written.
int qe_np_lan_host_start(const char *session_bios);
