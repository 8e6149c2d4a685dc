#pragma once
// The lobby client as the front end drives it around a match: its identity,
// its seat count, the capabilities agreed for the match and the flags a match
// leaves behind. This build has no lobby service: the client is never
// connected, so what would send a message answers -1 and only the local state
// changes. Main thread.

// The capabilities agreed for a lobby match.
struct PsxLobbyMatchCaps {
    int valid;
    int aspect_num, aspect_den;  // 0 keeps the player's
    int turbo_loads, bios_hle, fast_boot, auto_skip_fmv;
    int input_delay, input_prediction;
    int force_input_relay, force_turn, rollback, multitap_analog;
    char language[16];      // empty keeps the player's
    char session_bios[16];  // "openbios", "scph1001", or empty: none required
};

// Null: no change; else at most 63 characters are kept.
void psx_lobby_set_display_name(const char *name);
const char *psx_lobby_display_name();  // never null
// The seat count a created lobby offers, clamped to 2..8.
void psx_lobby_set_max_slots(int count);
int psx_lobby_max_slots();

int psx_lobby_connected();
int psx_lobby_in_lobby();
const PsxLobbyMatchCaps *psx_lobby_match_caps();  // never null; check `valid`

// -1 unless connected and in a lobby.
int psx_lobby_set_ready(int ready);
int psx_lobby_launch_pending();
// Clears the launch and stops the waiting-room probes.
void psx_lobby_clear_launch_pending();
int psx_lobby_signal_count();
void psx_lobby_clear_signals();  // the accept switch stays as it is
void psx_lobby_set_ice_signal_accept(int on);
int psx_lobby_ice_signal_accept();
// Back in the waiting room after a match: the waiting-room probes start again.
void psx_lobby_resume_waiting_room_rtt();
// The local leave: out of the lobby, its match state reset. Returns 0.
int psx_lobby_leave();
// Drops the connection and every lobby state but the identity.
void psx_lobby_disconnect();
