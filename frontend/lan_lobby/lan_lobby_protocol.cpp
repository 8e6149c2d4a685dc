/*
 * Runs a LAN lobby over text datagrams on one non-blocking UDP socket. Each datagram is handled by
 * the host or the guest side, depending on the role flags. The host reads the stored lobby record,
 * changes it, writes it back and then sends the seats to the peers whose addresses it knows. The
 * guest keeps its own copy of the record, which the host's updates replace, and finds its seat in
 * it. Peer addresses and BIOS offers are tables indexed by seat, so a seat that is freed must be
 * cleared there as well as in the record.
 */
#include "frontend/lan_lobby/lan_lobby_protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_disc.h"

// -1 means that no socket is open; sends are then dropped.
int g_lnch_lan_udp = -1;
sockaddr_in g_lnch_lan_peers[8] = {};
// An address in g_lnch_lan_peers counts only while its seat's flag here is set; freeing a seat
// clears the flag and leaves the old address behind.
uint8_t g_lnch_lan_peer_ok[8] = {};

namespace {

// Must match the length of the two peer tables above, which are indexed with it.
constexpr int kMaxSeats = 8;
constexpr int kDefaultPort = 7777;
// These sizes include a terminating null, so the longest text is one byte less: 447 for a JOIN.
constexpr size_t kBeaconBuffer = 768, kJoinBuffer = 448, kLeaveBuffer = 160, kStartBuffer = 128;
constexpr size_t kUpdate3Buffer = 1536, kUpdate4Buffer = 2048;
// A further seat is begun only while the update is no longer than this. That leaves 1535 - 1407 =
// 128 bytes for the last seat in version 3, and 2047 - 1887 = 160 in version 4, whose seats carry
// four more lines.
constexpr size_t kUpdate3Fill = 1407, kUpdate4Fill = 1887;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Cuts where snprintf into a buffer of that size would. A cut can take the final line feed, which
// is how the readers notice an incomplete field.
std::string cut(std::string text, size_t buffer) {
    if (text.size() > buffer - 1) text.resize(buffer - 1);
    return text;
}

// One line field of a datagram: its text, and whether a line feed ended it
// (else it ran to the end of the text). `present` is false past the end.
struct Field {
    std::string text;
    bool lf = false;
    bool present = false;
};

class Lines {
public:
    // Keeps a pointer into the caller's text, which must outlive the reader; the fields it returns
    // are copies.
    explicit Lines(const char *text) : p_(text) {}
    // At the end it returns an empty field without lf and does not move, so reading too many
    // fields is harmless. For example "7\n\nx" gives "7" and an empty field, both with lf, then
    // "x" without it.
    Field next() {
        Field f;
        if (!*p_) return f;
        f.present = true;
        const char *end = std::strchr(p_, '\n');
        f.text.assign(p_, end ? size_t(end - p_) : std::strlen(p_));
        f.lf = end != nullptr;
        p_ = end ? end + 1 : p_ + f.text.size();
        return f;
    }
    const char *rest() const { return p_; }

private:
    const char *p_;
};

// Text that does not begin with a number reads as 0, so an absent field turns into 0 and the
// caller's clamp or zero check deals with it.
int lenient_int(const std::string &s) { return std::atoi(s.c_str()); }
uint32_t lenient_u32(const std::string &s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 10)); }

int occupied_seats(const QeLanLobbyState &s) {
    int n = 0;
    // A seat is taken when it has a name; the id is not looked at. The host's own seat counts too.
    for (int k = 0; k < s.max_slots && k < kMaxSeats; k++) n += !s.slot_names[k].empty();
    return n;
}

void reply(const sockaddr_in &to, const char *text) { qe_np_lan_udp_sendto(to, text); }

