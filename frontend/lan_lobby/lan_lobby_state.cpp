/*
 * Keeps the lobby record and the rules for its seats. The record lives in a line-based text file
 * in the working folder, or in memory when this process is a remote guest; one flag sends both
 * reads and writes to the same place. Both paths run the same normalization, so the seat count,
 * the own seat and the two older name fields agree whichever way the record came. A name marks a
 * seat as taken, while an id recognizes a returning guest. Passwords are held as digests, with an
 * empty string for none.
 */
#include "frontend/lan_lobby/lan_lobby_state.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "disc/hash/psx_sha256.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "platform/psx_atomic_file.h"

QeLanSlotBios g_lnch_lan_slot_bios[8] = {kQeLanSlotBiosDefault, kQeLanSlotBiosDefault, kQeLanSlotBiosDefault,
                                         kQeLanSlotBiosDefault, kQeLanSlotBiosDefault, kQeLanSlotBiosDefault,
                                         kQeLanSlotBiosDefault, kQeLanSlotBiosDefault};
int32_t g_lnch_lan_my_slot = -1;
bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
// Chooses the backing of the record: true reads and writes the memory copy below, false the file.
bool g_lnch_remote_lan = false;
QeLanLobbyState g_lnch_remote_lan_state;

namespace {

constexpr int kMaxSeats = 8;
constexpr int kMaxNameSuffix = 64;

// Accepts exactly what qe_np_lan_password_digest writes: 64 lowercase hex characters.
bool is_digest(const std::string &s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// `skip` exempts one seat from the search; -1 exempts none.
bool name_taken(const QeLanLobbyState &s, const std::string &name, int skip) {
    for (int k = 0; k < s.max_slots && k < kMaxSeats; k++)
        if (k != skip && s.slot_names[k] == name) return true;
    return false;
}

}  // namespace

std::string qe_np_lan_cut_utf8(const std::string &text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[n] is the first byte left out. Cutting "aé" (3 bytes) to 2 finds a continuation byte
    // there, steps back to 1 and returns "a".
    size_t n = max_bytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character
    // the cut would split.
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    return text.substr(0, n);
}

void qe_np_lan_record_offer(QeLanSlotBios &e, bool prefer_openbios, int can_openbios, int can_scph1001) {
    e.known = 1;
    e.prefer_openbios = prefer_openbios ? 1 : 0;
    e.can_openbios = can_openbios ? 1 : 0;
    e.can_scph1001 = can_scph1001 ? 1 : 0;
    // A record offering neither BIOS is turned into an OpenBIOS offer, so a recorded seat has at
    // least one choice.
    if (!e.can_openbios && !e.can_scph1001) e.can_openbios = 1;
}

// The seat count is clamped first because the own seat is checked against it: 12 seats become 8,
// and an own seat of 9 then becomes 0. The name in the own seat wins over local_name, which only
// fills an empty seat. peer_name becomes the first other taken seat's name.
void qe_np_lan_sync_legacy_names(QeLanLobbyState &s) {
    s.max_slots = s.max_slots < 2 ? 2 : s.max_slots > kMaxSeats ? kMaxSeats : s.max_slots;
    if (s.local_slot < 0 || s.local_slot >= s.max_slots) s.local_slot = 0;
    std::string &own = s.slot_names[s.local_slot];
    if (!own.empty())
        s.local_name = own;
    else if (!s.local_name.empty())
        own = s.local_name;
    s.peer_name.clear();
    for (int k = 0; k < s.max_slots; k++)
        if (k != s.local_slot && !s.slot_names[k].empty()) {
            s.peer_name = s.slot_names[k];
            break;
        }
}

int qe_np_lan_find_slot_by_id(const QeLanLobbyState &s, const char *id) {
    if (!id || !id[0] || s.max_slots <= 0) return -1;
    for (int k = 0; k < s.max_slots && k < kMaxSeats; k++)
        if (s.slot_ids[k] == id) return k;
    return -1;
}

// With "Ann" taken it tries "Ann (2)" up to "Ann (64)", then falls back to the first eight
// characters of the local player id as suffix.
std::string qe_np_lan_unique_display_name(const QeLanLobbyState &s, const char *wanted, int skip_slot) {
    const std::string base = wanted && wanted[0] ? wanted : "Player";
    if (!name_taken(s, base, skip_slot)) return base;
    for (int n = 2; n <= kMaxNameSuffix; n++) {
        char candidate[96];
        std::snprintf(candidate, sizeof candidate, "%s (%d)", base.c_str(), n);
        if (!name_taken(s, candidate, skip_slot)) return candidate;
    }
    return base + " (" + std::string(qe_np_lan_local_player_id()).substr(0, 8) + ")";
}

// Safe to repeat for the same guest: a known id keeps its seat and only its name is refreshed.
// Returns -1 for an empty id, for the id in the own seat, or when no seat is free.
int qe_np_lan_seat_guest(QeLanLobbyState &s, const char *id, const char *name) {
    if (!id || !id[0] || s.max_slots <= 0) return -1;
    int k = qe_np_lan_find_slot_by_id(s, id);
    if (k >= 0) {
        if (k == s.local_slot) return -1;
        // The guest's own seat is skipped in the search, or a repeated "Ann" would clash with
        // itself and become "Ann (2)".
        s.slot_names[k] = qe_np_lan_unique_display_name(s, name, k);
        return k;
    }
    for (k = 0; k < s.max_slots && k < kMaxSeats; k++)
        if (k != s.local_slot && s.slot_names[k].empty()) break;
    if (k >= s.max_slots || k >= kMaxSeats) return -1;
    s.slot_ids[k] = id;
    s.slot_names[k] = qe_np_lan_unique_display_name(s, name, -1);
    return k;
}

std::filesystem::path qe_np_lan_file() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return (ec ? std::filesystem::path(".") : cwd) / "netplay_lan_lobby.txt";
}

