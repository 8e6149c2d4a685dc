/*
 * Keeps the facts the launcher needs about the game and copies them into its C descriptor.
 * Start-up stores the program path and the expected disc through qe_launcher_set_game, then
 * qe_fill_psx_launcher_game_info combines them with its own arguments before a launcher run. The
 * descriptor mostly receives pointers, to the caller's text, to globals and to the check
 * callbacks, so what they point at has to stay alive while the launcher uses it. The fill also
 * decides whether netplay is offered, and other launcher code reads that answer from the globals.
 */
#include "frontend/launcher/launcher_adapter.h"

#include <cstring>

#include "frontend/launcher/launcher_netplay.h"
#include "frontend/present/window_icon.h"
#include "frontend/startup/sidecar_cache.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "runtime/psx_bios_backend.h"

const char *g_lnch_argv0 = nullptr;
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
int g_lnch_game_players = 0;
bool g_lnch_netplay_available = false;
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok = false;

// The order is the renderer id. Vulkan has to stay last, because a game that does not offer it
// passes a count of 2 and so cuts it off the end.
const char *const kPsxRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char *const kPsxHostShortcutLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

namespace {

const char *null_if_empty(const char *s) { return s && s[0] ? s : nullptr; }
// Hands out the string's own buffer, so the pointer is good only until that string is changed or
// destroyed.
const char *null_if_empty(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

void qe_launcher_set_game(const char *argv0, const std::string &serial, bool has_crc, uint32_t crc) {
    static std::string program;  // a copy: the caller's text may not outlive the launcher runs
    program = argv0 ? argv0 : "";
    g_lnch_argv0 = argv0 ? program.c_str() : nullptr;
    g_lnch_expected_serial = serial;
    g_lnch_has_crc = has_crc;
    g_lnch_expected_crc = crc;
}

// Passing null rather than an empty text makes g_lnch_argv0 null again, which its readers test
// for.
void qe_launcher_adapter_reset() {
    qe_launcher_set_game(nullptr, "", false, 0);
    g_lnch_game_players = 0;
    g_lnch_netplay_available = false;
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;
}

const char *qe_fill_psx_launcher_game_info(TovrelLauncherCGameInfo *info, const char *title, const char *region,
                                           int players, bool offer_vulkan, bool lock_mode, bool lock_device,
                                           int port1_pad_mode, const char *const *language_labels, int language_count,
                                           int lan_session) {
    g_lnch_game_players = players;
    // A game for 1 player, or for 5 and more, gets netplay_enabled 0 and a null callback table
    // below; both come from this one flag, so they cannot disagree.
    g_lnch_netplay_available = players >= 2 && players <= 4;
    info->title = null_if_empty(title);
    info->region_label = null_if_empty(region);
    info->player_count = players;
    info->console_name = "PLAYSTATION";
    info->console_id = "psx";
    info->config_ini_path = null_if_empty(g_oxu_config_ini_path);
    info->keybinds_ini_path = null_if_empty(g_oxu_keybinds_path);
    info->pad_modes_offered = 1;
    info->analog_allowed = lock_mode ? 0 : 1;
    info->default_pad_mode = port1_pad_mode;
    info->pad_option_flag = lock_device ? 1 : 0;
    info->window_size_offered = info->renderer_offered = info->supersampling_offered = info->aa_offered = 1;
    info->texture_filter_offered = info->screen_kind_offered = 1;
    info->audio_offered = 1;
    info->bios_selectable = psx_bios_has_selectable();
    info->deadzone_offered = 1;
    info->media_noun = "Disc";
    // A null list with a count, or a list with a count of 0, is passed as null and 0 together.
    const bool has_languages = language_labels && language_count > 0;
    info->languages = has_languages ? language_labels : nullptr;
    info->language_count = has_languages ? language_count : 0;
    info->disc_verify_cb = qe_disc_verify;
    info->card_inspect_cb = qe_memcard_inspect;
    info->renderer_labels = kPsxRendererLabels;
    info->renderer_count = 2 + (offer_vulkan ? 1 : 0);
    info->netplay_enabled = g_lnch_netplay_available ? 1 : 0;
    info->netplay = g_lnch_netplay_available ? &g_lnch_netplay_callbacks : nullptr;
    info->return_to_lobby = lan_session;
    // Outside a LAN session the endpoint stays null even if an old one is still stored, and the
    // return value tells the caller the same.
    info->lan_endpoint = lan_session ? null_if_empty(g_lnch_lan_endpoint) : nullptr;
    info->bios_verify_cb = qe_bios_verify;
    info->mods = mod_runtime_launcher_provider();
    info->perspective_offered = info->rewind_offered = info->vsync_offered = 1;
    info->block_binds_offered = 1;
    info->assist_labels = kPsxHostShortcutLabels;
    info->assist_count = 4;
    info->fmv_filter_offered = 1;
    // Uses the stored program path, so qe_launcher_set_game has to run before this fill.
    info->window_icon_path = psx_window_icon_path(g_lnch_argv0);
    return info->lan_endpoint;
}
