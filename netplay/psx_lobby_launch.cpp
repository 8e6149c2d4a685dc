// "launch": the service starts the match. The lobby's endpoints, counts,
// capabilities and members are taken as the message gives them, and the
// match is handed to the netplay session: the launch is pending and the
// signals from now on wait for the session.
#include "netplay/psx_lobby_internal.h"

void lobby_handle_launch(const char *text) {
    lobby_read_endpoints_and_counts(text);
    ingest_match_caps_from_json(text);
    lobby_read_members(text);
    g_lc.join.last_error[0] = 0;
    g_lc.launch_pending = 1;
    g_lc.launch_handoff = 1;
    psx_lobby_clear_signals();
    g_lc.accept_signals = 1;
}
