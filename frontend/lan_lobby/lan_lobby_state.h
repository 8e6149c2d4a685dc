#pragma once
// The LAN lobby's record: who hosts it, its name, password digest, seats and
// who sits where. A host keeps it only in netplay_lan_lobby.txt in the
// working folder (every host operation rereads and rewrites the file); a
// remote guest keeps the host's copy in memory; a local guest works on the
// host's file. qe_np_read_lan_state and qe_np_write_lan_state hide which.
// Main thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct QeLanLobbyState {
    std::string lobby_name;     // "LAN Lobby" stands for it when empty
    std::string game_name;      // "PSX" stands for it when empty
    std::string host_endpoint;  // "address:port"; a record is valid only with one
    std::string local_name;     // the host's name (kept for older peers)
    std::string peer_name;      // the lowest other occupied seat's name (older peers)
    std::string password;       // host: SHA-256 digest in hex; guest: as typed
    bool started = false;
    int32_t local_slot = 0;     // the host's own seat
    int32_t max_slots = 2;      // 2..8
    uint32_t start_seq = 1;     // never 0
    std::string slot_names[8];  // a seat is occupied when its name is not empty
    std::string slot_ids[8];
    // What the host's START said, kept in the file while the lobby is started
    // (four lines after the seats, which older readers skip): a local guest
    // has no lobby socket and takes the match settings and the session BIOS
    // from here.
    int32_t start_delay = 0, start_prediction = 0, start_rollback = 0;
    std::string start_bios;  // empty: no START written
};

// One seat's BIOS offer as the host last recorded it.
struct QeLanSlotBios {
    int32_t known, prefer_openbios, can_openbios, can_scph1001;
};
constexpr QeLanSlotBios kQeLanSlotBiosDefault{0, 1, 1, 0};

extern QeLanSlotBios g_lnch_lan_slot_bios[8];
extern int32_t g_lnch_lan_my_slot;  // a guest's own seat by the last UPDATE, -1 none
extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern QeLanLobbyState g_lnch_remote_lan_state;

// The member record's sizes: a display name holds at most 63 bytes, a player
// id 39. What a JOIN carries is cut to them.
constexpr size_t kQeLanNameBytes = 63, kQeLanIdBytes = 39;
// The longest prefix of text of at most max_bytes that ends on a whole UTF-8
// character (a cut never splits a multi-byte sequence).
std::string qe_np_lan_cut_utf8(const std::string &text, size_t max_bytes);

// Records an offer in a seat's entry: known, and a seat that can run
// neither BIOS counts as able to run OpenBIOS.
void qe_np_lan_record_offer(QeLanSlotBios &entry, bool prefer_openbios, int can_openbios, int can_scph1001);

// Seats clamped to 2..8, the host's seat into range, the host's and the
// first other seat's names mirrored into local_name and peer_name.
void qe_np_lan_sync_legacy_names(QeLanLobbyState &s);
// The lowest seat below max_slots holding the id; -1 for none or no id.
int qe_np_lan_find_slot_by_id(const QeLanLobbyState &s, const char *id);
// Seats a guest (a known id keeps its seat and is renamed); -1 when the id is
// empty, is the host's own, or no seat is free.
int qe_np_lan_seat_guest(QeLanLobbyState &s, const char *id, const char *name);
// A name no other seat (skip_slot aside) uses: the wanted one ("Player" when
// empty), else "NAME (2)", "NAME (3)", ...
std::string qe_np_lan_unique_display_name(const QeLanLobbyState &s, const char *wanted, int skip_slot);

// netplay_lan_lobby.txt in the current working folder.
std::filesystem::path qe_np_lan_file();
// Stores a normalised copy: into the remote guest's memory copy, or into the
// state file (whole, through a temporary file, readable by the owner only).
bool qe_np_write_lan_state(const QeLanLobbyState &s);
// Loads and normalises; true when the record has a host endpoint. A password
// line written in the clear is read as its digest.
bool qe_np_read_lan_state(QeLanLobbyState *s);
// The state file's text for a normalised record.
std::string qe_np_lan_state_text(const QeLanLobbyState &s);

// SHA-256 of the password's bytes as 64 lower-case hex digits; empty for an
// empty password.
std::string qe_np_lan_password_digest(const std::string &password);
// Whether a typed password matches a record's digest (both empty matches).
bool qe_np_lan_password_matches(const std::string &typed, const std::string &digest);

// Records the local BIOS offer in the local seat's entry (the host's seat
// when hosting, else the guest's own).
void qe_np_lan_sync_local_slot_bios();
// At exit: a hosted lobby's state file is removed.
void qe_np_lan_atexit_cleanup();
