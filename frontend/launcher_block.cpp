/*
 * Converts the user settings to the flat block that the launcher edits and back again, and turns
 * the launcher's netplay result into a session configuration. launcher_fill_settings_block writes
 * the block; launcher_read_settings_block updates the settings in place from the edited block and
 * still needs some of their old values. The two mirror each other, so a change to a range, an
 * offset or a default in one needs the same change in the other. launcher_netplay_config works on
 * its own.
 */
#include "frontend/launcher_block.h"

#include <algorithm>
#include <cstring>

#include "devices/pad_player.h"
#include "frontend/settings_apply.h"
#include "frontend/startup_state.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_netplay_config.h"

namespace {

template <size_t N>
void copy_text(char (&field)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

template <size_t N>
std::string field_text(const char (&field)[N]) {
    // strnlen stops at N, so a field with no terminating zero is not read past its end.
    return std::string(field, strnlen(field, N));
}

// A name that picks one particular pad rather than "any pad".
bool names_specific_pad(const std::string &name) {
    return !name.empty() && name != "auto" && name != "gamepad" && name != "controller" && name != "keyboard" &&
           name != "none";
}

// Indexed in the order rewind, save state menu, fast forward, fast forward toggle, the same as
// hotkey_pad in the block.
constexpr int kHotkeyDefaults[4] = {1272, 2040, 1528, 0};

}  // namespace

int launcher_window_scale(int window_width) {
    if (window_width >= 1280)
        return 4;
    // Whole multiples of 320, at least 1: 960 and 1279 give 3, and 200 gives 0, raised to 1.
    return std::max(1, window_width / 320);
}

int launcher_aspect_choice(int num, int den) {
    // Cross-multiplied, so a multiple of 21:9 counts too, such as 42:18 (42 * 9 = 378 = 18 * 21).
    // 16:9 has to match exactly, and other ratios give 0, which is read back as 4:3.
    if (num * 9 == den * 21)
        return 2;
    return num == 16 && den == 9 ? 1 : 0;
}

// Adding 16383 rounds to the nearest percent, which makes up for the truncation in
// launcher_deadzone_raw. 15 percent becomes raw 4915, and 4915 comes back as 507883 / 32767 = 15;
// without the rounding it would come back as 14 and lose another percent on the next round trip.
int launcher_deadzone_percent(int raw) { return (raw * 100 + 16383) / 32767; }
int launcher_deadzone_raw(int percent) { return percent * 32767 / 100; }

void launcher_fill_settings_block(TovrelLauncherCSettings &blk, const PSXTovrelV4::UserSettings &us,
                                  const LauncherBlockInputs &in) {
    // Zeroing first leaves the text fields that are skipped below, such as an unset player name,
    // as empty strings.
    std::memset(&blk, 0, sizeof blk);
    const auto [num, den] = us.aspect_ratio.value;
    blk.version = 2;
    blk.window_scale = launcher_window_scale(us.window_width.value);
    blk.fullscreen = us.fullscreen.value;
    blk.bilinear = us.texture_filtering.value != 0;
    blk.widescreen[0] = blk.widescreen[1] = num == 16 && den == 9;
    blk.constant_one = 1;
    blk.audio_rate = us.frequency.value;
    blk.volume = in.volume;
    for (int p = 0; p < 4; p++) {
        const std::string &dev = us.pad_device[p];
        blk.input_source[p] = PSXTovrelV4::launcher_source_from_device(dev.c_str());
        blk.deadzone_percent[p] = launcher_deadzone_percent(us.pad_deadzone[p]);
        blk.pad_mode[p] = us.pad_mode[p];
        // A general name such as "auto" is left out: the empty field makes
        // launcher_read_settings_block choose "gamepad" or keep a particular pad already in the
        // settings.
        if (blk.input_source[p] == 2 && names_specific_pad(dev))
            copy_text(blk.device_name[p], dev);
    }
    blk.skip_launcher = us.skip_launcher.value;
    blk.aspect_choice = launcher_aspect_choice(num, den);
    blk.window_width = us.window_width.value;
    int renderer = us.renderer.value;
    // The highest choice is 2 with Vulkan on offer and 1 without it. A saved 2 without Vulkan
    // becomes 1, and so does 0 when software is shown as OpenGL.
    if (renderer < 0 || renderer > 1 + (in.offer_vulkan ? 1 : 0) || (renderer == 0 && in.software_shown_as_opengl))
        renderer = 1;
    blk.renderer = renderer;
    blk.supersampling = us.supersampling.value;
    blk.antialiasing = us.antialiasing.value ? 1 : 0;
    blk.texture_filtering = us.texture_filtering.value;
    blk.crt_filter = us.crt_filter.value;
    blk.frame_interpolation = us.frame_interpolation.value;
    blk.target_rate = us.frame_interpolation_fps.value;
    blk.spu_hq = us.spu_hq.value;
    blk.skip_movies = us.auto_skip_fmv.value;
    blk.turbo_loads = us.turbo_loads.value;
    blk.language_index = in.language_index;
    copy_text(blk.bios_path, us.bios_path.value.string());
    const std::filesystem::path dir(in.state_dir);
    copy_text(blk.card_path[0], (us.card1.set ? us.card1.value : dir / "card1.mcd").string());
    copy_text(blk.card_path[1], (us.card2.set ? us.card2.value : dir / "card2.mcd").string());
    blk.card_enabled[0] = us.enable1.value;
    blk.card_enabled[1] = us.enable2.value;
    if (us.player_name.set)
        copy_text(blk.player_name, us.player_name.value);
    blk.geometry_correction = us.geometry_correction.value;
    blk.perspective_texturing = us.perspective_texturing.value;
    blk.multitap = us.multitap.value;
    blk.multitap_analog = us.multitap_analog.value;
    const int pads[4] = {us.rewind_pad.value, us.save_state_menu_pad.value, us.fast_forward_pad.value,
                         us.fast_forward_toggle_pad.value};
    for (int i = 0; i < 4; i++)
        blk.hotkey_pad[i] = hotkey_pad_code_or_default(pads[i], kHotkeyDefaults[i]);
    blk.rewind_depth = us.rewind_depth.value > 0 ? us.rewind_depth.value : 50;
    blk.rewind_interval = us.rewind_interval.value > 0 ? us.rewind_interval.value : 15;
    // The block counts from 1, the settings from 0: a filter of 2 is shown as 3, and anything
    // above 3 is shown as 1.
    blk.movie_filter = (us.fmv_filter.value > 3 ? 0 : us.fmv_filter.value) + 1;
    blk.rewind_enabled = us.rewind.value;
    blk.selected_disc = in.selected_disc;
}

void launcher_read_settings_block(const TovrelLauncherCSettings &blk, PSXTovrelV4::UserSettings &us,
                                  const LauncherReadInputs &in) {
    const StartupState &st = *in.st;
    auto put = [](auto &setting, auto value) {
        setting.set = true;
        setting.value = value;
    };
    put(us.player_name, field_text(blk.player_name));
    if (!in.out_disc.empty())
        put(us.disc_path, std::filesystem::path(in.out_disc));
    if (st.discs.size() > 1 && blk.selected_disc > 0)
        put(us.disc_selected, int32_t(blk.selected_disc));
    put(us.fullscreen, blk.fullscreen);
    put(us.skip_launcher, blk.skip_launcher != 0);
    const std::pair<int32_t, int32_t> aspect = blk.aspect_choice == 1   ? std::pair{16, 9}
                                               : blk.aspect_choice == 2 ? std::pair{21, 9}
                                                                        : std::pair{4, 3};
    put(us.aspect_ratio, aspect);
    put(us.texture_filtering, blk.texture_filtering);
    // Undoes the shift made by the fill: 3 gives 2, while 0 and 5 are out of range and give 0.
    put(us.fmv_filter, blk.movie_filter - 1 > 3 || blk.movie_filter < 1 ? 0 : blk.movie_filter - 1);
    for (int p = 0; p < 4; p++) {
        std::string dev;
        // Source 0 is no device and 1 the keyboard. Any other source is a pad: the name in the
        // block wins, then a particular pad already in the settings, then "gamepad".
        if (blk.input_source[p] == 1)
            dev = "keyboard";
        else if (blk.input_source[p] == 0)
            dev = "none";
        else if (blk.device_name[p][0])
            dev = field_text(blk.device_name[p]);
        else
            dev = names_specific_pad(us.pad_device[p]) ? us.pad_device[p] : "gamepad";
        us.pad_device[p] = dev;
        us.pad_device_set[p] = true;
        int mode = blk.pad_mode[p];
        // A mod's override beats the locked mode, and both beat the player's choice in the
        // launcher.
        if (g_mod_controller_mode_override[p] >= 0)
            mode = g_mod_controller_mode_override[p];
        else if (st.lock_mode)
            mode = st.pad_modes[p];
        us.pad_mode[p] = mode;
        us.pad_mode_set[p] = true;
        us.pad_deadzone[p] = launcher_deadzone_raw(blk.deadzone_percent[p]);
        us.pad_deadzone_set[p] = true;
    }
    // The single deadzone follows the first player's, so this has to come after the loop that
    // converts it.
    put(us.deadzone, us.pad_deadzone[0]);
    put(us.antialiasing, blk.antialiasing != 0);
    put(us.geometry_correction, blk.geometry_correction != 0);
    put(us.perspective_texturing, blk.perspective_texturing != 0);
    put(us.window_width, blk.window_width);
    put(us.renderer, blk.renderer);
    put(us.supersampling, blk.supersampling);
    put(us.crt_filter, blk.crt_filter);
    put(us.frame_interpolation, blk.frame_interpolation != 0);
    put(us.frame_interpolation_fps, blk.target_rate);
    put(us.frequency, blk.audio_rate);
    put(us.spu_hq, blk.spu_hq != 0);
    put(us.rewind, blk.rewind_enabled != 0);
    put(us.rewind_depth, blk.rewind_depth > 0 ? blk.rewind_depth : 50);
    put(us.rewind_interval, blk.rewind_interval > 0 ? blk.rewind_interval : 15);
    put(us.rewind_pad, hotkey_pad_code_or_default(blk.hotkey_pad[0], kHotkeyDefaults[0]));
    put(us.save_state_menu_pad, hotkey_pad_code_or_default(blk.hotkey_pad[1], kHotkeyDefaults[1]));
    put(us.fast_forward_pad, hotkey_pad_code_or_default(blk.hotkey_pad[2], kHotkeyDefaults[2]));
    put(us.fast_forward_toggle_pad, hotkey_pad_code_or_default(blk.hotkey_pad[3], kHotkeyDefaults[3]));
    // The movie and load switches belong to the mods: copied, never saved.
    us.auto_skip_fmv = {false, blk.skip_movies != 0};
    us.turbo_loads = {false, blk.turbo_loads != 0};
    put(us.enable1, blk.card_enabled[0] != 0);
    put(us.enable2, blk.card_enabled[1] != 0);
    put(us.multitap, blk.multitap != 0);
    // An empty path leaves the card setting as it was.
    if (blk.card_path[0][0])
        put(us.card1, std::filesystem::path(field_text(blk.card_path[0])));
    if (blk.card_path[1][0])
        put(us.card2, std::filesystem::path(field_text(blk.card_path[1])));
    // An index outside the list, negative included, keeps the current language.
    if (blk.language_index >= 0 && size_t(blk.language_index) < st.languages.size())
        put(us.language, st.languages[size_t(blk.language_index)].code);
}

void launcher_netplay_config(const TovrelLauncherCNetplayLaunch &r, int game_players, PsxNetplayConfig &out) {
    out.enabled = 1;
    out.session_id = r.session_id;
    out.local_slot = r.local_slot;
    out.input_player = r.input_player;
    out.delay = r.input_delay;
    out.prediction = r.prediction;
    out.force_input_relay = r.force_input_relay;
    out.force_turn = r.force_turn;
    out.mode = r.rollback;
    int slots;
    // Capped at 4 and widened to make room for the local slot: a count of 2 with local slot 2
    // gives 3 slots.
    if (r.slot_count > 1) {
        slots = std::min(r.slot_count, 4);
        if (r.local_slot >= slots)
            slots = std::min(r.local_slot + 1, 4);
    } else {
        // Without a slot count above 1 the lobby's player count is used, or the game's with a
        // minimum of 2. One lobby player, a one-player game and local slot 2 give a base of 2,
        // raised to 3.
        int base = r.lobby_player_count > 1 ? r.lobby_player_count : std::max(2, game_players);
        if (r.local_slot >= base)
            base = r.local_slot + 1;
        slots = std::min(base, 4);
    }
    out.slot_count = slots;
    out.player_count = r.slot_count > 0 ? r.slot_count : slots;
    out.occupied_mask = r.occupied_mask;
    psx_netplay_copy_address(out.bind, field_text(r.bind_address).c_str());
    psx_netplay_copy_address(out.peer, field_text(r.peer_address).c_str());
}
