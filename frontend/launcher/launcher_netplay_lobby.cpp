// What the lobby views ask about the lobby the player is in (seats, members,
// host), the host's seat actions, and the lobby list: the online lobbies
// first, then the LAN lobbies a browse found in the last 8 s (or the one this
// working folder's state file holds). Queries never fail loudly: counts fall
// back to 1 or 0 and record getters to 0.
#include <algorithm>
#include <cstdio>
#include <string>

#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "netplay/lobby/psx_lobby_disc.h"

namespace {

// Bounds every seat loop here through seat_limit: a stored max_slots of 12 is cut to seats 0..7,
// and zero or a negative value runs no loop at all.
constexpr int kMaxSeats = 8;

// N is deduced from the destination array, so a field is always terminated and longer text is cut
// to N - 1 characters. It takes arrays only, not a char pointer.
template <size_t N>
void copy_text(char (&dst)[N], const std::string &src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

int seat_limit(const QeLanLobbyState &s) { return std::min(s.max_slots, kMaxSeats); }

// A seat is taken when its name is non-empty; ids are not looked at, so a seated player must have
// a name to be counted.
int occupied_seats(const QeLanLobbyState &s) {
    int n = 0;
    for (int k = 0; k < seat_limit(s); k++) n += !s.slot_names[k].empty();
    return n;
}

// Leaves g_lnch_remote_lan and the socket alone; its only caller, reseat_local_guest, runs just
// when this guest is neither remote nor hosting.
void drop_out_of_lan_lobby() {
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
}

const char *own_display_name() { return psx_lobby_display_name()[0] ? psx_lobby_display_name() : "Player"; }

// A local guest finds its seat again in the shared file (the host may have
// moved or removed it); no seat: out of the lobby.
void reseat_local_guest() {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) {
        drop_out_of_lan_lobby();
        return;
    }
    const int n = seat_limit(s);
    const char *id = qe_np_lan_local_player_id();
    // The id is tried first because it still matches after the host moves the guest to another
    // seat.
    if (id[0] && s.max_slots > 0) {
        for (int k = 0; k < n; k++)
            if (s.slot_ids[k] == id) {
                // An id found in the host's own seat can't identify this guest, so the search
                // stops and the remembered seat and then the name decide.
                if (k == s.local_slot) break;
                g_lnch_lan_my_slot = k;
                return;
            }
    }
    const int mine = g_lnch_lan_my_slot;
    // Without an id match, the remembered seat is kept while it is in range, occupied and not the
    // host's.
    if (mine >= 0 && mine < s.max_slots && mine < kMaxSeats && mine != s.local_slot && !s.slot_names[mine].empty())
        return;
    for (int k = 0; k < n; k++)
        if (k != s.local_slot && s.slot_names[k] == own_display_name()) {
            g_lnch_lan_my_slot = k;
            return;
        }
    drop_out_of_lan_lobby();
}

int lan_member_get(int index, TovrelLauncherCNetplayMember *out) {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s) || s.max_slots <= 0) return 0;
    int seat = -1;
    // The index counts occupied seats, not seat numbers: with names in seats 0, 2 and 3, index 1
    // gives seat 2. The seen counter advances only on a named seat, so a negative or too large
    // index finds none and returns 0.
    for (int k = 0, seen = 0; k < seat_limit(s) && seat < 0; k++)
        if (!s.slot_names[k].empty() && seen++ == index) seat = k;
    if (seat < 0) return 0;
    *out = TovrelLauncherCNetplayMember{};
    out->slot = seat;
    copy_text(out->name, s.slot_names[seat]);
    out->ready = 1;
    out->is_host = seat == s.local_slot;
    out->latency_ms = -1;
    out->is_local = seat == g_lnch_lan_my_slot;
    // Runs before the seat's BIOS entry is read, so the values copied below include whatever the
    // sync changed for the local seat.
    if (out->is_local) qe_np_lan_sync_local_slot_bios();
    const QeLanSlotBios &bios = g_lnch_lan_slot_bios[seat];
    out->has_bios_offer = bios.known;
    out->can_scph1001 = bios.can_scph1001;
    out->prefer_openbios = bios.prefer_openbios;
    return 1;
}

