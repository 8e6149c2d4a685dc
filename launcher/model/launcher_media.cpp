/*
 * Edits the model's settings for plugged-in devices and extra media and keeps the derived state
 * beside them in step. Each setter first checks that the slot exists or the feature is offered,
 * and otherwise does nothing. Changing a memory card or Transfer Pak path runs the host's
 * inspection callback at once, so the displayed details belong to the current file. The multitap
 * functions also decide how many players are visible and keep the selected player within that
 * number.
 */
#include "launcher/model/launcher_media.h"

#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_memcard_format.h"
#include "launcher/model/launcher_ops_internal.h"

using namespace launcher_ops;

namespace {

bool valid_card(const LauncherModel *m, int slot) { return m && (slot == 0 || slot == 1); }
// The slot must lie below both the count offered by the descriptor and the four entries of the
// settings arrays.
bool valid_tpak(const LauncherModel *m, int slot) { return m && slot >= 0 && slot < m->tpak_count && slot < 4; }

void clear_card(LauncherModel &m, int slot) {
    m.card_new[slot] = m.card_formatted[slot] = m.card_inspected[slot] = false;
    m.card_used_mask[slot] = 0;
}

// Expects clear_card to have run before it: with no callback, no path or a failed check it returns
// early and leaves the fields as they are.
void inspect_card(LauncherModel &m, int slot) {
    const char *path = m.settings.card_path[slot];
    TovrelLauncherCMemcard r{};
    if (!m.card_inspect_cb || !path[0] || !m.card_inspect_cb(path, &r)) return;
    uint16_t mask = 0;
    // Packs the 15 block flags into bits 0 to 14; blocks 0 and 3 in use give 1 + 8 = 9.
    for (int i = 0; i < 15; i++)
        if (r.block_used[i]) mask |= uint16_t(1u << i);
    m.card_used_mask[slot] = mask;
    m.card_inspected[slot] = true;
    m.card_formatted[slot] = r.formatted != 0;
}

void inspect_tpak(LauncherModel &m, int slot) {
    // Reset first, so that a removed ROM or a failed check cannot leave the details of the
    // previous one.
    m.tpak_info[slot] = {};
    m.tpak_info_valid[slot] = false;
    const char *rom = m.settings.tpak_rom[slot];
    const char *save = m.settings.tpak_save[slot];
    // The save is optional and is passed as null when its path is empty; without a ROM there is
    // nothing to inspect.
    if (m.tpak_inspect_cb && rom[0])
        m.tpak_info_valid[slot] = m.tpak_inspect_cb(rom, save[0] ? save : nullptr, &m.tpak_info[slot]) != 0;
}

// Leading and trailing blanks and tabs removed, cut to the field.
template <size_t N>
void set_trimmed(char (&dst)[N], const char *text) {
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    // Text of blanks alone has no first character to keep and becomes empty. For two blanks,
    // \"ab\" and one blank, b is 2 and e is 3, so two characters are kept.
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    launcher_copy_text(dst, s.c_str());
}

}  // namespace

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
    if (!valid_card(m, slot)) return;
    launcher_copy_text(m->settings.card_path[slot], path);
    clear_card(*m, slot);
    inspect_card(*m, slot);
}

void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
    // The file is formatted before the slot changes, so a failed format leaves the current card in
    // place.
    if (!valid_card(m, slot) || !path || !path[0] || tovrelui_memcard_format_file(path) != 0) return;
    launcher_model_set_memcard_path(m, slot, path);
    // Set last, because setting the path runs clear_card, which resets this flag.
    m->card_new[slot] = true;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
    if (valid_card(m, slot)) flip(m->settings.card_enabled[slot]);
}

void launcher_model_inspect_memcards(LauncherModel *m) {
    if (!m) return;
    for (int slot = 0; slot < 2; slot++) {
        clear_card(*m, slot);
        inspect_card(*m, slot);
    }
}

// Needs the \"psx\" profile and more than two players; the other multitap functions build on this
// test.
bool launcher_model_multitap_available(const LauncherModel *m) {
    return launcher_profile_is(m, "psx") && m->players > 2;
}