bool same_address(const sockaddr_in &a, const sockaddr_in &b) {
    // Both sides are in network byte order, so they compare without conversion.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// --- host ---------------------------------------------------------------

// A seated guest repeats its JOIN every 400 ms from the address it joined
// from. Such a repeat can cross the host's START on the way; it must not
// reopen the lobby, or the guest launches the match while the host, its
// started flag cleared, never does.
bool is_join_pulse(const QeLanLobbyState &s, const std::string &id, const sockaddr_in &from) {
    const int seat = qe_np_lan_find_slot_by_id(s, id.c_str());
    return seat >= 0 && seat < kMaxSeats && g_lnch_lan_peer_ok[seat] && same_address(g_lnch_lan_peers[seat], from);
}

// Clears started (unless it is the seat's pulse), writes, then takes the
// seat's address and sends the seats.
void commit_join(QeLanLobbyState &s, int seat, const sockaddr_in &from, bool pulse) {
    // A new join reopens a started lobby, while a pulse must leave the flag alone.
    if (!pulse) s.started = false;
    qe_np_lan_sync_legacy_names(s);
    // If the record can't be written, the guest's address is not taken and no peer hears of the
    // seat.
    if (!qe_np_write_lan_state(s)) return;
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = 1;
    qe_np_lan_send_update_to_peers(s);
}

// Password, then seat: the seat, or -1 when refused (answered with ERR).
int admit(QeLanLobbyState &s, const std::string &id, const std::string &name, const std::string &password,
          const sockaddr_in &from) {
    // The password comes first, so a guest refused for it never reaches the seating step.
    if (!qe_np_lan_password_matches(password, s.password)) {
        reply(from, "NIVQ1 ERR\nbad_password\n");
        return -1;
    }
    const int seat = qe_np_lan_seat_guest(s, id.c_str(), name.c_str());
    if (seat < 0) reply(from, "NIVQ1 ERR\nfull\n");
    return seat;
}

void host_join_v3(const char *body, const sockaddr_in &from) {
    Lines lines(body);
    const Field id = lines.next(), name = lines.next();
    // A datagram cut within the id or the name is dropped without an answer. The password may run
    // to the end of the text.
    if (!id.lf || !name.lf) return;
    const Field password = lines.next();
    const Field prefer = lines.next(), can_open = lines.next(), can_scph = lines.next();
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    // The seat holds what a member record holds, so that every seat list
    // fits one UPDATE.
    const std::string seat_id = qe_np_lan_cut_utf8(id.text, kQeLanIdBytes);
    // Judged on the record as it stood before admit seats the id.
    const bool pulse = is_join_pulse(s, seat_id, from);
    const int seat = admit(s, seat_id, qe_np_lan_cut_utf8(name.text, kQeLanNameBytes), password.text, from);
    if (seat < 0) return;
    // The BIOS lines count only as a whole: a known preference word and both numbers, with just
    // the last allowed to lack its line feed. If the sender had to cut them, the seat keeps the
    // default entry.
    const bool bios_part = password.lf && prefer.lf && can_open.lf && !prefer.text.empty() && !can_open.text.empty() &&
                           !can_scph.text.empty() && (prefer.text == "openbios" || prefer.text == "scph1001");
    // Reset first, so that an offer from the seat's previous holder or an earlier join can't
    // remain.
    g_lnch_lan_slot_bios[seat] = kQeLanSlotBiosDefault;
    if (bios_part)
        qe_np_lan_record_offer(g_lnch_lan_slot_bios[seat], prefer.text == "openbios", lenient_int(can_open.text),
                               lenient_int(can_scph.text));
    commit_join(s, seat, from, pulse);
}

void host_join_v1(const char *body, const sockaddr_in &from) {
    Lines lines(body);
    const Field name = lines.next();
    if (!name.lf) return;
    const Field password = lines.next();
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    // This JOIN carries no id, so one is built from the sender's address and port. Repeats from
    // the same socket give the same id and find the same seat; port 7777, for instance, ends the
    // id in "-1e61".
    char id[32];
    std::snprintf(id, sizeof id, "nivq1-%08x-%04x", unsigned(ntohl(from.sin_addr.s_addr)),
                  unsigned(ntohs(from.sin_port)));
    const bool pulse = is_join_pulse(s, id, from);
    const int seat = admit(s, id, qe_np_lan_cut_utf8(name.text, kQeLanNameBytes), password.text, from);
    if (seat < 0) return;
    g_lnch_lan_slot_bios[seat] = kQeLanSlotBiosDefault;
    commit_join(s, seat, from, pulse);
}

// A LEAVE counts only from the address the seat it names joined from (its
// guest's own socket): anything else on the network changes nothing.
void host_leave(const char *body, const sockaddr_in &from) {
    // Cut exactly as host_join_v3 cuts it, or a long id would not match the one stored for the
    // seat.
    const std::string id = qe_np_lan_cut_utf8(Lines(body).next().text, kQeLanIdBytes);
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    int seat = -1;
    if (!id.empty()) {
        seat = qe_np_lan_find_slot_by_id(s, id.c_str());
    } else {
        // Without an id, the first occupied seat other than the host's is meant. The address check
        // below still has to match that seat.
        for (int k = 0; k < s.max_slots && seat < 0; k++)
            if (k != s.local_slot && !s.slot_names[k].empty()) seat = k;
    }
    if (seat < 0 || seat >= kMaxSeats || seat == s.local_slot || !g_lnch_lan_peer_ok[seat] ||
        !same_address(g_lnch_lan_peers[seat], from))
        return;
    s.slot_names[seat].clear();
    s.slot_ids[seat].clear();
    g_lnch_lan_slot_bios[seat] = kQeLanSlotBiosDefault;
    s.started = false;
    qe_np_lan_sync_legacy_names(s);
    qe_np_write_lan_state(s);
    // Cleared before the update goes out, so the guest that left is not sent the new seat list.
    g_lnch_lan_peer_ok[seat] = 0;
    qe_np_lan_send_update_to_peers(s);
}

void host_browse(const sockaddr_in &from) {
    QeLanLobbyState s;
    // A started lobby does not answer, so browsing guests get beacons from open lobbies only.
    if (!qe_np_read_lan_state(&s) || s.started) return;
    const std::string beacon = qe_np_lan_format_beacon(s);
    if (!beacon.empty()) qe_np_lan_udp_sendto(from, beacon);
}

// --- guest --------------------------------------------------------------

void drop_out() {
    // The last record stays in g_lnch_remote_lan_state; end_membership empties it. With
    // g_lnch_remote_lan false, later datagrams no longer reach the guest handlers.
    g_lnch_lan_endpoint.clear();
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_lan_my_slot = -1;
    qe_np_lan_udp_close();
}

void end_membership() {
    g_lnch_lan_endpoint.clear();
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = QeLanLobbyState{};
    qe_np_lan_udp_close();
}

// A JOIN this guest sent just before the KICK reached it seats it again at
// the host, which keeps silent seats: the LEAVE that follows the JOIN frees
// that seat, so a kicked player leaves no seat behind. (A host that kicks
// everyone on closing has no lobby left to take it.)
void leave_after_kick(const sockaddr_in &host) {
    // The LEAVE has to go first, because end_membership closes the socket it is sent from.
    qe_np_lan_udp_sendto(host, qe_np_lan_format_leave());
    end_membership();
}

// The four header fields of UPDATE versions 2 to 4 into the record; false
// unless each ends with a line feed.
bool read_update_header(Lines &lines, QeLanLobbyState &s) {
    // All four lines are read before the record is touched.
    Field f[4];
    for (Field &field : f) {
        field = lines.next();
        if (!field.lf) return false;
    }
    // Numbers out of range are brought into it: 12 seats become 8, a host seat outside the seats
    // becomes 0, and a start sequence of 0 becomes 1.
    s.max_slots = clamp(lenient_int(f[0].text), 2, kMaxSeats);
    const int host_seat = lenient_int(f[1].text);
    s.local_slot = host_seat >= 0 && host_seat < s.max_slots ? host_seat : 0;
    s.started = lenient_int(f[2].text) != 0;
    const uint32_t seq = lenient_u32(f[3].text);
    s.start_seq = seq ? seq : 1;
    // All eight seats are emptied, not just max_slots of them, so names from a larger earlier
    // lobby can't linger.
    for (int k = 0; k < kMaxSeats; k++) s.slot_names[k].clear(), s.slot_ids[k].clear();
    return true;
}

// The updated record becomes the guest's; its own seat by id, else out.
void take_record_and_find_seat_by_id(QeLanLobbyState &s) {
    // The update does not carry the endpoint, so the guest puts in the one it joined.
    s.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = s;
    const int mine = qe_np_lan_find_slot_by_id(s, qe_np_lan_local_player_id());
    if (mine < 0) {
        drop_out();  // no longer listed
        return;
    }
    g_lnch_lan_my_slot = mine;
    qe_np_lan_sync_local_slot_bios();
}

void guest_update_v4(const char *body) {
    Lines lines(body);
    // Works on a copy, so a message cut short leaves the guest's record as it was. The BIOS table
    // has no such copy and is reset before the seats are read.
    QeLanLobbyState s = g_lnch_remote_lan_state;
    if (!read_update_header(lines, s)) return;
    for (QeLanSlotBios &e : g_lnch_lan_slot_bios) e = kQeLanSlotBiosDefault;
    for (int i = 0; i < s.max_slots; i++) {
        // The six lines are in the order qe_np_lan_format_update writes them: id, name, known,
        // prefers OpenBIOS, can use OpenBIOS, can use SCPH-1001.
        Field f[6];
        for (Field &field : f) {
            field = lines.next();
            if (!field.lf) return;  // cut short: the record stays, the table keeps what was made
        }
        s.slot_ids[i] = f[0].text;
        s.slot_names[i] = f[1].text;
        // When the known flag is 0, the three flags after it are read but ignored, and the seat
        // keeps the default entry.
        if (lenient_int(f[2].text))
            qe_np_lan_record_offer(g_lnch_lan_slot_bios[i], lenient_int(f[3].text) != 0, lenient_int(f[4].text),
                                   lenient_int(f[5].text));
    }
    qe_np_lan_sync_legacy_names(s);
    take_record_and_find_seat_by_id(s);
}

void guest_update_v3(const char *body) {
    QeLanLobbyState s = g_lnch_remote_lan_state;
    if (qe_np_lan_parse_nivq3_update(body, s) != 0) return;
    s.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = s;
    const int mine = qe_np_lan_find_slot_by_id(s, qe_np_lan_local_player_id());
    // A guest that is not listed keeps its old seat here. The version 4 update, which the host
    // sends right after this one, is what drops it.
    if (mine >= 0) g_lnch_lan_my_slot = mine;
}

// The JOIN sends this same text, and the version 1 and 2 updates, which have no ids, are searched
// for it.
const char *own_display_name() { return psx_lobby_display_name()[0] ? psx_lobby_display_name() : "Player"; }

void guest_update_v2(const char *body) {
    QeLanLobbyState s = g_lnch_remote_lan_state;
    if (qe_np_lan_parse_nivq2_update(body, s) != 0) return;
    s.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = s;
    const int me = g_lnch_lan_my_slot;
    // With names alone, a guest holds on to its seat as long as somebody is named there, and
    // searches by name only when the seat is empty or unknown.
    if (me >= 0 && me < s.max_slots && !s.slot_names[me].empty()) return;
    for (int k = 0; k < s.max_slots; k++)
        if (k != s.local_slot && s.slot_names[k] == own_display_name()) {
            g_lnch_lan_my_slot = k;
            return;
        }
    drop_out();
}

void guest_update_v1(const char *body) {
    Lines lines(body);
    const Field host = lines.next(), guest = lines.next(), host_seat = lines.next();
    if (!host.lf || !guest.lf || !host_seat.lf) return;
    const Field started = lines.next();
    // A reference, so the record changes in place; the three lines it depends on have been checked
    // above.
    QeLanLobbyState &s = g_lnch_remote_lan_state;
    s.local_name = host.text;
    s.peer_name = guest.text;
    // With two seats, the guest's is the other one: a host seat of 1 puts the host's name in seat
    // 1 and the guest's in seat 0.
    s.local_slot = lenient_int(host_seat.text) == 1 ? 1 : 0;
    s.started = lenient_int(started.text) != 0;
    s.max_slots = 2;
    s.slot_names[0].clear();
    s.slot_names[1].clear();
    s.slot_names[s.local_slot] = host.text;
    s.slot_names[1 - s.local_slot] = guest.text;
    if (guest.text == own_display_name())
        g_lnch_lan_my_slot = 1 - s.local_slot;
    else
        drop_out();
}

void guest_start(const char *body) {
    QeLanLobbyState &s = g_lnch_remote_lan_state;
    // Even a START without a body starts the match; the sequence and settings then stay as they
    // are.
    s.started = true;
    Lines lines(body);
    const Field seq = lines.next();
    if (!seq.text.empty() && lenient_u32(seq.text)) s.start_seq = lenient_u32(seq.text);
    // The settings are read only if a line feed follows the sequence. Each empty number keeps its
    // current value, but an empty BIOS line selects "openbios".
    if (!seq.lf) return;
    const Field delay = lines.next(), prediction = lines.next(), rollback = lines.next(), bios = lines.next();
    // Clamped like the host's own value: 1 becomes 2, and 50 becomes 20.
    if (!delay.text.empty()) g_lnch_lobby_input_delay = clamp(lenient_int(delay.text), 2, 20);
    if (!prediction.text.empty()) g_lnch_lobby_input_prediction = clamp(lenient_int(prediction.text), 2, 16);
    if (!rollback.text.empty()) g_lnch_rollback = lenient_int(rollback.text) != 0;
    qe_np_set_session_bios_token(bios.text.empty() ? "openbios" : bios.text.c_str());
}

// Only the joined host may steer a guest: its port, and its address unless
// the endpoint's address is 0.0.0.0.
bool from_joined_host(const sockaddr_in &from) {
    sockaddr_in host{};
    // Without a readable endpoint, no sender is accepted.
    if (!qe_np_lan_endpoint_address(g_lnch_lan_endpoint, &host)) return false;
    if (from.sin_port != host.sin_port) return false;
    return host.sin_addr.s_addr == htonl(INADDR_ANY) || host.sin_addr.s_addr == from.sin_addr.s_addr;
}

bool starts(const char *text, const char *header) { return std::strncmp(text, header, std::strlen(header)) == 0; }

// The offsets skip the header with its line feed, 11 bytes for JOIN and 12 for LEAVE, and must
// change with the header text. Unknown headers are ignored.
void handle_as_host(const char *t, const sockaddr_in &from) {
    if (starts(t, "NIVQ1 PING"))
        reply(from, "NIVQ1 PONG\n");
    else if (starts(t, "NIVQ1 BROWSE"))
        host_browse(from);
    else if (starts(t, "NIVQ3 JOIN\n"))
        host_join_v3(t + 11, from);
    else if (starts(t, "NIVQ1 JOIN\n"))
        host_join_v1(t + 11, from);
    else if (starts(t, "NIVQ3 LEAVE\n") || starts(t, "NIVQ1 LEAVE\n"))
        host_leave(t + 12, from);
}

void handle_as_guest(const char *t, const sockaddr_in &from) {
    // Comes before the dispatch, so it covers KICK and ERR as well as the updates.
    if (!from_joined_host(from)) return;
    if (starts(t, "NIVQ4 UPDATE\n"))
        guest_update_v4(t + 13);
    else if (starts(t, "NIVQ3 UPDATE\n"))
        guest_update_v3(t + 13);
    else if (starts(t, "NIVQ2 UPDATE\n"))
        guest_update_v2(t + 13);
    else if (starts(t, "NIVQ1 UPDATE\n"))
        guest_update_v1(t + 13);
    else if (starts(t, "NIVQ1 START\n"))
        guest_start(t + 12);
    else if (starts(t, "NIVQ1 KICK\n"))
        leave_after_kick(from);
    else if (starts(t, "NIVQ1 ERR\n"))
        end_membership();
}

}  // namespace

