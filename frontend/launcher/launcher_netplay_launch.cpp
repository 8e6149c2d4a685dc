// Starting a match from the launcher, the launch record, and the session
// BIOS: each player offers what it can run, the host settles one token, and
// the token reaches every process before the launch. The launcher polls
// qe_np_launch_pending on each frame, then fills its record once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/sidecar_cache.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "runtime/psx_bios_backend.h"

namespace {

// The length of the seat arrays in the lobby record; loops over max_slots are capped by it so that
// they stay inside those arrays.
constexpr int kMaxSeats = 8;

// The offer that went out with the last automatic ready; `enabled` 0 means none has gone out yet.
PsxLobbyBiosOffer s_last_offer{};
// The start number of the last match a local guest launched (0: none).
uint32_t s_local_guest_last_start = 0;

int flag(int v) { return v ? 1 : 0; }

const char *program_hint() { return g_lnch_argv0 ? g_lnch_argv0 : ""; }

// snprintf cuts text that is too long and always writes the terminator.
template <size_t N>
void copy_text(char (&dst)[N], const std::string &src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

// The low `players` bits (all of them from 32 players on).
uint32_t low_bits(int players) {
    if (players <= 0) return 0;
    // 3 players give 7 (binary 111). 32 is handled apart because shifting a 32-bit value by 32 is
    // undefined.
    return players >= 32 ? 0xFFFFFFFFu : (1u << players) - 1u;
}

int highest_bit(uint32_t mask) {
    int h = -1;
    for (int i = 0; i < 32; i++)
        if (mask & (1u << i)) h = i;
    return h;
}

bool read_state(QeLanLobbyState *s) { return qe_np_read_lan_state(s); }

// Counts names below max_slots only, so a name left in a higher seat does not help a lobby reach
// the two players a start needs.
int occupied_among_seats(const QeLanLobbyState &s) {
    int n = 0;
    for (int k = 0; k < std::min(s.max_slots, kMaxSeats); k++) n += !s.slot_names[k].empty();
    return n;
}

void refresh_offer_for(const TovrelLauncherCSettings *settings) {
    // With no path in the settings, null is passed and the path remembered in bios.cfg decides
    // instead.
    qe_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
}

// The address a guest sends its match datagrams to: the host endpoint, with
// an any-address (a host's own bind text, read by a local guest from the
// shared file) turned into this machine's loopback address.
std::string guest_peer(const std::string &host_endpoint) {
    const size_t colon = host_endpoint.rfind(':');
    if (colon != std::string::npos && host_endpoint.compare(0, colon, "0.0.0.0") == 0)
        return "127.0.0.1" + host_endpoint.substr(colon);
    return host_endpoint;
}

// Seats in play and their mask from a LAN lobby's seats (count c, local seat s).
void lan_players_and_mask(const QeLanLobbyState &st, int local, int &players, uint32_t &mask) {
    const int c = st.max_slots;
    mask = 0;
    if (c >= 2) {
        int named = 0;
        for (int i = 0; i < std::min(c, kMaxSeats); i++) {
            if (!st.slot_names[i].empty() || !st.slot_ids[i].empty()) mask |= 1u << i;
            named += !st.slot_names[i].empty();
        }
        const int h = std::max(local, highest_bit(mask));
        players = std::max(named, h + 1);
        // With nobody recorded, the seats up to the local one are taken as occupied, so the mask
        // does not go out empty.
        if (!mask) mask = low_bits(players);
    } else if (c == 1) {
        if (!st.slot_names[0].empty()) {
            players = local > 0 ? local + 1 : 1;
            mask = 1;
        } else if (!st.slot_ids[0].empty()) {
            players = std::max(local, 0) + 1;
            mask = 1;
        } else {
            players = local + 1;
            mask = low_bits(players);
        }
    } else {
        players = local + 1;
        mask = low_bits(players);
    }
}

// The launch of a started LAN lobby, kept until the launcher takes it.
void build_lan_launch(const QeLanLobbyState &st) {
    // The lobby's datagram socket is closed before the launch record is built, so lobby traffic on
    // it ends here.
    qe_np_lan_udp_close();
    TovrelLauncherCNetplayLaunch &r = g_lnch_pending_direct_launch;
    r = TovrelLauncherCNetplayLaunch{};
    r.requested = 1;
    // The host takes its seat from the record, a guest from the last UPDATE. A guest that was told
    // no seat (-1) assumes seat 1.
    r.local_slot = g_lnch_hosting_lan ? st.local_slot : g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot;
    r.input_player = -1;
    // Host and guests take the session id from the same start number, which is how they come to
    // agree on it; 0 is replaced by 1.
    r.session_id = st.start_seq ? st.start_seq : 1;
    r.input_delay = g_lnch_lobby_input_delay;
    r.prediction = g_lnch_lobby_input_prediction;
    r.rollback = flag(g_lnch_rollback);
    // A LAN lobby may have up to 8 seats, but a match gets at most 4 slots.
    if (st.max_slots > 1)
        r.slot_count = std::min(st.max_slots, 4);
    else
        r.slot_count =
            g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : std::min(std::max(g_lnch_game_players, 2), 4);
    int players = 0;
    uint32_t mask = 0;
    lan_players_and_mask(st, r.local_slot, players, mask);
    r.lobby_player_count = players;
    r.occupied_mask = int32_t(mask);
    // The host listens on all interfaces at the port of its lobby endpoint, 7777 if that has no
    // colon, and leaves the peer address empty. A guest binds port 0, which lets the system pick a
    // free port, and needs the host as its peer.
    if (g_lnch_hosting_lan) {
        const size_t colon = st.host_endpoint.rfind(':');
        copy_text(r.bind_address,
                  "0.0.0.0:" + (colon == std::string::npos ? std::string("7777") : st.host_endpoint.substr(colon + 1)));
    } else {
        copy_text(r.bind_address, "0.0.0.0:0");
        copy_text(r.peer_address, guest_peer(st.host_endpoint));
    }
}

// What START carries, as the host wrote it into the shared state file.
void take_start_from_file(const QeLanLobbyState &s) {
    // The numbers come from a file, so they are brought into the ranges the setters use; a missing
    // 0 becomes a delay of 2 and a prediction of 2.
    g_lnch_lobby_input_delay = std::clamp(s.start_delay, 2, 20);
    g_lnch_lobby_input_prediction = std::clamp(s.start_prediction, 2, 16);
    g_lnch_rollback = flag(s.start_rollback);
    qe_np_set_session_bios_token(s.start_bios.c_str());
}

int online_launch_pending() { return g_lnch_pending_direct_launch.requested || psx_lobby_launch_pending() ? 1 : 0; }

// Seats in play and their mask from the online lobby's join record and members.
void online_players_and_mask(const PsxLobbyJoinInfo &j, int slots, int &players, uint32_t &mask) {
    const int s = j.local_slot;
    const int p = std::max(j.player_count, 0);
    int m = s;
    mask = 0;
    for (int i = 0, n = psx_lobby_member_count(); i < n; i++) {
        PsxLobbyMember member{};
        // A member that cannot be fetched is skipped, so the list may shrink between the count and
        // this call.
        if (!psx_lobby_member_get(i, &member)) continue;
        m = std::max(m, member.slot);
        if (member.slot >= 0 && member.slot < 32) mask |= 1u << member.slot;
    }
    if (s >= 0 && s < 32) {
        if (m < p)
            players = j.player_count > 1 ? std::min(p, slots) : slots;
        else
            players = m > 0 ? std::min(m + 1, slots) : slots;
        // The local seat is added even if the member list does not show it yet; the next line then
        // drops seats beyond the players in play.
        mask |= 1u << s;
        if (players < 32) mask &= low_bits(players);
        return;
    }
    // Reached without a usable local seat. The larger of the reported count and the highest seat +
    // 1 is used, all slots when that is below 2, and an empty mask is filled from the low seats.
    const int q = m < p ? p : m + 1;
    players = q > 1 ? std::min(q, slots) : slots;
    if (!mask)
        mask = low_bits(players);
    else if (players < 32)
        mask &= low_bits(players);
}

}  // namespace

// Clearing the offer makes the next automatic ready step send again, and clearing the start number
// lets a local guest launch a start it had already taken.
void qe_np_launch_reset() {
    s_last_offer = PsxLobbyBiosOffer{};
    s_local_guest_last_start = 0;
}

void qe_np_refresh_bios_offer(const char *bios_path) {
    const char *hint = program_hint();
    PsxLobbyBiosOffer offer{};
    offer.enabled = 1;
    // OpenBIOS is offered only when it is both allowed and part of this build.
    offer.can_openbios = s_openbios_allowed && psx_bios_bundled() ? 1 : 0;
    const bool given = bios_path && bios_path[0];
    const bool given_usable = given && session_bios_retail_usable(resolve_bios_path(bios_path, hint));
    const bool cached_usable = session_bios_retail_usable(read_cached_path(hint, "bios.cfg"));
    // A usable file, either given or remembered, is enough to offer scph1001, even when the given
    // path itself is bad. Only when neither is usable is the neighbourhood of the program
    // searched.
    if (given_usable || (!given && cached_usable) || (given && cached_usable))
        offer.can_scph1001 = psx_bios_has_selectable() ? 1 : 0;
    else
        offer.can_scph1001 = psx_bios_has_selectable() && session_bios_retail_usable(discover_retail_bios_near(hint));
    // A given path alone decides the preference: if it is unusable, OpenBIOS is preferred even
    // though a good remembered file still makes scph1001 possible. A file found only by the search
    // does not change the preference either.
    offer.prefer_openbios = (given ? given_usable : cached_usable) ? 0 : 1;
    // A player who can run only scph1001 must not ask for OpenBIOS.
    if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&offer);
}