// The line order is the file format and must match qe_np_read_lan_state. The seat loops index the
// arrays by max_slots without a bound of their own, so the state must already be normalized, as
// the write path does.
std::string qe_np_lan_state_text(const QeLanLobbyState &s) {
    std::string t;
    // One value a line: a line break inside a value (a lobby name is free
    // text) would shift every line after it, so it is written as a space.
    auto line = [&t](std::string v) {
        std::replace_if(
            v.begin(), v.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        t += v + "\n";
    };
    line(s.lobby_name);
    line(s.game_name);
    line(s.host_endpoint);
    line(s.local_name);
    line(s.peer_name);
    line(s.started ? "1" : "0");
    line(std::to_string(s.local_slot));
    line(s.password);
    line(std::to_string(s.start_seq ? s.start_seq : 1u));
    line(std::to_string(s.max_slots));
    for (int k = 0; k < s.max_slots; k++) line(s.slot_names[k]);
    for (int k = 0; k < s.max_slots; k++) line(s.slot_ids[k]);
    // The four start lines are written only for a started match with a BIOS named; the reader
    // accepts them all or not at all.
    if (s.started && !s.start_bios.empty()) {
        line(std::to_string(s.start_delay));
        line(std::to_string(s.start_prediction));
        line(std::to_string(s.start_rollback));
        line(s.start_bios);
    }
    return t;
}

bool qe_np_write_lan_state(const QeLanLobbyState &state) {
    // Normalizes a copy, so the caller's state keeps its own values.
    QeLanLobbyState s = state;
    qe_np_lan_sync_legacy_names(s);
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = s;
        return true;
    }
    // The file holds the password digest: only its owner may read it.
    return psx_write_file_atomic(qe_np_lan_file(), qe_np_lan_state_text(s), nullptr, 0600);
}

