/*
 * Converts between the user settings and the launcher's flat C block, and turns a settled lobby
 * launch into a netplay configuration. Both directions let the shared settings table move the
 * plain rows first, then handle the values whose form differs: aspect, vsync, movie filter, pads,
 * deadzones and paths. The two conversions mirror each other, so a change to one encoding has to
 * be made in both. Reading back also consults the settings' previous pad names and the limits set
 * by the game and its mods.
 */
#include "frontend/launcher/launcher_block.h"

#include <algorithm>
#include <cstring>

#include "config/settings/setting_rows.h"
#include "devices/pads/pad_player.h"
#include "frontend/settings/settings_table.h"
#include "frontend/startup/startup_state.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/session/psx_netplay_config.h"

namespace {

// Cuts the text to N - 1 bytes so that the terminator always fits.
template <size_t N>
void copy_text(char (&field)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The length is bounded by the field, so one filled to its last byte without a terminator is still
// read within its array.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A name that picks one particular pad rather than "any pad".
bool names_specific_pad(const std::string &name) {
    return !name.empty() && name != "auto" && name != "gamepad" && name != "controller" && name != "keyboard" &&
           name != "none";
}

// The block numbers the movie filters from 1; a filter it cannot show is the first.
int last_fmv_filter() {
    return PSXTovrelV4::setting_word_max(PSXTovrelV4::setting_row(&PSXTovrelV4::UserSettings::fmv_filter));
}

// The number settings.toml's renderer word stands for ("software", "opengl", "vulkan").
int renderer_number(const char *word) {
    int32_t number = 0;
    PSXTovrelV4::setting_word_value(PSXTovrelV4::setting_row(&PSXTovrelV4::UserSettings::renderer), word, number);
    return number;
}

}  // namespace

// 320 pixels make one step, rounded down and kept within 1 to 4: 960 gives 3, 1279 still gives 3,
// and 200 gives 1.
int launcher_window_scale(int window_width) {
    if (window_width >= 1280) return 4;
    return std::max(1, window_width / 320);
}

// 21:9 is compared by cross-multiplying, so 42:18 also gives 2 (42 * 9 = 18 * 21 = 378). 16:9 has
// to be stored as exactly these numbers; 32:18 gives 0.
int launcher_aspect_choice(int num, int den) {
    if (num * 9 == den * 21) return 2;
    return num == 16 && den == 9 ? 1 : 0;
}

// Rounds to the nearest percent while the way back truncates. A raw 8000 shows as 24, which is
// stored as 7864, and 7864 shows as 24 again, so repeated launcher runs do not make the value
// drift.
int launcher_deadzone_percent(int raw) { return (raw * 100 + 16383) / 32767; }
int launcher_deadzone_raw(int percent) { return percent * 32767 / 100; }

void launcher_fill_settings_block(TovrelLauncherCSettings &blk, const PSXTovrelV4::UserSettings &us,
                                  const LauncherBlockInputs &in) {
    // Has to come before the table fill, which it would otherwise wipe. The zeros also leave empty
    // the text fields that are skipped below, such as pad_guid.
    std::memset(&blk, 0, sizeof blk);
    settings_table_fill_block(us, blk);
    const auto [num, den] = us.aspect_ratio.value;
    blk.mode_word = 2;
    blk.window_scale = launcher_window_scale(us.window_width.value);
    blk.linear_filter = us.texture_filtering.value != 0;
    // Only exact 16:9 raises these flags; 21:9 is reported through blk.aspect alone.
    blk.widescreen = blk.front_end_words[0] = num == 16 && den == 9;
    blk.front_end_words[1] = 1;
    blk.volume = in.volume;
    for (int p = 0; p < 4; p++) {
        const std::string &dev = us.pad_device[p];
        blk.source[p] = PSXTovrelV4::launcher_source_from_device(dev.c_str());
        blk.deadzone[p] = launcher_deadzone_percent(us.pad_deadzone[p]);
        blk.pad_mode[p] = us.pad_mode[p];
        // A general word such as "gamepad" leaves pad_guid empty. The read back relies on that to
        // tell "any pad" from one particular pad.
        if (blk.source[p] == 2 && names_specific_pad(dev)) copy_text(blk.pad_guid[p], dev);
    }
    blk.aspect = launcher_aspect_choice(num, den);
    // The block shows a renderer the game offers: Vulkan only when offered,
    // and OpenGL for any other (or for a software renderer nobody chose).
    const int renderer = us.renderer.value;
    const int software = renderer_number("software"), opengl = renderer_number("opengl");
    const int highest = in.offer_vulkan ? renderer_number("vulkan") : opengl;
    // Writes the renderer only when the stored one cannot be shown, for example Vulkan in a game
    // that does not offer it; otherwise the block keeps what it already holds.
    if (renderer < software || renderer > highest || (renderer == software && in.software_shown_as_opengl))
        blk.renderer = opengl;
    blk.language = in.language_index;
    copy_text(blk.bios_path, us.bios_path.value.string());
    const std::filesystem::path dir(in.state_dir);
    // An unset card is shown with its default path. If the launcher hands that path back, reading
    // the block stores it as an explicit choice.
    copy_text(blk.card_path[0], (us.card1.set ? us.card1.value : dir / "card1.mcd").string());
    copy_text(blk.card_path[1], (us.card2.set ? us.card2.value : dir / "card2.mcd").string());
    if (us.player_name.set) copy_text(blk.player_name, us.player_name.value);
    blk.multitap_analog = us.multitap_analog.value;
    // A stored 0 shows as 1 and a stored 2 as 3. The range check comes before the + 1, so a value
    // past the last filter becomes 1.
    blk.fmv_filter = (us.fmv_filter.value > last_fmv_filter() ? 0 : us.fmv_filter.value) + 1;
    blk.vsync = us.vsync.value > 0 ? 1 : us.vsync.value == 0 ? 2 : 3;  // on, off, adaptive
    blk.disc_number = in.selected_disc;
}

// in.st must not be null: it is dereferenced at once. Choices that are empty or out of range
// mostly leave the old setting and its set flag alone, so `us` should come in holding the settings
// in force.
void launcher_read_settings_block(const TovrelLauncherCSettings &blk, PSXTovrelV4::UserSettings &us,
                                  const LauncherReadInputs &in) {
    const StartupState &st = *in.st;
    auto put = [](auto &setting, auto value) {
        setting.set = true;
        setting.value = value;
    };
    settings_table_read_block(blk, us);
    put(us.player_name, field_text(blk.player_name));
    if (!in.out_disc.empty()) put(us.disc_path, std::filesystem::path(in.out_disc));
    // The disc number is stored only for a game with several discs, and 0 or less counts as no
    // choice.
    if (st.discs.size() > 1 && blk.disc_number > 0) put(us.disc_selected, int32_t(blk.disc_number));
    const std::pair<int32_t, int32_t> aspect = blk.aspect == 1   ? std::pair{16, 9}
                                               : blk.aspect == 2 ? std::pair{21, 9}
                                                                 : std::pair{4, 3};
    put(us.aspect_ratio, aspect);
    // Undoes the fill's + 1: 3 is stored as 2, and anything outside 1 to the last filter + 1 is
    // stored as 0.
    put(us.fmv_filter, blk.fmv_filter > last_fmv_filter() + 1 || blk.fmv_filter < 1 ? 0 : blk.fmv_filter - 1);
    // Undoes the fill's encoding: 2 is off (0), 3 is adaptive (-1), and any other number counts as
    // on (1).
    put(us.vsync, blk.vsync == 2 ? 0 : blk.vsync == 3 ? -1 : 1);
    for (int p = 0; p < 4; p++) {
        std::string dev;
        // Source 1 is the keyboard, 0 is nothing, and any other number is a pad. A pad without a
        // guid in the block keeps the particular pad named before; if the old name was a general
        // word, it becomes "gamepad". This must read us.pad_device[p] before the assignment below
        // replaces it.
        if (blk.source[p] == 1)
            dev = "keyboard";
        else if (blk.source[p] == 0)
            dev = "none";
        else if (blk.pad_guid[p][0])
            dev = field_text(blk.pad_guid[p]);
        else
            dev = names_specific_pad(us.pad_device[p]) ? us.pad_device[p] : "gamepad";
        us.pad_device[p] = dev;
        us.pad_device_set[p] = true;
        int mode = blk.pad_mode[p];
        // A mod's override wins over the game's locked mode, and the lock wins over the launcher's
        // choice. A negative override means the mod asks for nothing.
        if (g_mod_controller_mode_override[p] >= 0)
            mode = g_mod_controller_mode_override[p];
        else if (st.lock_mode)
            mode = st.pad_modes[p];
        us.pad_mode[p] = mode;
        us.pad_mode_set[p] = true;
        us.pad_deadzone[p] = launcher_deadzone_raw(blk.deadzone[p]);
        us.pad_deadzone_set[p] = true;
    }
    // The single deadzone setting follows the first pad, so this has to come after the loop.
    put(us.deadzone, us.pad_deadzone[0]);
    if (blk.card_path[0][0]) put(us.card1, std::filesystem::path(field_text(blk.card_path[0])));
    if (blk.card_path[1][0]) put(us.card2, std::filesystem::path(field_text(blk.card_path[1])));
    // An index outside the game's language list leaves the language setting as it was.
    if (blk.language >= 0 && size_t(blk.language) < st.languages.size())
        put(us.language, st.languages[size_t(blk.language)].code);
}

// Settles the seat count within 4. A launch that names at least 2 slots uses that number;
// otherwise the lobby's player count is the base, or the game's when the lobby has fewer than 2,
// and never less than 2. Either base is widened to take in the local seat: with no slot count, 2
// lobby players and local seat 2, the result is 3 slots.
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
    if (r.slot_count > 1) {
        slots = std::min(r.slot_count, 4);
        if (r.local_slot >= slots) slots = std::min(r.local_slot + 1, 4);
    } else {
        int base = r.lobby_player_count > 1 ? r.lobby_player_count : std::max(2, game_players);
        if (r.local_slot >= base) base = r.local_slot + 1;
        slots = std::min(base, 4);
    }
    out.slot_count = slots;
    out.player_count = r.slot_count > 0 ? r.slot_count : slots;
    out.occupied_mask = r.occupied_mask;
    psx_netplay_copy_address(out.bind, field_text(r.bind_address).c_str());
    psx_netplay_copy_address(out.peer, field_text(r.peer_address).c_str());
}