void qe_np_auto_ready_step() {
    qe_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer offer = *psx_lobby_bios_offer();
    // `enabled` is part of the test so that the first call, with no offer recorded, counts as a
    // change. Without the comparison the ready message would go out on each call.
    const bool same = s_last_offer.enabled && s_last_offer.can_openbios == offer.can_openbios &&
                      s_last_offer.can_scph1001 == offer.can_scph1001 &&
                      s_last_offer.prefer_openbios == offer.prefer_openbios;
    if (same && psx_lobby_local_ready()) return;
    psx_lobby_set_ready(1);
    s_last_offer = offer;
}

// Returns scph1001 only if all occupied seats are known to run it, and either the host prefers it
// or nobody prefers OpenBIOS. A host preferring scph1001 thus outweighs a guest who merely prefers
// OpenBIOS, but one guest who cannot run it, or whose offer has not arrived, settles on OpenBIOS.
// An unreadable record also gives OpenBIOS.
const char *qe_np_lan_settle_session_bios() {
    QeLanLobbyState s;
    if (!read_state(&s)) return "openbios";
    // Brings the local seat's entry up to date first, since the loop reads the offers from this
    // table.
    qe_np_lan_sync_local_slot_bios();
    bool all_scph = true, any_prefers_openbios = false;
    for (int k = 0; k < std::min(s.max_slots, kMaxSeats); k++) {
        if (s.slot_names[k].empty()) continue;
        const QeLanSlotBios &b = g_lnch_lan_slot_bios[k];
        all_scph = all_scph && b.known && b.can_scph1001;
        any_prefers_openbios = any_prefers_openbios || b.prefer_openbios;
    }
    const int host = s.local_slot;
    const bool host_prefers_scph =
        host >= 0 && host < kMaxSeats && !s.slot_names[host].empty() && !g_lnch_lan_slot_bios[host].prefer_openbios;
    return all_scph && (host_prefers_scph || !any_prefers_openbios) ? "scph1001" : "openbios";
}