int online_member_get(int index, TovrelLauncherCNetplayMember *out) {
    PsxLobbyMember m{};
    if (!psx_lobby_member_get(index, &m)) return 0;
    *out = TovrelLauncherCNetplayMember{};
    out->slot = m.slot;
    copy_text(out->name, m.display_name);
    out->ready = m.ready;
    const std::string host_id = psx_lobby_host_player_id(), member_id = m.player_id, own_id = psx_lobby_player_id();
    // The ids decide when both are known; if either is empty, the member in seat 0 counts as host.
    out->is_host = !host_id.empty() && !member_id.empty() ? host_id == member_id : m.slot == 0;
    // The emptiness test keeps two missing ids from comparing equal and marking a stranger as the
    // local player.
    out->is_local = !own_id.empty() && own_id == member_id;
    out->latency_ms = psx_lobby_member_latency_ms(m.slot);
    out->has_bios_offer = m.has_bios_offer;
    out->can_scph1001 = m.can_scph1001;
    out->prefer_openbios = m.prefer_openbios;
    return 1;
}

// The discovered LAN lobbies of the last 8 s.
int fresh_discovered() {
    // Ageing comes before the count is read. As both list queries do this, the list can shrink
    // between them, and an index that has fallen off the end gets 0.
    qe_np_lan_age_discovered(qe_np_lan_now_ms());
    return g_lnch_lan_discovered_n;
}

// max_slots of a lobby without a usable seat count of its own.
int fallback_seat_count() {
    // A host seat count of 6 gives 4; with no host count and a one-player game the result is 2.
    return std::min(g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : std::max(g_lnch_game_players, 2), 4);
}

void fill_lan_entry(TovrelLauncherCNetplayLobby *out, const std::string &endpoint, const std::string &name,
                    const std::string &game) {
    // qe_np_join recognises a LAN lobby by this prefix and takes the text after its four
    // characters as the endpoint, so both places must change together.
    copy_text(out->id, "lan:" + endpoint);
    copy_text(out->name, "LAN - " + (name.empty() ? std::string("Lobby") : name));
    copy_text(out->game_name, game.empty() ? std::string("PSX") : game);
}

// The lobby of this working folder's state file as the list's LAN entry.
int state_file_entry(TovrelLauncherCNetplayLobby *out) {
    QeLanLobbyState s;
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;  // the file, even on a remote guest
    const bool read = qe_np_read_lan_state(&s);
    // Restored before the early return, so a failed read doesn't turn a remote guest into a local
    // one.
    g_lnch_remote_lan = remote;
    if (!read) return 0;
    fill_lan_entry(out, s.host_endpoint, s.lobby_name, s.game_name);
    if (s.max_slots > 1) {
        out->player_count = occupied_seats(s);
        out->max_slots = std::min(s.max_slots, 4);
    } else {
        out->player_count = s.max_slots == 1 && !s.slot_names[0].empty() ? 1 : 0;
        out->max_slots = fallback_seat_count();
    }
    out->has_password = !s.password.empty();
    out->latency_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
    return 1;
}

}  // namespace

int qe_np_is_host(void *) {
    if (g_lnch_hosting_lan) return 1;
    if (g_lnch_joined_lan) return 0;
    return psx_lobby_is_host();
}

int qe_np_in_lobby(void *) {
    // Must come first: it may clear g_lnch_joined_lan, and the tests below then answer from the
    // online client. It also refreshes g_lnch_lan_my_slot, which lan_member_get uses to mark the
    // local player.
    if (g_lnch_joined_lan && !g_lnch_remote_lan && !g_lnch_hosting_lan) reseat_local_guest();
    if (g_lnch_hosting_lan) {
        QeLanLobbyState s;
        return qe_np_read_lan_state(&s) ? 1 : 0;
    }
    if (g_lnch_joined_lan) return 1;
    return psx_lobby_in_lobby();
}

int qe_np_member_count(void *) {
    if (!qe_np_lan_mode()) {
        const int n = psx_lobby_member_count();
        // Inside an online lobby the player counts as one member even while the client's member
        // list is still empty.
        return psx_lobby_in_lobby() ? std::max(n, 1) : n;
    }
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s) || s.max_slots <= 0) return 1;
    return std::max(occupied_seats(s), 1);
}

int qe_np_member_get(void *, int index, TovrelLauncherCNetplayMember *out) {
    if (!out) return 0;
    return qe_np_lan_mode() ? lan_member_get(index, out) : online_member_get(index, out);
}