bool qe_np_read_lan_state(QeLanLobbyState *out) {
    if (!out) return false;
    if (g_lnch_remote_lan) {
        *out = g_lnch_remote_lan_state;
        qe_np_lan_sync_legacy_names(*out);
        // A record without a host endpoint counts as no lobby, here and for the file.
        return !out->host_endpoint.empty();
    }
    std::ifstream in(qe_np_lan_file());
    if (!in) return false;
    std::string lines[10];
    bool have[10] = {};
    // Missing lines stay empty instead of failing the read; only the tenth line's absence is acted
    // on, further down.
    for (int i = 0; i < 10; i++) have[i] = bool(std::getline(in, lines[i]));
    QeLanLobbyState &s = *out;
    s.lobby_name = lines[0];
    s.game_name = lines[1];
    s.host_endpoint = lines[2];
    s.local_name = lines[3];
    s.peer_name = lines[4];
    s.password = lines[7];
    // A password that does not have the digest form is hashed in memory; the file is not rewritten
    // here.
    if (!s.password.empty() && !is_digest(s.password)) s.password = qe_np_lan_password_digest(s.password);
    s.started = lines[5] == "1";
    s.local_slot = std::atoi(lines[6].c_str());
    if (s.local_slot < 0) s.local_slot = 0;
    s.start_seq = 1;
    if (!lines[8].empty()) {
        const unsigned long v = std::strtoul(lines[8].c_str(), nullptr, 10);
        // Zero, or text that is not a number, leaves the counter at 1.
        if (uint32_t(v) != 0) s.start_seq = uint32_t(v);
    }
    s.max_slots = 2;
    // The caller may pass a used state, so old seats and start data are cleared before the file's
    // are filled in.
    for (int k = 0; k < kMaxSeats; k++) s.slot_names[k].clear(), s.slot_ids[k].clear();
    s.start_bios.clear();
    if (!have[9]) {  // the older two-seat form
        // This form has no seat lines, so the two names are placed by the own seat: with own seat
        // 1, local_name goes to seat 1 and peer_name to seat 0.
        const int own = s.local_slot == 1 ? 1 : 0;
        s.slot_names[own] = s.local_name;
        s.slot_names[1 - own] = s.peer_name;
    } else {
        const int n = std::atoi(lines[9].c_str());
        // A count outside 2..8 leaves the two seats set above.
        if (n >= 2 && n <= kMaxSeats) s.max_slots = n;
        for (int k = 0; k < s.max_slots; k++)
            if (!std::getline(in, s.slot_names[k])) s.slot_names[k].clear();
        for (int k = 0; k < s.max_slots; k++)
            if (!std::getline(in, s.slot_ids[k])) s.slot_ids[k].clear();
        std::string start[4];
        bool whole = true;
        for (std::string &l : start) whole = whole && bool(std::getline(in, l));
        // An incomplete block, or one in a lobby not started, leaves start_bios empty, which the
        // writer treats as no start data.
        if (whole && s.started) {
            s.start_delay = std::atoi(start[0].c_str());
            s.start_prediction = std::atoi(start[1].c_str());
            s.start_rollback = std::atoi(start[2].c_str()) != 0;
            s.start_bios = start[3];
        }
    }
    qe_np_lan_sync_legacy_names(s);
    return !s.host_endpoint.empty();
}

std::string qe_np_lan_password_digest(const std::string &password) {
    if (password.empty()) return "";
    uint8_t digest[32];
    psx_sha256_compute(password.data(), password.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool qe_np_lan_password_matches(const std::string &typed, const std::string &digest) {
    if (typed.empty() && digest.empty()) return true;
    // A typed password does not match a lobby that has none, and an empty one does not match a
    // lobby that has one.
    return !typed.empty() && qe_np_lan_password_digest(typed) == digest;
}

void qe_np_lan_sync_local_slot_bios() {
    const PsxLobbyBiosOffer *offer = psx_lobby_bios_offer();
    int seat = g_lnch_lan_my_slot;
    // A host takes its seat from the stored state instead of g_lnch_lan_my_slot; when that cannot
    // be read, -1 makes the call do nothing.
    if (g_lnch_hosting_lan) {
        QeLanLobbyState s;
        seat = qe_np_read_lan_state(&s) ? s.local_slot : -1;
    }
    if (seat >= 0 && seat < kMaxSeats && offer->enabled)
        qe_np_lan_record_offer(g_lnch_lan_slot_bios[seat], offer->prefer_openbios, offer->can_openbios,
                               offer->can_scph1001);
}

void qe_np_lan_atexit_cleanup() {
    // Only the host removes the file, since a local guest in the same folder reads it too.
    // Clearing the flag makes a second call do nothing.
    if (!g_lnch_hosting_lan) return;
    std::error_code ec;
    std::filesystem::remove(qe_np_lan_file(), ec);
    g_lnch_hosting_lan = false;
}