// Returns -1 when the caller may not start: not the host, or a LAN lobby with fewer than two
// occupied seats. On both paths the offer is refreshed before the BIOS is settled, because
// settling uses the offers, and the token is stored before the start is sent.
int qe_np_request_start(void *, const TovrelLauncherCSettings *settings) {
    if (g_lnch_hosting_lan) {
        QeLanLobbyState s;
        if (!read_state(&s) || s.max_slots <= 0 || occupied_among_seats(s) < 2) return -1;
        refresh_offer_for(settings);
        qe_np_set_session_bios_token(qe_np_lan_settle_session_bios());
        std::printf("psxtovrel: LAN settled session BIOS = %s\n",
                    g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
        std::fflush(stdout);
        return qe_np_lan_host_start(g_lnch_session_bios);
    }
    if (!psx_lobby_is_host()) return -1;
    refresh_offer_for(settings);
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps = qe_netplay_caps_from_settings(settings);
    // Writes the settled token into the capabilities that go out with the start, so this has to
    // come before the request. An empty result is stored locally as "openbios".
    psx_lobby_settle_session_bios(caps.session_bios, int(sizeof caps.session_bios));
    qe_np_set_session_bios_token(caps.session_bios[0] ? caps.session_bios : "openbios");
    std::printf("psxtovrel: lobby settled session BIOS = %s\n", caps.session_bios[0] ? caps.session_bios : "openbios");
    std::fflush(stdout);
    return psx_lobby_request_start(&caps);
}

// Polled repeatedly: the first call that finds a LAN lobby started builds the launch record, and
// later calls stop at its `requested` flag. A record that is not started, or cannot be read, falls
// back to the online client's answer.
int qe_np_launch_pending(void *) {
    if (!qe_np_lan_mode()) return online_launch_pending();
    if (g_lnch_pending_direct_launch.requested) return 1;
    QeLanLobbyState s;
    if (!read_state(&s) || !s.started) return online_launch_pending();
    const bool local_guest = !g_lnch_hosting_lan && !g_lnch_remote_lan;
    // The shared file can still say started after the match. If start 3 was launched, the guest
    // ignores 3 and launches again once the host writes 4; start numbers are never 0, so 0 can
    // stand for none.
    if (local_guest && s.start_seq == s_local_guest_last_start)
        return online_launch_pending();  // the match this guest played: the host has not started again yet
    // An empty token means no start has been taken yet. The settings are taken before
    // build_lan_launch, which copies delay, prediction and rollback from the globals.
    if (local_guest && !g_lnch_session_bios[0] && !s.start_bios.empty())
        take_start_from_file(s);  // a local guest gets no START datagram
    // The host is not held back here, as it stored its token when it requested the start. A remote
    // guest waits, so that it does not launch before it knows the session BIOS.
    if (!g_lnch_hosting_lan && !g_lnch_session_bios[0])
        return online_launch_pending();  // the token comes with the host's START
    build_lan_launch(s);
    if (local_guest) s_local_guest_last_start = s.start_seq;
    return 1;
}

// Clears both sources, since either one alone keeps qe_np_launch_pending at 1. The local guest's
// last start number is kept on purpose, or the same start would launch again.
void qe_np_clear_launch_pending(void *) {
    g_lnch_pending_direct_launch = TovrelLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

int qe_np_fill_launch(void *, TovrelLauncherCNetplayLaunch *out) {
    if (!out) return 0;
    // A LAN launch is already complete and is copied whole. It stays pending after the copy until
    // qe_np_clear_launch_pending is called.
    if (g_lnch_pending_direct_launch.requested) {
        *out = g_lnch_pending_direct_launch;
        return 1;
    }
    const PsxLobbyJoinInfo &j = *psx_lobby_join_info();
    const PsxLobbyMatchCaps &caps = *psx_lobby_match_caps();
    // Both the join record and the host's capabilities are needed; without them 0 is returned and
    // `out` is left untouched.
    if (!j.valid || !caps.valid) return 0;
    out->requested = 1;
    out->local_slot = j.local_slot;
    out->input_player = -1;
    copy_text(out->bind_address, j.local_bind);
    copy_text(out->peer_address, j.peer_endpoint);
    out->session_id = uint32_t(j.session_id);
    out->input_delay = caps.input_delay;
    out->prediction = std::clamp(caps.input_prediction, 2, 16);
    // A lobby with no usable seat count falls back to the game's player count, at least 2; either
    // way 4 is the most.
    const int slots = std::min(j.max_slots > 1 ? j.max_slots : std::max(g_lnch_game_players, 2), 4);
    out->slot_count = slots;
    int players = 0;
    uint32_t mask = 0;
    online_players_and_mask(j, slots, players, mask);
    out->lobby_player_count = players;
    out->occupied_mask = int32_t(mask);
    out->force_input_relay = 0;
    if (!qe_np_lan_mode()) {
        if (caps.force_input_relay) {
            // The host's explicit choice wins. Otherwise relaying is inferred when host and guest
            // have the same endpoint text, as then it does not tell the two apart. The test for a
            // non-empty text matters because two empty endpoints would also compare equal.
            out->force_input_relay = 1;
        } else if (j.host_endpoint[0] && std::strcmp(j.host_endpoint, j.guest_endpoint) == 0) {
            out->force_input_relay = 1;
            std::fprintf(stderr, "psxtovrel: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                         j.host_endpoint);
        }
    }
    out->force_turn = flag(caps.force_turn);
    out->rollback = flag(caps.rollback);
    // Capabilities without a token leave the one already stored in force.
    if (caps.session_bios[0]) qe_np_set_session_bios_token(caps.session_bios);
    return 1;
}
