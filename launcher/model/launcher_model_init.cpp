// Building the model when the launcher window opens, and handing the block
// back at PLAY.
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model_init.h"
#include "launcher/model/launcher_ops_internal.h"
#include "launcher/model/launcher_password.h"
#include "launcher/model/launcher_settings_ops.h"

using namespace launcher_ops;

namespace {

// An empty text counts as missing, just like a null one.
const char *text_or(const char *s, const char *fallback) { return s && s[0] ? s : fallback; }

// Texts, tables and callbacks are kept as pointers, not duplicated, so the descriptor's strings
// and lists must outlive the model. Counts and ranges are repaired here so that later code can
// index with them. The model must already be zeroed, because the disc loop counts up from the
// value it finds.
void copy_description(LauncherModel &m, const TovrelLauncherCGameInfo &g) {
    m.title = text_or(g.title, "Unknown Game");
    m.region_label = g.region_label ? g.region_label : "";
    m.console_name = g.console_name;
    m.widescreen_offered = g.widescreen_offered;
    m.msu1_offered = g.msu1_offered;
    m.msu1_help = g.msu1_help;
    m.msu1_patch_path = g.msu1_patch_path;
    m.battery_save_path = g.battery_save_path;
    m.has_battery_save = g.battery_save_path && g.battery_save_path[0];
    m.solar_offered = g.solar_offered;
    m.integer_scale_offered = g.integer_scale_offered;
    m.hdpack_offered = g.hdpack_offered;
    m.password_text_path = g.password_text_path;
    m.password_save_path = g.password_save_path;
    m.password_offset = g.password_offset;
    m.password_file_size = g.password_file_size;
    m.zapper_offered = g.zapper_offered;
    m.disc_verify_cb = g.disc_verify_cb;
    m.card_inspect_cb = g.card_inspect_cb;
    m.bios_verify_cb = g.bios_verify_cb;
    m.persist_paths_cb = g.persist_paths_cb;
    m.persist_disc_set_cb = g.persist_disc_set_cb;
    m.host_user = g.host_user;
    m.prepare_disc_cb = g.prepare_disc_cb;
    m.prepare_disc_progress_cb = g.prepare_disc_progress_cb;
    m.rebuild_cb = g.rebuild_cb;
    m.pgo_cb = g.pgo_cb;
    m.fmv_timing_cb = g.fmv_timing_cb;
    // Copies the five text pointers, not the texts, with the size taken from the model's array.
    std::memcpy(m.job_start_text, g.job_start_text, sizeof m.job_start_text);
    std::memcpy(m.job_done_text, g.job_done_text, sizeof m.job_done_text);
    m.rebuild_after_prepare = g.rebuild_after_prepare;
    m.restart_after_build = g.restart_after_build;
    m.setup_needs_rebuild = g.setup_needs_rebuild;
    m.toolchain_offered = g.toolchain_offered;
    m.toolchain_check_cb = g.toolchain_check_cb;
    m.toolchain_ensure_cb = g.toolchain_ensure_cb;
    m.toolchain_info_cb = g.toolchain_info_cb;
    m.toolchain_hint = g.toolchain_hint;
    // Bounded by the four entries of tpak_info and tpak_info_valid.
    m.tpak_count = clamp(g.tpak_count, 0, 4);
    m.tpak_inspect_cb = g.tpak_inspect_cb;
    m.audio_devices = g.audio_devices;
    // A missing list forces the count to 0, so a loop over the count never touches a null table.
    // The other list counts below follow the same rule.
    m.audio_device_count = g.audio_devices ? std::max(0, g.audio_device_count) : 0;
    m.renderer_labels = g.renderer_labels;
    m.renderer_count = g.renderer_labels ? std::max(0, g.renderer_count) : 0;
    m.mouse_offered = g.mouse_offered;
    m.gyro_offered = g.gyro_offered;
    m.scaling_filter_offered = g.scaling_filter_offered;
    m.affine_offered = g.affine_offered;
    m.shader_offered = g.shader_offered;
    m.netplay = g.netplay;
    m.netplay_available = g.netplay_enabled && g.netplay;
    m.setup_enabled = g.setup_enabled;
    m.mods = g.mods;
    m.rom_patch_offered = g.rom_patch_offered;
    m.patch_cache_dir = g.patch_cache_dir;
    m.rom_patch_release = g.rom_patch_release;
    m.aspect_labels = g.aspect_labels;
    m.aspect_count = g.aspect_labels ? std::max(0, g.aspect_count) : 0;
    m.adaptive_offered = g.adaptive_offered;
    m.layout_labels = g.layout_labels;
    m.layout_count = g.layout_labels ? std::max(0, g.layout_count) : 0;
    m.assist_mode_controls = g.assist_mode_controls;
    m.assist_notice = g.assist_notice;
    m.stylus_offered = g.stylus_offered;
    m.block_binds_offered = g.block_binds_offered;
    m.assist_labels = g.assist_labels;
    m.assist_count = clamp(g.assist_count, 0, kLauncherAssist);
    // A minimum below 1 becomes 2, and the maximum is then raised to at least the minimum. With 0
    // and 0 given, both end as 2, which keeps the range ordered for the clamp in normalise_block.
    m.ff_speed_min = g.ff_speed_min < 1 ? 2 : g.ff_speed_min;
    m.ff_speed_max = std::max(g.ff_speed_max, m.ff_speed_min);
    // A count of 0 means "not stated" and gives 2 players, while a negative count is clamped to 1.
    m.players = g.player_count == 0 ? 2 : clamp(g.player_count, 1, kLauncherRows);
    m.expected_crc32 = g.expected_crc32;
    m.has_expected_crc32 = g.has_expected_crc32;
    m.expected_sha256 = g.expected_sha256;
    m.expected_sha256_count = g.expected_sha256_count;
    m.expected_sha1 = g.expected_sha1;
    m.expected_sha1_count = g.expected_sha1_count;
    m.pad_modes_offered = g.pad_modes_offered;
    m.analog_allowed = g.analog_allowed;
    m.default_pad_mode = clamp(g.default_pad_mode, 0, 2);
    m.pad_option_flag = g.pad_option_flag;
    m.aspect_mask = g.aspect_mask;
    m.window_size_offered = g.window_size_offered;
    m.renderer_offered = g.renderer_offered;
    m.supersampling_offered = g.supersampling_offered;
    m.aa_offered = g.aa_offered;
    m.texture_filter_offered = g.texture_filter_offered;
    m.fmv_filter_offered = g.fmv_filter_offered;
    m.screen_kind_offered = g.screen_kind_offered;
    m.frame_interp_offered = g.frame_interp_offered;
    m.audio_offered = g.audio_offered;
    m.rewind_offered = g.rewind_offered;
    m.vsync_offered = g.vsync_offered;
    m.skip_fmv_offered = g.skip_fmv_offered;
    m.perspective_offered = g.perspective_offered;
    m.bios_selectable = g.bios_selectable;
    m.deadzone_offered = g.deadzone_offered;
    m.identity_offered = g.identity_offered;
    m.identity_text = g.identity_text;
    m.media_noun = text_or(g.media_noun, "ROM");
    m.languages = g.languages;
    m.language_count = g.languages ? std::max(0, g.language_count) : 0;
    // The disc set: the leading entries with a path, at most eight.
    if (g.discs && g.disc_count > 0) {
        // The loop stops at the first entry without a path, so paths at entries 0, 1 and 3 give a
        // count of 2 and entry 3 is ignored.
        const int n = std::min(g.disc_count, kLauncherDiscs);
        while (m.disc_count < n && g.discs[m.disc_count].path && g.discs[m.disc_count].path[0]) m.disc_count++;
    }
    m.discs = m.disc_count > 0 ? g.discs : nullptr;
}

bool streq_ci(const char *a, const char *b) { return lps_streq_ci(a, b); }

// The profile by console name; an unknown name by what the game offers.
const SystemProfile *choose_profile(const TovrelLauncherCGameInfo *g) {
    // Never returns null, so the caller can read the profile's limits without a check.
    if (!g) return &kSystemProfileSnes;
    // Whole names are compared, so "GAME BOY" does not catch "GAME BOY COLOR" and the order of the
    // rows does not matter.
    static const struct {
        const char *name;
        const SystemProfile *profile;
    } kNames[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"GENESIS", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfileSmsgg},
        {"VIRTUAL BOY", &kSystemProfileVb},
    };
    for (const auto &n : kNames)
        if (g->console_name && streq_ci(g->console_name, n.name)) return n.profile;
    // Reached for a null or unlisted console name. Any one of these five offers is enough to pick
    // the PlayStation profile.
    const bool psx_like = g->pad_modes_offered || g->window_size_offered || g->renderer_offered ||
                          g->supersampling_offered || g->bios_selectable;
    return psx_like ? &kSystemProfilePsx : &kSystemProfileSnes;
}

