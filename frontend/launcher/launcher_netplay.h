#pragma once
// The launcher's netplay adapter: the operations behind the launcher's
// netplay table. Each request goes to the online lobby (the lobby client) or
// to the LAN lobby (the state file and its datagrams) by the mode flags:
// LAN while this process hosts or joined a LAN lobby, online otherwise. The
// adapter keeps the match settings the lobby views show and turns both lobby
// kinds into the launcher's flat records. Every operation takes the table's
// user pointer first and ignores it. Launcher thread only.
#include <cstddef>
#include <cstdint>

#include "launcher/tovrel_launcher_c.h"
#include "netplay/lobby/psx_lobby_client.h"

// The table handed to the launcher for a 2-4 player game: slots 1..45
// filled, the 21 trailing slots null.
extern const TovrelLauncherCNetplayCallbacks g_lnch_netplay_callbacks;

// Match settings (the LAN lobby keeps delay, prediction and rollback, the
// front end the multitap analog switch).
extern int g_lnch_force_turn;
extern int g_lnch_force_input_relay;
extern int g_lnch_host_max_slots;  // the seat count of the last create
// A launch built from a started LAN lobby; `requested` is its pending flag.
extern TovrelLauncherCNetplayLaunch g_lnch_pending_direct_launch;

// The launcher closed without play: the table's leave slot with its user
// pointer (the lobby client's leave when there is no table or slot), then the
// lobby client disconnects.
void qe_np_leave_on_close(const TovrelLauncherCNetplayCallbacks *table);

// True while this process hosts or joined a LAN lobby.
bool qe_np_lan_mode();
// Back to the values before any launcher run (tests).
void qe_np_adapter_reset();

// Forwarding and identity.
const char *qe_np_default_url(void *user);
void qe_np_set_lobby_url(void *user, const char *url);
int qe_np_connect(void *user);
int qe_np_connected(void *user);
int qe_np_connecting(void *user);
void qe_np_pump(void *user);
void qe_np_set_player_name(void *user, const char *name);
const char *qe_np_player_name(void *user);
int qe_np_local_ready(void *user);
int qe_np_all_ready(void *user);
int qe_np_set_ready(void *user, int ready);
const char *qe_np_last_error(void *user);
void qe_np_clear_last_error(void *user);
// Writes the name and the URL (either may be null or empty: not written)
// into settings.toml; a file that does not parse is left as it is.
void qe_np_save_identity(const char *name, const char *url);

// Lobby queries, host seat actions and the lobby list.
int qe_np_in_lobby(void *user);
int qe_np_is_host(void *user);
int qe_np_member_count(void *user);
int qe_np_member_get(void *user, int index, TovrelLauncherCNetplayMember *out);
int qe_np_lobby_max_slots(void *user);
int qe_np_kick_member(void *user, int seat);
int qe_np_move_member(void *user, int from, int to);
int qe_np_request_list(void *user);
int qe_np_list_count(void *user);
int qe_np_list_get(void *user, int index, TovrelLauncherCNetplayLobby *out);

// Match settings. Setters clamp (delay 2..20, prediction 2..16, flags 0/1)
// and return 0; a hosted online lobby gets the new capabilities.
int qe_np_input_delay_get(void *user);
int qe_np_input_delay_set(void *user, int value);
int qe_np_input_prediction_get(void *user);
int qe_np_input_prediction_set(void *user, int value);
int qe_np_rollback_get(void *user);
int qe_np_rollback_set(void *user, int value);
int qe_np_force_turn_get(void *user);
int qe_np_force_turn_set(void *user, int value);
int qe_np_force_input_relay_get(void *user);
int qe_np_force_input_relay_set(void *user, int value);
int qe_np_multitap_analog_get(void *user);
int qe_np_multitap_analog_set(void *user, int value);
// The match capabilities the launcher's settings (null: none) and the
// adapter's values make.
PsxLobbyMatchCaps qe_netplay_caps_from_settings(const TovrelLauncherCSettings *settings);
// The current capabilities with the adapter's values, sent to the lobby.
void qe_np_push_match_caps();

// Starting a match and the launch record.
void qe_np_refresh_bios_offer(const char *bios_path);
// The host's session BIOS over the occupied seats of a LAN lobby.
const char *qe_np_lan_settle_session_bios();
int qe_np_request_start(void *user, const TovrelLauncherCSettings *settings);
int qe_np_launch_pending(void *user);
void qe_np_clear_launch_pending(void *user);
int qe_np_fill_launch(void *user, TovrelLauncherCNetplayLaunch *out);
// Forgets the last offer sent and the last start a local guest launched.
void qe_np_launch_reset();
// The online lobby's automatic ready step (a changed BIOS offer is sent again).
void qe_np_auto_ready_step();

// Creating, joining and leaving lobbies.
int qe_np_create(void *user, const char *name, char *bind, const char *password, const TovrelLauncherCSettings *s,
                 int lan, int seats);
int qe_np_join(void *user, const char *lobby_id, const char *password, char *bind);
void qe_np_leave(void *user);