int qe_np_lobby_max_slots(void *) {
    if (qe_np_lan_mode()) {
        QeLanLobbyState s;
        if (qe_np_read_lan_state(&s) && s.max_slots > 1) return s.max_slots;
        return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
    }
    if (!psx_lobby_in_lobby()) return 0;
    const int seats = psx_lobby_join_info()->max_slots;
    if (seats > 1) return seats;
    // Without a usable count from the lobby, the seat number chosen in qe_np_create stands in; 0
    // means none is known.
    return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

int qe_np_kick_member(void *, int seat) {
    if (g_lnch_hosting_lan) return qe_np_lan_host_kick(seat);
    // A LAN guest is refused here and never reaches the online client.
    if (!g_lnch_joined_lan && psx_lobby_in_lobby() && psx_lobby_is_host()) return psx_lobby_kick(seat);
    return -1;
}

int qe_np_move_member(void *, int from, int to) {
    if (from <= 0 || to <= 0 || from == to) return -1;  // seat 0 never moves and nobody moves into it
    if (g_lnch_hosting_lan) {
        QeLanLobbyState s;
        // The larger seat is tested against both limits: with four seats, 1 to 3 passes and 1 to 4
        // is refused.
        if (!qe_np_read_lan_state(&s) || std::max(from, to) >= s.max_slots || std::max(from, to) >= kMaxSeats)
            return -1;
        // Swapping also covers an empty target, which simply leaves the old seat empty.
        std::swap(s.slot_names[from], s.slot_names[to]);
        std::swap(s.slot_ids[from], s.slot_ids[to]);
        if (s.local_slot == from)
            s.local_slot = to;
        else if (s.local_slot == to)
            s.local_slot = from;
        // Peer addresses are indexed by seat, so they must follow the players; otherwise a
        // datagram meant for one guest, such as the KICK in qe_np_leave, would go by the wrong
        // seat.
        std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
        std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
        s.started = false;
        qe_np_lan_sync_legacy_names(s);
        if (!qe_np_write_lan_state(s)) return -1;
        // Guests hear of the move only after the state file has been written.
        qe_np_lan_send_update_to_peers(s);
        return 0;
    }
    if (!g_lnch_joined_lan && psx_lobby_in_lobby() && psx_lobby_is_host()) return psx_lobby_move_member(from, to);
    return -1;
}

int qe_np_request_list(void *) {
    qe_np_lan_rescan();
    return psx_lobby_request_list();
}

int qe_np_list_count(void *) {
    const int n = psx_lobby_list_count();
    const int lan = fresh_discovered();
    // Discovered lobbies replace the state file's entry: three online and two discovered make 5,
    // three online and a visible file entry make 4. qe_np_list_get must keep the same order and
    // choice.
    if (lan > 0) return n + lan;
    return n + (qe_np_lan_list_visible() ? 1 : 0);
}

int qe_np_list_get(void *, int index, TovrelLauncherCNetplayLobby *out) {
    if (!out) return 0;
    const int n = psx_lobby_list_count();
    if (index < 0) return 0;
    if (index < n) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e)) return 0;
        copy_text(out->id, e.lobby_id);
        copy_text(out->name, e.name);
        copy_text(out->game_name, e.game_name);
        copy_text(out->game_version, e.game_version);
        out->player_count = e.player_count;
        out->max_slots = e.max_slots;
        out->has_password = e.has_password;
        out->latency_ms = e.latency_ms;
        return 1;
    }
    const int k = index - n;
    const int lan = fresh_discovered();
    if (lan > 0) {
        if (k >= lan) return 0;
        const QeLanDiscoveredLobby &d = g_lnch_lan_discovered[k];
        fill_lan_entry(out, d.endpoint, d.lobby_name, d.game_name);
        // fill_lan_entry leaves the version untouched, so it is emptied here to keep old text in
        // the caller's record from showing.
        out->game_version[0] = 0;
        out->player_count = d.players;
        out->max_slots = d.max_slots;
        out->has_password = d.has_password;
        out->latency_ms = d.rtt_ms;
        return 1;
    }
    if (k == 0 && qe_np_lan_list_visible()) return state_file_entry(out);
    return 0;
}