// Needs copy_description to have run, since it reads the patch offer and the fast-forward range
// from the model.
void normalise_block(LauncherModel &m) {
    TovrelLauncherCSettings &s = m.settings;
    s.rewind_depth = launcher_rewind_depth_repaired(s.rewind_depth);
    s.rewind_interval = launcher_rewind_interval_repaired(s.rewind_interval);
    if (m.rom_patch_offered && s.rom_patch_path[0]) {
        // The switch is reduced to 0 or 1. Without the offer or without a path, both switch and
        // path are cleared, so an enabled patch always has a path.
        s.rom_patch_enabled = s.rom_patch_enabled ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // Emptied in both cases, so the source and checksums in the caller's block do not carry over
    // into this session.
    s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc[0] = '\0';
    // With a range of 2 to 8, a stored 0 becomes 2 and a stored 12 becomes 8.
    s.assist_ff_speed =
        s.assist_ff_speed < 1 ? m.ff_speed_min : clamp(s.assist_ff_speed, m.ff_speed_min, m.ff_speed_max);
}

// The defaults come from the descriptor only when it gives both tables. Otherwise the bindings in
// the working settings become the defaults, which is why the settings must be copied in first.
void assist_defaults(LauncherModel &m, const TovrelLauncherCGameInfo *g) {
    TovrelLauncherCSettings &s = m.settings;
    if (g && g->assist_default_keys && g->assist_default_pads) {
        std::memcpy(m.assist_default_keys, g->assist_default_keys, sizeof m.assist_default_keys);
        std::memcpy(m.assist_default_pads, g->assist_default_pads, sizeof m.assist_default_pads);
        for (int i = 0; i < m.assist_count; i++) {
            // A stored 0 counts as unset and takes the default, so 0 cannot be kept as a choice
            // where the default is something else. Only the first assist_count entries are filled.
            if (s.assist_keys[i] == 0) s.assist_keys[i] = m.assist_default_keys[i];
            if (s.assist_pads[i] == 0) s.assist_pads[i] = m.assist_default_pads[i];
        }
    } else {
        std::memcpy(m.assist_default_keys, s.assist_keys, sizeof m.assist_default_keys);
        std::memcpy(m.assist_default_pads, s.assist_pads, sizeof m.assist_default_pads);
    }
}

void netplay_page(LauncherModel &m) {
    const TovrelLauncherCNetplayCallbacks *np = m.netplay;
    TovrelLauncherCSettings &s = m.settings;
    // The host's name is asked for only when the settings hold none, and it is written into the
    // settings too, so a later commit hands it back.
    if (!s.player_name[0] && np && np->player_name) launcher_copy_text(s.player_name, np->player_name(np->user));
    launcher_copy_text(m.lobby_player_name, s.player_name);
    if (np && np->default_url) launcher_copy_text(m.lobby_url, np->default_url(np->user));
    if (s.player_name[0]) {
        // "Ann" gives "Ann's Lobby"; a long name is cut to 95 characters. Without a player name
        // the lobby name stays empty.
        char name[96];
        std::snprintf(name, sizeof name, "%s's Lobby", s.player_name);
        launcher_copy_text(m.host_lobby_name, name);
    }
    launcher_copy_text(m.host_port, "7777");
    launcher_copy_text(m.host_ip, "Detecting...");
    launcher_copy_text(m.join_ip, "127.0.0.1");
    launcher_copy_text(m.join_port, "7777");
    // -1 means no lobby is selected, since 0 would be the first row.
    m.selected_lobby = -1;
    m.lobby_input_delay = 2;
    m.lobby_input_prediction = 6;
    m.lobby_rollback = true;
    // A single-player game still gets a room of 2 seats.
    m.room_seats = clamp(m.players, 2, 8);
}

// Handles every row, not just those of the players in use. The profile must be chosen first,
// because its mode list decides which ids are valid.
void repair_pad_modes(LauncherModel &m) {
    if (!m.pad_modes_offered) return;
    const SystemProfile *p = m.profile;
    const bool list = p && p->pad_modes && p->pad_mode_count > 0;
    for (int r = 0; r < kLauncherRows; r++) {
        int32_t &mode = m.settings.pad_mode[r];
        // Without analog the stored mode is overruled on every row by the game's default.
        if (!m.analog_allowed) {
            mode = m.default_pad_mode;
        } else if (list) {
            // Modes are matched by id, not by position, and an id missing from the list falls back
            // to the first entry.
            bool known = false;
            for (int i = 0; i < p->pad_mode_count; i++) known = known || p->pad_modes[i].id == mode;
            if (!known) mode = p->pad_modes[0].id;
        } else {
            // Without a list, 0 becomes 1. The second test comes last, so a row whose source is 1
            // ends with mode 2 whatever was stored.
            if (mode == 0) mode = 1;
            if (m.settings.source[r] == 1) mode = 2;
        }
    }
}

// The parameter binds only to tables of exactly six entries, so a shorter table has to be padded
// by repeating a value.
bool in_list(const int (&table)[6], int v) {
    for (int t : table)
        if (t == v) return true;
    return false;
}

// Every stored value against what the game offers; none is used as an index unchecked.
void repair_against_offers(LauncherModel &m) {
    TovrelLauncherCSettings &s = m.settings;
    // With labels the aspect is an index into them; otherwise it is a choice from 0 to 2 checked
    // against the mask.
    if (m.aspect_labels && m.aspect_count > 0) {
        s.aspect = clamp(s.aspect, 0, m.aspect_count - 1);
    } else if (m.aspect_mask != 0) {
        // Anything below 1 becomes 0, and a larger value is tried as at most 2. If that is
        // refused, 1 is taken when offered, else 0. With only bit 1 set in the mask, a stored 2
        // therefore ends as 1.
        if (s.aspect < 1)
            s.aspect = 0;
        else if (launcher_model_aspect_offered(&m, clamp(s.aspect, 0, 2)))
            s.aspect = clamp(s.aspect, 0, 2);
        else
            s.aspect = launcher_model_aspect_offered(&m, 1) && s.aspect != 1 ? 1 : 0;
    }
    s.screen_layout = m.layout_count > 0 ? clamp(s.screen_layout, 0, m.layout_count - 1) : 0;
    // Four different widths; the last two entries repeat 960 to reach the six that in_list takes.
    static const int kWidths[] = {960, 1280, 1600, 1920, 960, 960};
    if (m.window_size_offered && !in_list(kWidths, s.window_width)) s.window_width = 960;
    if (m.supersampling_offered) s.supersampling = clamp(s.supersampling, 1, 4);
    if (m.screen_kind_offered) {
        const SystemProfile *p = m.profile;
        // A profile without its own list of screen kinds counts as having four, giving the range 0
        // to 3.
        const int n = p && p->screen_kinds && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
        s.screen_kind = clamp(s.screen_kind, 0, n - 1);
    }
    if (m.texture_filter_offered) s.texture_filter = s.texture_filter ? 1 : 0;
    if (m.fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (m.renderer_offered) {
        if (m.renderer_labels && m.renderer_count > 0) {
            // Only an index outside the list is replaced. Counting down makes the lowest "OpenGL"
            // label win, and 0 stays when no label matches: with "Vulkan" and "OpenGL", a stored 5
            // becomes 1.
            if (s.renderer < 0 || s.renderer >= m.renderer_count) {
                s.renderer = 0;
                for (int i = m.renderer_count - 1; i >= 0; i--)
                    if (m.renderer_labels[i] && std::strstr(m.renderer_labels[i], "OpenGL")) s.renderer = i;
            }
        } else {
            s.renderer = s.renderer ? 1 : 0;
        }
    }
    static const int kInterp[] = {0, 90, 120, 144, 165, 240};
    if (m.frame_interp_offered && !in_list(kInterp, s.interp_fps)) s.interp_fps = 0;
    if (m.vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m.language_count > 0) s.language = clamp(s.language, 0, m.language_count - 1);
    // The first value sets both entries. Integer division rounds down to a step of 5 after the
    // clamp, so 13 becomes 10 and 57 becomes 50.
    if (m.deadzone_offered) s.deadzone[0] = s.deadzone[1] = clamp(s.deadzone[0], 0, 50) / 5 * 5;
    if (m.mouse_offered) {
        // Written as a negated comparison so that NaN is caught along with 0 and negative values.
        // Such a sensitivity means the mouse was never set up, so the whole group of mouse
        // settings gets its defaults, including the source of the first row.
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = std::min(std::max(s.mouse_sensitivity, 0.01f), 0.5f);
        }
    }
    // Zero, negative or NaN gives 1.0; other values are held between 0.25 and 4.
    if (m.gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity > 0.0f ? std::min(std::max(s.gyro_sensitivity, 0.25f), 4.0f) : 1.0f;
    // 0 means unset and becomes 8, while other values are held between 1 and 16, so 40 becomes 16.
    if (m.profile && m.profile->ws_cells_option) s.ws_cells = s.ws_cells == 0 ? 8 : clamp(s.ws_cells, 1, 16);
}

// Needs the profile for its button count. Only the first two rows get texts; the labels of the
// other rows stay empty from the zeroing in launcher_model_init.
void initial_labels(LauncherModel &m) {
    const int n = launcher_profile_button_count(&m);
    for (int i = 0; i < n; i++) {
        // Only the first 12 buttons of the first row take a default key name.
        launcher_copy_text(m.key_labels[0][i], i < 12 ? kP1Defaults[i] : "(unbound)");
        launcher_copy_text(m.key_labels[1][i], "(unbound)");
        launcher_copy_text(m.pad_labels[0][i], "(unbound)");
        launcher_copy_text(m.pad_labels[1][i], "(unbound)");
    }
    for (auto &label : m.hotkey_labels) label[0] = '\0';
}

}  // namespace

// Folds only the ASCII letters a to z, so the result does not depend on the locale. A null never
// matches, not even another null.
bool lps_streq_ci(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        const char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
        if (x != y) return false;
    }
    // True only if both texts ended together; a text that is merely the beginning of the other
    // fails here.
    return *a == *b;
}

