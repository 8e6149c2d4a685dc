#pragma once
// The online lobby client: one WebSocket connection to the lobby service
// (a "ws://" URL, a background connect worker, a pump that the caller runs
// regularly), the player's identity, its seat count, the lobby it creates or
// joins with its members and join record, the capabilities agreed for the
// match and the flags a match leaves behind. One thread (launcher or main).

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

// One member of the lobby, as the service last listed it.
struct PsxLobbyMember {
    int slot;
    char player_id[40];
    char display_name[64];
    int ready, has_bios_offer, can_openbios, can_scph1001, prefer_openbios;
};

// One lobby the service lists (those of another game or version are left out).
struct PsxLobbyListEntry {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];  // "dev" when the service gave none
    int player_count;
    int max_slots;
    int has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int lan_endpoint_count;
    int latency_ms;  // -1: not measured
};

// Which BIOS a player can bring to a match.
struct PsxLobbyBiosOffer {
    int enabled, can_openbios, can_scph1001, prefer_openbios;
};

// The STUN and TURN servers the service hands out, with their lifetime.
struct PsxLobbyTurnCredentials {
    int valid;
    char stun_host[128];
    int stun_port;
    char turn_host[128];
    int turn_port;
    char username[192];
    char password[128];
    unsigned int lifetime_secs;
};

// What a match is started from.
struct PsxLobbyJoinInfo {
    int valid;
    char lobby_id[40];
    int session_id;
    int local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char local_bind[64];
    char peer_endpoint[64];
    int player_count;
    int max_slots;
    char last_error[64];  // the service's last error code; empty when none
};

// PSX_NET_LOBBY_URL when set and not empty, else the stand-in service on
// this machine ("ws://127.0.0.1:8765/").
const char *psx_lobby_default_url();
// Starts connecting in the background (null: the default URL). 0 when started
// or when connected or connecting already (the URL is then not changed); -1
// for "wss://" or a URL that does not parse (a port outside 1..65535
// included); -3 when the worker thread cannot start.
int psx_lobby_connect(const char *url);
int psx_lobby_connecting();
// Advances the connection: the worker's result, the handshake answer, the
// outgoing queue and the received messages. Never blocks on the network.
void psx_lobby_pump();

// Null: no change; else at most 63 characters are kept.
void psx_lobby_set_display_name(const char *name);
const char *psx_lobby_display_name();  // never null
// The id the service gave this player; empty until its welcome.
const char *psx_lobby_player_id();
// Name (63 characters, null: empty) and version (31; null or empty: "dev").
void psx_lobby_set_game_identity(const char *name, const char *version);
const char *psx_lobby_game_name();
const char *psx_lobby_game_version();
// The seat count a created lobby offers, clamped to 2..8.
void psx_lobby_set_max_slots(int count);
int psx_lobby_max_slots();

int psx_lobby_connected();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
const char *psx_lobby_host_player_id();         // never null
const PsxLobbyJoinInfo *psx_lobby_join_info();  // never null; check `valid`
// Empties the join record's last error code.
void psx_lobby_clear_last_error();
int psx_lobby_member_count();
// 1 and member i copied; 0 for a null out or i out of range.
int psx_lobby_member_get(int i, PsxLobbyMember *out);
int psx_lobby_local_ready();
// 1 when the service said all are ready, in a lobby of more than one.
int psx_lobby_all_ready();

// The lobbies of the last list (at most 32). 1 and entry i copied; 0 for a
// null out or i out of range.
int psx_lobby_list_count();
int psx_lobby_list_get(int i, PsxLobbyListEntry *out);
// 1 when member, its player id and the host's id are all there and equal.
int psx_lobby_member_is_host(const PsxLobbyMember *member);
// The largest round trip reported for a seat (ms); -1 when unknown, for a
// seat outside 0..7 and for this player's own seat.
int psx_lobby_member_latency_ms(int slot);

// The local BIOS offer sent with "set_ready" (null clears it; an enabled
// offer that can use neither BIOS can use "openbios").
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer);
const PsxLobbyBiosOffer *psx_lobby_bios_offer();  // never null
// The BIOS every member can run: "openbios" or "scph1001" into dst (cut to
// len - 1). -1 for a null dst or len below 9.
int psx_lobby_settle_session_bios(char *dst, int len);

// The service's credentials; an expired record is cleared here. Never null:
// check `valid`.
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials();
// Asks the service for credentials unless those held have more than 60 s
// left. -1 when not connected.
int psx_lobby_request_turn_credentials();
// ICE signalling through the service to the lobby's other members: -1 when
// not connected or not in a lobby, or when an immediate send fails.
int psx_lobby_send_signal(int type, int flag, const char *text);
// 1 with the oldest queued signal (each output when given; the text cut to
// cap - 1), 0 when none is queued.
int psx_lobby_poll_signal(int *type, int *flag, char *text, int cap);

// Messages to the service. -1 (nothing sent) unless connected, or when the
// message would be longer than the service takes.
// "list" (the game name and version filter what comes back).
int psx_lobby_request_list();
// Null or empty game name: the stored identity ("Game" and "dev" when none),
// unchanged; else it becomes the stored identity. Defaults: name "Lobby",
// host bind "0.0.0.0:7777". caps may be null.
int psx_lobby_create(const char *name, const char *game_name, const char *game_version, const char *password,
                     const char *host_bind, const PsxLobbyMatchCaps *caps);
// Guest bind default "0.0.0.0:7778".
int psx_lobby_join(const char *lobby_id, const char *password, const char *guest_bind);
// Host only: replaces the lobby's capabilities (valid ones only).
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
const PsxLobbyMatchCaps *psx_lobby_match_caps();  // never null; check `valid`

// Host only: removes the member in a seat (0..7).
int psx_lobby_kick(int slot);
// Host only: moves a member to another seat (both 0..7, different).
int psx_lobby_move_member(int from_slot, int to_slot);
// Host only: starts the match; valid caps are stored first, their empty
// session BIOS settled, and sent along.
int psx_lobby_request_start(const PsxLobbyMatchCaps *caps);

// Sends "set_ready" (with the BIOS offer when it is enabled); -1 unless
// connected and in a lobby.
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
// Sends "leave", then the local leave: out of the lobby, its match state
// reset (the join record and member list keep their contents). Returns 0.
int psx_lobby_leave();
// Drops the connection and every lobby state but the identity (display name,
// game name and version, disc fingerprint); a running connect worker's
// result is discarded.
void psx_lobby_disconnect();
