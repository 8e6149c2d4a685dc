// The netplay table itself, the operations that only forward to the lobby
// client, and the player's name and lobby URL kept in settings.toml.
#include <cstdio>

#include "config/settings/user_settings.h"
#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_disc.h"

// The entries are matched to the structure's fields by position, so their order must follow its
// declaration. Many share a signature, such as qe_np_in_lobby and qe_np_is_host, and swapping two
// of those would still compile.
const TovrelLauncherCNetplayCallbacks g_lnch_netplay_callbacks = {
    nullptr,  // user: these operations keep their state themselves
    qe_np_default_url,
    qe_np_set_lobby_url,
    qe_np_connect,
    qe_np_connected,
    qe_np_pump,
    qe_np_set_player_name,
    qe_np_player_name,
    qe_np_request_list,
    qe_np_list_count,
    qe_np_list_get,
    qe_np_local_ip,
    qe_np_external_ip,
    qe_np_create,
    qe_np_join,
    qe_np_leave,
    qe_np_in_lobby,
    qe_np_is_host,
    qe_np_member_count,
    qe_np_member_get,
    qe_np_move_member,
    qe_np_local_ready,
    qe_np_all_ready,
    qe_np_set_ready,
    qe_np_request_start,
    qe_np_launch_pending,
    qe_np_clear_launch_pending,
    qe_np_fill_launch,
    qe_np_local_address_get,
    qe_np_kick_member,
    qe_np_last_error,
    qe_np_clear_last_error,
    qe_np_input_delay_get,
    qe_np_input_delay_set,
    qe_np_force_input_relay_get,
    qe_np_force_input_relay_set,
    qe_np_lobby_max_slots,
    qe_np_force_turn_get,
    qe_np_force_turn_set,
    qe_np_rollback_get,
    qe_np_rollback_set,
    qe_np_input_prediction_get,
    qe_np_input_prediction_set,
    qe_np_multitap_analog_get,
    qe_np_multitap_analog_set,
    qe_np_connecting,
    {},  // the launcher's further features (mod-set download, seat swaps, linked consoles): not offered
};

// These starting values are the ones qe_np_adapter_reset puts back; change both together.
int g_lnch_force_turn = 0;
int g_lnch_force_input_relay = 0;
int g_lnch_host_max_slots = 2;
TovrelLauncherCNetplayLaunch g_lnch_pending_direct_launch{};

// Leaves through the table's own operation when it has one, else straight through the lobby
// client, so a null table is accepted. Leaving comes before the disconnect, while there may still
// be a connection to leave over.
void qe_np_leave_on_close(const TovrelLauncherCNetplayCallbacks *table) {
    if (table && table->leave)
        table->leave(table->user);
    else
        psx_lobby_leave();
    psx_lobby_disconnect();
}

// True for the host and for a guest of a LAN lobby alike. It keeps the online capabilities out of
// the getters and the automatic ready step out of the pump.
bool qe_np_lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// Writes the globals directly and not through the setters, so a reset does not push anything to an
// online lobby. The delay of 2 and prediction of 4 lie within the setters' ranges, which matters
// because the getters return the adapter's values unclamped.
void qe_np_adapter_reset() {
    g_lnch_lobby_input_delay = 2;
    g_lnch_lobby_input_prediction = 4;
    g_lnch_rollback = 1;
    g_lnch_multitap_analog = 1;
    g_lnch_force_turn = g_lnch_force_input_relay = 0;
    g_lnch_host_max_slots = 2;
    g_lnch_pending_direct_launch = {};
    g_lnch_session_bios[0] = 0;
    qe_np_launch_reset();
}

const char *qe_np_default_url(void *) {
    // The kept URL is returned as a pointer into the global string, so it holds only until that
    // string next changes.
    return !g_lnch_lobby_url.empty() ? g_lnch_lobby_url.c_str() : psx_lobby_default_url();
}

void qe_np_set_lobby_url(void *, const char *url) {
    // A null or empty URL selects the client's default, and the default's text is then what gets
    // saved. The null name leaves the saved player name alone.
    g_lnch_lobby_url = url && url[0] ? url : psx_lobby_default_url();
    qe_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
}

namespace {

// What the lobby announces about this game: name, version, disc and seats.
void announce_game() {
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    psx_lobby_set_max_slots(g_lnch_game_players);
}

}  // namespace

int qe_np_connect(void *) {
    // The identity is set before connecting so that a new connection has it from the start.
    announce_game();
    const int result = psx_lobby_connect(qe_np_default_url(nullptr));
    announce_game();  // a connection already made keeps them too
    return result;
}

int qe_np_connected(void *) { return psx_lobby_connected(); }
int qe_np_connecting(void *) { return psx_lobby_connecting(); }
const char *qe_np_player_name(void *) { return psx_lobby_display_name(); }
int qe_np_local_ready(void *) { return psx_lobby_local_ready(); }
int qe_np_all_ready(void *) { return psx_lobby_all_ready(); }

void qe_np_pump(void *) {
    // The lobby client is pumped first, so the test below sees the lobby state as of this frame.
    // The automatic ready step is for online lobbies only.
    psx_lobby_pump();
    qe_np_lan_pump_frame();
    if (!qe_np_lan_mode() && psx_lobby_in_lobby()) qe_np_auto_ready_step();
}

void qe_np_set_player_name(void *, const char *name) {
    if (!name || !name[0]) {
        psx_lobby_set_display_name("Player");  // not kept: the next run asks again
        return;
    }
    psx_lobby_set_display_name(name);
    qe_np_save_identity(name, nullptr);
}

int qe_np_set_ready(void *, int ready) {
    // The BIOS offer is refreshed before the ready state is passed on; withdrawing ready does not
    // need it.
    if (ready) qe_np_refresh_bios_offer(nullptr);
    return psx_lobby_set_ready(ready);
}

const char *qe_np_last_error(void *) {
    const char *code = psx_lobby_join_info()->last_error;
    // An empty code becomes null, so callers can test the pointer alone.
    return code[0] ? code : nullptr;
}

void qe_np_clear_last_error(void *) { psx_lobby_clear_last_error(); }

// Loads the whole settings file, changes only what was given and writes it back, so the other
// settings survive. A null or empty argument keeps the saved value, which lets the name and the
// URL be saved separately. With no settings path nothing is kept.
void qe_np_save_identity(const char *name, const char *url) {
    if (g_lnch_settings_path.empty()) return;
    PSXTovrelV4::UserSettings us = PSXTovrelV4::load_user_settings(g_lnch_settings_path);
    if (us.parse_error) {  // never overwrite what the player may still mend by hand
        std::fprintf(stderr, "psxtovrel: %s does not parse; the player name and lobby URL are not saved\n",
                     g_lnch_settings_path.c_str());
        return;
    }
    if (name && name[0]) us.player_name = {true, name};
    if (url && url[0]) us.lobby_url = {true, url};
    std::string error;
    // A failed write is only reported on stderr; the caller is not told, and the name or URL
    // already in use stays in force for this run.
    if (!PSXTovrelV4::save_user_settings(g_lnch_settings_path, us, &error))
        std::fprintf(stderr, "psxtovrel: the player name and lobby URL are not saved: %s\n", error.c_str());
}
