/*
 * Keeps the controller rows of the "psx" profile in step with the connected pads and with the
 * profiles stored in the input ini file. A row is tied to a pad by GUID; the instance id and the
 * name are refreshed around it. Sync gives rows without a GUID a pad and updates their names, and
 * the launch step does the same for every row and writes the profiles out. The remaining functions
 * load, rename, save or delete one player's profile.
 */
#include "launcher/model/launcher_pad_sources.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_input_rows.h"

namespace {

// Returned by value, so a `c_str()` taken from it lasts only to the end of the calling statement.
std::string ini() { return launcher_binds_input_ini_path(); }

// "Gamepad" counts as no name, so a stored name or a label made from the GUID is preferred to it.
bool named(const char *name) { return name && name[0] && std::strcmp(name, "Gamepad") != 0; }

// Source 2 is the pad setting; the GUID of a row with another source does not count as holding a
// pad.
bool is_pad_row(const LauncherModel &m, int r) { return m.settings.source[r] == 2; }

// Whether a row other than `except` (or, with `before`, a row before it) holds the GUID.
bool held_by_other(const LauncherModel &m, const char *guid, int except, bool before = false) {
    // An empty GUID is held by no row.
    if (!guid || !guid[0]) return false;
    for (int r = 0; r < (before ? except : kLauncherRows); r++)
        if (r != except && is_pad_row(m, r) && std::strcmp(m.settings.pad_guid[r], guid) == 0) return true;
    return false;
}

// The first pad no other row holds, else the first pad.
const LauncherGamepadState *free_pad(const LauncherModel &m, const LauncherGamepadState *pads, int count, int row,
                                     bool before) {
    // Pads without a GUID are passed over. When every pad is taken the first one is shared, so the
    // result is null only for an empty list.
    for (int i = 0; i < count; i++)
        if (pads[i].guid[0] && !held_by_other(m, pads[i].guid, row, before)) return &pads[i];
    return count > 0 ? &pads[0] : nullptr;
}

const LauncherGamepadState *connected(const char *guid, const LauncherGamepadState *pads, int count) {
    for (int i = 0; i < count; i++)
        if (guid[0] && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

std::string stored_name(const char *guid) {
    char name[64];
    oxu_psx_pad_binds_name(ini().c_str(), guid, name, sizeof name);
    return name;
}

// Gives the row a connected pad if there is one, else the first stored profile that no other row
// holds, with instance 0. With neither, the row stays without a GUID.
void assign(LauncherModel &m, int r, const LauncherGamepadState *pads, int count) {
    if (count > 0) {
        const LauncherGamepadState *p = free_pad(m, pads, count, r, false);
        launcher_model_set_source(&m, r, 2, p->instance_id, p->name, p->guid);
        return;
    }
    char guid[40], name[64];
    for (int i = 0; oxu_psx_pad_binds_known_at(ini().c_str(), i, guid, sizeof guid, name, sizeof name); i++) {
        if (guid[0] && held_by_other(m, guid, r)) continue;
        const std::string stored = stored_name(guid);
        launcher_model_set_source(&m, r, 2, 0,
                                  named(stored.c_str()) ? stored.c_str() : psx_fallback_pad_label(guid).c_str(), guid);
        return;
    }
}

// Expects a row with a GUID. The GUID itself stays untouched, so a pad that was unplugged is found
// again when it returns.
void refresh(LauncherModel &m, int r, const LauncherGamepadState *pads, int count) {
    const char *guid = m.settings.pad_guid[r];
    const std::string stored = stored_name(guid);
    if (const LauncherGamepadState *p = connected(guid, pads, count)) {
        m.pad_instance[r] = p->instance_id;
        // A custom name wins over the one the device reports. Otherwise the device's name is taken
        // and stored, but only when it differs, so repeated syncs do not store it again.
        if (oxu_psx_pad_binds_name_is_custom(ini().c_str(), guid)) {
            if (!stored.empty()) launcher_copy_text(m.pad_name[r], stored.c_str());
        } else if (named(p->name) && std::strcmp(m.pad_name[r], p->name) != 0) {
            launcher_copy_text(m.pad_name[r], p->name);
            oxu_psx_pad_binds_remember(ini().c_str(), guid, m.pad_name[r], -1);
        }
        return;
    }
    // Instance 0 marks the pad as not connected; the row still shows its stored name, the name it
    // had, or the fallback label.
    m.pad_instance[r] = 0;
    if (named(stored.c_str()))
        launcher_copy_text(m.pad_name[r], stored.c_str());
    else if (!m.pad_name[r][0])
        launcher_copy_text(m.pad_name[r], psx_fallback_pad_label(guid).c_str());
}

// Gate for the functions below that take a model: under another profile they change nothing.
bool is_psx(const LauncherModel *m) { return launcher_profile_is(m, "psx"); }

}  // namespace

void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherGamepadState *pads, int count) {
    if (!is_psx(m)) return;
    // A null list or a negative count is treated as no pads.
    count = pads ? std::max(count, 0) : 0;
    const int rows = launcher_model_visible_player_count(m);
    for (int r = 0; r < rows; r++) {
        if (!is_pad_row(*m, r)) continue;
        if (!m->settings.pad_guid[r][0]) assign(*m, r, pads, count);
        // Tested again because `assign` may have found nothing to give.
        if (m->settings.pad_guid[r][0]) refresh(*m, r, pads, count);
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherGamepadState *pads, int count) {
    if (!is_psx(m)) return;
    count = pads ? std::max(count, 0) : 0;
    // Covers all rows, not just the visible ones that sync handles.
    for (int r = 0; r < kLauncherRows; r++) {
        if (!is_pad_row(*m, r)) continue;
        if (!m->settings.pad_guid[r][0] && count > 0) {
            // Rows are filled in order and compared only with the rows before them. With pads A
            // and B and two empty rows, row 0 gets A and row 1 gets B.
            const LauncherGamepadState *p = r == 0 ? &pads[0] : free_pad(*m, pads, count, r, true);
            launcher_model_set_source(m, r, 2, p->instance_id, p->name, p->guid);
        }
        const char *guid = m->settings.pad_guid[r];
        if (!guid[0]) continue;
        const int custom = oxu_psx_pad_binds_name_is_custom(ini().c_str(), guid);
        std::string name;
        // A custom name is saved back as stored. Otherwise the connected pad's own name wins over
        // the model's name, which wins over the fallback label.
        if (custom) {
            name = stored_name(guid);
            if (name.empty()) name = psx_fallback_pad_label(guid);
        } else {
            name = named(m->pad_name[r]) ? m->pad_name[r] : psx_fallback_pad_label(guid);
            if (const LauncherGamepadState *p = connected(guid, pads, count); p && named(p->name)) {
                name = p->name;
                launcher_copy_text(m->pad_name[r], p->name);
                m->pad_instance[r] = p->instance_id;
            }
        }
        // The custom flag is handed back as it was read, and the dead zone is limited to 0..100
        // before it is stored.
        oxu_psx_pad_binds_save_profile(ini().c_str(), guid, name.c_str(), custom,
                                       std::clamp(int(m->settings.deadzone[r]), 0, 100));
    }
}

// The opposite direction to saving: name and dead zone go from the store to the model. `row`
// counts from 0 and is clamped, while the display reload takes a player number from 1.
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int row) {
    if (!is_psx(m)) return;
    const int r = std::clamp(row, 0, kLauncherRows - 1);
    const char *guid = m->settings.pad_guid[r];
    if (!is_pad_row(*m, r) || !guid[0]) return;
    const std::string stored = stored_name(guid);
    if (named(stored.c_str())) launcher_copy_text(m->pad_name[r], stored.c_str());
    m->settings.deadzone[r] = oxu_psx_pad_binds_deadzone(ini().c_str(), guid);
    reload_player_display(m, r + 1);
}

// `player` counts from 1, and a number out of range or an empty name changes nothing. The name
// goes to both the store and the model, so the row shows it at once.
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name) {
    if (!is_psx(m) || player < 1 || player > kLauncherRows || !name || !name[0]) return;
    const int r = player - 1;
    if (!m->settings.pad_guid[r][0]) return;
    oxu_psx_pad_binds_rename(ini().c_str(), m->settings.pad_guid[r], name);
    launcher_copy_text(m->pad_name[r], name);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherRows) return;
    const int r = player - 1;
    const char *guid = m->settings.pad_guid[r];
    if (!is_pad_row(*m, r) || !guid[0]) return;
    // An empty name is replaced by the fallback label, which is also copied to the model below so
    // that both hold the same text.
    const std::string name = m->pad_name[r][0] ? m->pad_name[r] : psx_fallback_pad_label(guid);
    oxu_psx_pad_binds_save_profile(ini().c_str(), guid, name.c_str(),
                                   oxu_psx_pad_binds_name_is_custom(ini().c_str(), guid),
                                   std::clamp(int(m->settings.deadzone[r]), 0, 100));
    launcher_copy_text(m->pad_name[r], name.c_str());
    reload_player_display(m, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherRows) return;
    // A copy, because the loop below resets the rows, including the one this GUID came from.
    const std::string guid = m->settings.pad_guid[player - 1];
    if (guid.empty()) return;
    oxu_psx_pad_binds_delete(ini().c_str(), guid.c_str());
    // Each pad row that holds the deleted GUID is moved to source 1, since several rows may share
    // one pad.
    for (int r = 0; r < kLauncherRows; r++)
        if (is_pad_row(*m, r) && guid == m->settings.pad_guid[r])
            launcher_model_set_source(m, r, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count() { return oxu_psx_pad_binds_known_count(ini().c_str()); }

int launcher_binds_psx_known_at(int index, char *guid, int guid_capacity, char *name, int name_capacity) {
    return oxu_psx_pad_binds_known_at(ini().c_str(), index, guid, guid_capacity, name, name_capacity);
}

int launcher_binds_psx_name_is_custom(const char *guid) {
    // A null or empty GUID answers 0 without asking the store.
    return guid && guid[0] ? oxu_psx_pad_binds_name_is_custom(ini().c_str(), guid) : 0;
}