// The order of the steps matters: description, settings, profile, repairs, then the game file and
// the status checks, and last the view that depends on them. The caller's settings are only read;
// every repair is made in the model's copy.
void launcher_model_init(LauncherModel *m, const TovrelLauncherCSettings *settings, const TovrelLauncherCGameInfo *game,
                         const char *initial_path) {
    if (!m) return;
    // Allowed because the record is plain data. Later steps rely on it, as fields they do not set
    // must read as 0, null or empty.
    std::memset(m, 0, sizeof *m);
    if (game) {
        copy_description(*m, *game);
    } else {
        m->players = 2;
        m->media_noun = "ROM";
        m->title = "Unknown Game";
        m->region_label = "";
    }
    if (settings) {
        std::memcpy(&m->settings, settings, sizeof m->settings);
        // disc_number counts from 1 and disc_selected from 0. With 2 discs, a stored 3 selects
        // index 1 and a stored 0 selects index 0.
        m->disc_selected = m->disc_count > 0 ? clamp(settings->disc_number - 1, 0, m->disc_count - 1) : -1;
    } else {
        m->disc_selected = m->disc_count > 0 ? 0 : -1;
    }
    normalise_block(*m);
    assist_defaults(*m, game);
    if (m->scaling_filter_offered) {
        m->settings.linear_filter = m->settings.linear_filter ? 1 : 0;
        // The two scaling choices exclude each other, and the linear filter wins.
        if (m->settings.linear_filter) m->settings.sharp_fractional = 0;
    }
    // Wiped so that launch data in the caller's block is not taken for a launch from this session.
    std::memset(&m->settings.netplay_launch, 0, sizeof m->settings.netplay_launch);
    netplay_page(*m);
    if (game && game->defaults) {
        // Copied as given; the repairs in this function touch only the working settings.
        std::memcpy(&m->defaults, game->defaults, sizeof m->defaults);
        m->has_defaults = true;
    }
    if (!m->adaptive_offered) m->settings.adaptive_view = 0;
    // Old files may hold a card switched off; the front end always writes both.
    for (int32_t &enabled : m->settings.card_enabled)
        if (enabled == 0) enabled = 1;
    // Must come before the player limit, both repair steps and initial_labels, which all read the
    // profile.
    m->profile = choose_profile(game);
    m->players = std::max(1, std::min(m->players, m->profile->max_players));
    repair_pad_modes(*m);
    launcher_model_inspect_tpaks(m);
    repair_against_offers(*m);
    // The setup test below reads rom_selected and rom_size_text, so the game file has to be taken
    // in before it.
    launcher_model_set_rom(m, initial_path);
    launcher_model_password_reload(m);
    launcher_model_inspect_memcards(m);
    // The view state.
    m->view = m->player = 0;
    m->toolchain_step_done = 1;
    m->toolchain_auto_download = true;
    m->job_progress = 0.0f;
    m->job_progress_total = -1.0f;
    // Callbacks given without the offer are dropped, so they cannot be reached through the model.
    if (!game || !game->toolchain_offered) {
        m->toolchain_offered = false;
        m->toolchain_check_cb = nullptr;
        m->toolchain_ensure_cb = nullptr;
        m->toolchain_info_cb = nullptr;
    }
    // Must run before the setup test, which reads bios_ok and bios_needs_generate.
    launcher_model_refresh_bios_status(m);
    const TovrelLauncherCNetplayCallbacks *np = m->netplay;
    // The page reopens only if the host still reports being in the lobby. netplay_available
    // already implies a callback table, so np is not null when it is read here.
    if (game && game->return_to_lobby && m->netplay_available && np->in_lobby && np->in_lobby(np->user)) {
        m->lobby_list_requested = true;
        m->view = 3;
        // Cut to 95 characters, which with the terminator fills room_endpoint. The temporary
        // string lives until the call has returned.
        launcher_copy_text(m->room_endpoint,
                           game->lan_endpoint ? std::string(game->lan_endpoint).substr(0, 95).c_str() : "");
        m->in_lan_room = game->lan_endpoint && game->lan_endpoint[0];
        // Both callbacks are optional; without them the values from netplay_page stand. An input
        // delay below 2 is raised to 2.
        if (np->rollback_get) m->lobby_rollback = np->rollback_get(np->user) != 0;
        if (np->input_delay_get) m->lobby_input_delay = std::max(2, np->input_delay_get(np->user));
    }
    if (m->setup_enabled) {
        // A BIOS that still needs generating does not count as blocking, so it does not open the
        // setup by itself.
        const bool bios_blocks = m->bios_selectable && !m->bios_ok && !m->bios_needs_generate;
        // Any one reason opens the setup: no game file, a size text of "--", a blocking BIOS, or
        // the host's demand.
        m->setup_open =
            !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 || bios_blocks || (game && game->force_setup);
    }
    launcher_model_init_toolchain_state(m);
    initial_labels(*m);
}
