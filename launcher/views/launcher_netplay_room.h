#pragma once
// The lobby room's seat model, the start of a match and the creation of a
// lobby, apart from their modals so that they can be tried on a table.
#include <cstddef>

#include "launcher/tovrel_launcher_c.h"

struct LauncherModel;

struct NpSeats {
    TovrelLauncherCNetplayMember member[8];
    bool occupied[8];
    int count;  // seats shown, 2..8
    int occupied_count;
    bool is_host;       // this player hosts the lobby
    char waiting[160];  // occupants still without the lobby's mods, ", " between them
    int waiting_count;
};

// Reads the seats from the session: a member at a seat outside 0..7 is
// ignored, a later member at the same seat wins.
void np_build_seats(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, NpSeats &out);
// The host's Play: the match settings (automatic delay and prediction unless
// set by hand), ready, and the start request.
void np_start_match(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np);
// Create Lobby of the host form; false with the reason in `status`.
bool np_create_lobby(LauncherModel *m, char *status, size_t size);
// Whether Create Lobby can be pressed (port, address and disc).
bool np_create_allowed(const LauncherModel *m);
// One row of a seat table (the room modal's tables).
void draw_lobby_seat_row(LauncherModel *m, const struct LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                         int seat, const NpSeats &seats, float line_h);
// This player's row dropped on seat `to`: a swap request onto an occupied
// seat, a move request onto a free one; a refusal in `netplay_status`.
void np_request_own_seat(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, const NpSeats &seats, int to);
// Loads the match settings from the session into the model (Lobby Settings).
void np_load_match_settings(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np);