bool launcher_model_multitap_enabled(const LauncherModel *m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

// With 4 players on the \"psx\" profile this gives 2 while the multitap is off and 4 while it is
// on, as far as kLauncherRows allows. A null model counts as one player.
int launcher_model_visible_player_count(const LauncherModel *m) {
    if (!m) return 1;
    if (launcher_profile_is(m, "psx") && m->players > 2 && !m->settings.multitap) return 2;
    return clamp(m->players, 1, kLauncherRows);
}

void launcher_model_toggle_multitap(LauncherModel *m) {
    if (!launcher_model_multitap_available(m)) return;
    flip(m->settings.multitap);
    const int visible = launcher_model_visible_player_count(m);
    // Turning the multitap off can hide the selected player: index 3 with 2 visible players moves
    // to index 1.
    if (m->player >= visible) m->player = visible - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel *m) {
    // Refused only when analog is not allowed and the default pad mode is 2; either condition
    // alone still leaves it available.
    return launcher_model_multitap_available(m) && !(!m->analog_allowed && m->default_pad_mode == 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel *m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m) {
    if (launcher_model_multitap_analog_available(m)) flip(m->settings.multitap_analog);
}

bool launcher_model_virtual_stylus_available(const LauncherModel *m) { return m && m->stylus_offered; }

bool launcher_model_virtual_stylus_enabled(const LauncherModel *m) {
    // Zero counts as on, so an untouched setting enables the stylus; only a negative value turns
    // it off. Toggling then stores an explicit 1 or -1.
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
    if (launcher_model_virtual_stylus_available(m))
        m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

void launcher_model_set_tpak_rom(LauncherModel *m, int slot, const char *path) {
    if (!valid_tpak(m, slot)) return;
    launcher_copy_text(m->settings.tpak_rom[slot], path);
    // Choosing a ROM switches the slot on even if it was switched off before. An empty path leaves
    // the flag alone.
    if (m->settings.tpak_rom[slot][0]) m->settings.tpak_enabled[slot] = 1;
    inspect_tpak(*m, slot);
}

void launcher_model_set_tpak_save(LauncherModel *m, int slot, const char *path) {
    if (!valid_tpak(m, slot)) return;
    launcher_copy_text(m->settings.tpak_save[slot], path);
    inspect_tpak(*m, slot);
}

void launcher_model_clear_tpak(LauncherModel *m, int slot) {
    if (!valid_tpak(m, slot)) return;
    m->settings.tpak_rom[slot][0] = m->settings.tpak_save[slot][0] = '\0';
    m->settings.tpak_enabled[slot] = 0;
    m->tpak_info[slot] = {};
    m->tpak_info_valid[slot] = false;
}

bool launcher_model_tpak_enabled(const LauncherModel *m, int slot) {
    if (!valid_tpak(m, slot)) return false;
    // Three states: positive is on, negative is off, and 0 follows whether a ROM is set.
    const int32_t e = m->settings.tpak_enabled[slot];
    return e > 0 || (e == 0 && m->settings.tpak_rom[slot][0]);
}

void launcher_model_toggle_tpak(LauncherModel *m, int slot) {
    // Works from the effective state and stores an explicit choice. A slot at 0 with a ROM counts
    // as on, so the first toggle gives -1.
    if (valid_tpak(m, slot)) m->settings.tpak_enabled[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

void launcher_model_inspect_tpaks(LauncherModel *m) {
    if (!m) return;
    // Goes through all four entries, so slots beyond the offered count lose any old details.
    for (int slot = 0; slot < 4; slot++) {
        if (slot < m->tpak_count)
            inspect_tpak(*m, slot);
        else
            m->tpak_info[slot] = {}, m->tpak_info_valid[slot] = false;
    }
}

void launcher_model_toggle_msu1(LauncherModel *m) {
    if (m && m->msu1_offered) flip(m->settings.msu1_enabled);
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *path) {
    if (m) launcher_copy_text(m->settings.msu1_dir, path);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
    if (!m || !m->msu1_patch_offer) return;
    m->msu1_patch_offer = false;
    // Skipping counts as done too, just as a successful patch does, but it also withdraws the
    // offer.
    m->msu1_patch_done = true;
}

namespace {

// The member pointer selects which flag to flip, so both public toggles share the offer check and
// the saving.
void toggle_zapper(LauncherModel *m, bool LauncherModel::*flag) {
    if (!m || !m->zapper_offered) return;
    m->*flag = !(m->*flag);
    launcher_binds_set_zapper(m->zapper_mouse ? 1 : 0, m->zapper_crosshair ? 1 : 0);
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel *m) { toggle_zapper(m, &LauncherModel::zapper_mouse); }
void launcher_model_toggle_zapper_crosshair(LauncherModel *m) { toggle_zapper(m, &LauncherModel::zapper_crosshair); }

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int value) {
    // Any nonzero value is stored as 1.
    if (m && m->solar_offered) m->settings.solar_source = value ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step) {
    // Kept within 0 to 8, so a step of 12 is stored as 8.
    if (m && m->solar_offered) m->settings.solar_manual_step = clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int value) {
    // Kept within 300 to 1200; a value of 0 becomes 300.
    if (m && m->solar_offered) m->settings.solar_full_sun = clamp(value, 300, 1200);
}