bool qe_np_lan_udp_ensure(bool bind_it, int port) {
    // An open socket is kept whatever bind_it and port ask for; to change the binding, close it
    // first.
    if (g_lnch_lan_udp >= 0) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (bind_it) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
            close(fd);
            return false;
        }
    }
    g_lnch_lan_udp = fd;
    return true;
}

void qe_np_lan_udp_close() {
    if (g_lnch_lan_udp >= 0) close(g_lnch_lan_udp);
    g_lnch_lan_udp = -1;
    // The peer flags go with the socket, so a lobby opened later starts with no peers.
    std::memset(g_lnch_lan_peer_ok, 0, sizeof g_lnch_lan_peer_ok);
}

void qe_np_lan_udp_sendto(const sockaddr_in &to, const std::string &text) {
    if (g_lnch_lan_udp < 0) return;
    // The result is not checked, so a lost or failed send goes unnoticed here.
    sendto(g_lnch_lan_udp, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

int qe_np_lan_endpoint_port(const char *endpoint) {
    const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon) return kDefaultPort;
    const int port = std::atoi(colon + 1);
    // Port 0, a number above 65535 and text without a number all give 7777.
    return port >= 1 && port <= 65535 ? port : kDefaultPort;
}

bool qe_np_lan_endpoint_address(const std::string &endpoint, sockaddr_in *out) {
    const size_t colon = endpoint.rfind(':');
    // Without a colon, rfind gives npos and substr takes the whole endpoint. Only a dotted IPv4
    // address is accepted; names are not looked up.
    const std::string host = endpoint.substr(0, colon);
    if (host.empty() || host.size() > 63) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    a.sin_port = htons(uint16_t(qe_np_lan_endpoint_port(endpoint.c_str())));
    *out = a;
    return true;
}

std::string qe_np_lan_format_beacon(const QeLanLobbyState &s) {
    char text[kBeaconBuffer];
    // Empty names get a default, because a browsing player needs something to read. Of the
    // password, only whether there is one is sent.
    std::snprintf(text, sizeof text, "NIVQ1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                  s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name.c_str(),
                  s.game_name.empty() ? "PSX" : s.game_name.c_str(), s.host_endpoint.c_str(), occupied_seats(s),
                  s.max_slots < 2 ? 2 : s.max_slots, s.password.empty() ? 0 : 1, s.start_seq ? s.start_seq : 1u,
                  clamp(g_lnch_lobby_input_delay, 2, 20), clamp(g_lnch_lobby_input_prediction, 2, 16),
                  g_lnch_rollback ? 1 : 0);
    return text;
}

std::string qe_np_lan_format_join() {
    std::string text = cut(std::string("NIVQ3 JOIN\n") + qe_np_lan_local_player_id() + "\n" + own_display_name() +
                               "\n" + g_lnch_remote_lan_state.password + "\n",
                           kJoinBuffer);
    // A text that fills the buffer may have lost its end, so nothing is appended to it.
    if (text.size() < kJoinBuffer - 1) {
        const PsxLobbyBiosOffer *offer = psx_lobby_bios_offer();
        const bool enabled = offer && offer->enabled;
        char bios[48];
        // Without an enabled offer, the guest announces OpenBIOS as its preference and as the only
        // BIOS it can use.
        std::snprintf(bios, sizeof bios, "%s\n%d\n%d\n", enabled && !offer->prefer_openbios ? "scph1001" : "openbios",
                      enabled ? offer->can_openbios : 1, enabled ? offer->can_scph1001 : 0);
        text = cut(text + bios, kJoinBuffer);
    }
    return text;
}

std::string qe_np_lan_format_leave() {
    // Has to carry the id sent in the JOIN, since the host finds the seat by it.
    return cut(std::string("NIVQ3 LEAVE\n") + qe_np_lan_local_player_id() + "\n", kLeaveBuffer);
}

std::string qe_np_lan_format_update(const QeLanLobbyState &s, int version) {
    const bool v4 = version == 4;
    char head[96];
    std::snprintf(head, sizeof head, "NIVQ%d UPDATE\n%d\n%d\n%d\n%u\n", v4 ? 4 : 3, s.max_slots, s.local_slot,
                  s.started ? 1 : 0, s.start_seq ? s.start_seq : 1u);
    std::string text = head;
    const size_t fill = v4 ? kUpdate4Fill : kUpdate3Fill;
    // The length is tested before each seat, not after, so the last seat begun may pass the fill
    // mark and the cut below sets the final limit.
    for (int i = 0; i < s.max_slots && i < kMaxSeats && !text.empty() && text.size() <= fill; i++) {
        text += s.slot_ids[i] + "\n" + s.slot_names[i] + "\n";
        if (v4) {
            const QeLanSlotBios &b = g_lnch_lan_slot_bios[i];
            char flags[32];
            std::snprintf(flags, sizeof flags, "%d\n%d\n%d\n%d\n", b.known ? 1 : 0, b.prefer_openbios ? 1 : 0,
                          b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0);
            text += flags;
        }
    }
    return cut(text, v4 ? kUpdate4Buffer : kUpdate3Buffer);
}

std::string qe_np_lan_format_start(uint32_t start_seq, const char *session_bios) {
    char text[kStartBuffer];
    // The order of these lines is the one guest_start reads, and the clamps are the same on both
    // sides.
    std::snprintf(text, sizeof text, "NIVQ1 START\n%u\n%d\n%d\n%d\n%s\n", start_seq,
                  clamp(g_lnch_lobby_input_delay, 2, 20), clamp(g_lnch_lobby_input_prediction, 2, 16),
                  g_lnch_rollback ? 1 : 0, session_bios && session_bios[0] ? session_bios : "openbios");
    return text;
}

void qe_np_lan_send_update_to_peers(const QeLanLobbyState &state) {
    // A copy, because syncing the legacy names changes the record and the caller's is const.
    QeLanLobbyState s = state;
    qe_np_lan_sync_legacy_names(s);
    // Must run before the formatting below, since version 4 takes its BIOS flags from the table.
    if (g_lnch_hosting_lan) qe_np_lan_sync_local_slot_bios();
    const std::string v3 = qe_np_lan_format_update(s, 3), v4 = qe_np_lan_format_update(s, 4);
    for (int p = 0; p < kMaxSeats; p++) {
        if (!g_lnch_lan_peer_ok[p]) continue;
        if (!v3.empty()) qe_np_lan_udp_sendto(g_lnch_lan_peers[p], v3);
        if (!v4.empty()) qe_np_lan_udp_sendto(g_lnch_lan_peers[p], v4);
    }
}

int qe_np_lan_parse_nivq3_update(const char *text, QeLanLobbyState &out) {
    Lines lines(text);
    // out is replaced only after the whole text has been read, so on -1 it is unchanged.
    QeLanLobbyState s = out;
    if (!read_update_header(lines, s)) return -1;
    for (int i = 0; i < s.max_slots; i++) {
        const Field id = lines.next();
        if (!id.lf) return -1;
        s.slot_ids[i] = id.text;
        // The name may lack its line feed, or be missing and then empty; a missing id refuses the
        // update.
        s.slot_names[i] = lines.next().text;
    }
    qe_np_lan_sync_legacy_names(s);
    out = s;
    return 0;
}

int qe_np_lan_parse_nivq2_update(const char *text, QeLanLobbyState &out) {
    Lines lines(text);
    QeLanLobbyState s = out;
    if (!read_update_header(lines, s)) return -1;
    // Names that are missing at the end become empty seats instead of an error.
    for (int i = 0; i < s.max_slots; i++) s.slot_names[i] = lines.next().text;
    qe_np_lan_sync_legacy_names(s);
    out = s;
    return 0;
}

void qe_np_lan_handle_datagram(const char *text, size_t length, const sockaddr_in &from) {
    // The copy bounds the length and adds the terminating null that the string functions rely on;
    // a null byte inside the datagram ends the text there.
    const std::string t(text, length < kQeLanMaxDatagram ? length : kQeLanMaxDatagram);
    if (g_lnch_hosting_lan)
        handle_as_host(t.c_str(), from);
    else if (g_lnch_remote_lan)
        handle_as_guest(t.c_str(), from);
}

int qe_np_lan_host_kick(int seat) {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s) || seat < 0 || seat >= s.max_slots || seat >= kMaxSeats || seat == s.local_slot ||
        s.slot_names[seat].empty())
        return -1;
    s.slot_names[seat].clear();
    s.slot_ids[seat].clear();
    g_lnch_lan_slot_bios[seat] = kQeLanSlotBiosDefault;
    s.started = false;
    // Written before the KICK is sent, so a failed write tells no guest that it was removed.
    if (!qe_np_write_lan_state(s)) return -1;
    // The KICK needs the address while its flag is still set; clearing the flag next keeps the
    // kicked guest out of the update that follows.
    if (g_lnch_lan_peer_ok[seat]) qe_np_lan_udp_sendto(g_lnch_lan_peers[seat], "NIVQ1 KICK\n");
    g_lnch_lan_peer_ok[seat] = 0;
    qe_np_lan_send_update_to_peers(s);
    return 0;
}

int qe_np_lan_host_start(const char *session_bios) {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return -1;
    s.started = true;
    // The sequence skips 0, which the readers take as unset: after 4294967295 comes 1.
    s.start_seq = s.start_seq + 1 ? s.start_seq + 1 : 1;
    // Stored with the same clamps that qe_np_lan_format_start applies, so the record and the START
    // agree.
    s.start_delay = clamp(g_lnch_lobby_input_delay, 2, 20);
    s.start_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
    s.start_rollback = g_lnch_rollback ? 1 : 0;
    s.start_bios = session_bios && session_bios[0] ? session_bios : "openbios";
    if (!qe_np_write_lan_state(s)) return -1;
    // The update goes first and already carries the started flag and the new sequence; the START
    // then brings the delay, prediction, rollback and BIOS settings.
    qe_np_lan_send_update_to_peers(s);
    const std::string start = qe_np_lan_format_start(s.start_seq, session_bios);
    for (int p = 0; p < kMaxSeats; p++)
        if (g_lnch_lan_peer_ok[p]) qe_np_lan_udp_sendto(g_lnch_lan_peers[p], start);
    return 0;
}
