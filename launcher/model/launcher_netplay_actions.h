#pragma once
// The netplay helpers the Netplay view, the footer, the modals and the lobby
// room share. None of them touches the network: every step goes through the
// descriptor's netplay callback table, and an unset slot is skipped.
#include <cstddef>

struct LauncherModel;
struct TovrelLauncherCNetplayCallbacks;

// Connects when needed and asks for the lobby list.
void np_connect_and_list(LauncherModel *m);
// Rebuilds the advertised addresses (deduplicated) and picks the preferred one.
void np_refresh_host_ip(LauncherModel *m);
// The sentence for a session error code; unknown codes as "Lobby error: %s".
void np_error_text(const char *code, char *out, size_t size);
// Shows the session's last error once in the status line, then clears it.
void np_ingest_last_error(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np);
// Joins the row in `selected_lobby` (a locked row asks for the password).
void np_join_selected(LauncherModel *m);
// Joins a lobby by id with a password; the join modals' texts by result
// (-2, -3 as `no_answer_text`, other). True when joined.
bool np_join_lobby(LauncherModel *m, const char *lobby_id, const char *password, int seats, const char *no_answer_text,
                   const char *other_failure_text);
// Leaves the launcher (exit code 1) when the session has a match ready.
void np_try_launch(LauncherModel *m);
// A port text of digits only with a value from 1 to 65535.
bool np_port_text_valid(const char *text);
// The seat count of a joined room: `seats` when 2 or more, else the game's
// player count clamped to 2..8.
int np_room_seats(const LauncherModel *m, int seats);

// Saves the player name (the lobby name follows it while it is still the
// old name's "%s's Lobby") and hands it to the session.
void np_save_player_name(LauncherModel *m, const char *name);
// Cancel in the Player Name modal: the editor gets the name back; without a
// name the Netplay view's prompt ends and the Dashboard opens.
void np_cancel_player_name(LauncherModel *m);

// The automatic input delay from the highest peer latency `t` (ms).
int np_auto_input_delay(int t, bool rollback, bool forced_turn);
// The automatic prediction window for an input delay (rollback on).
int np_auto_prediction(int input_delay);
