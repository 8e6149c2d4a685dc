/*
 * Maps panel ids to the page, column, draw function and optional availability test of each panel.
 * A view hands its profile's id list to find_composed, which checks that the list names the id,
 * looks up the registry row and runs the row's test against the current model. The lookups return
 * pointers into one constant table, so callers own nothing and the pointers stay valid for the
 * whole run.
 */
#include "launcher/views/launcher_panels.h"

#include <cstring>

#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_view_bodies.h"

int avail_save(const LauncherModel *m) {
    if (!m || !m->profile) return 0;
    // Kind 2 needs nothing more, kind 1 counts only when the model has a battery save, and other
    // kinds get no save panel.
    if (m->profile->save_kind == 2) return 1;
    return m->profile->save_kind == 1 && m->has_battery_save ? 1 : 0;
}
int avail_tpak(const LauncherModel *m) { return m && m->tpak_count > 0 ? 1 : 0; }
int avail_system(const LauncherModel *m) { return m && m->bios_selectable ? 1 : 0; }
int avail_solar(const LauncherModel *m) { return m && m->solar_offered ? 1 : 0; }
int avail_identity(const LauncherModel *m) { return m && m->identity_offered ? 1 : 0; }
int avail_input(const LauncherModel *m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                   launcher_model_virtual_stylus_available(m)
               ? 1
               : 0;
}

// launcher_panel_find walks until the null id, so new rows must go above the last one.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const LauncherPanel *launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel *launcher_panel_find(const char *id) {
    if (!id) return nullptr;
    for (const LauncherPanel *p = kPanelRegistry; p->id; p++)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

int launcher_panel_available(const LauncherPanel *panel, const LauncherModel *m) {
    if (!panel) return 0;
    return !panel->available || panel->available(m) ? 1 : 0;
}

// An id the list names but the registry lacks gives null, because launcher_panel_available answers
// 0 for a null row.
const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *m) {
    if (!list || !id) return nullptr;
    for (const char *const *it = list; *it; it++) {
        if (std::strcmp(*it, id) != 0) continue;
        const LauncherPanel *p = launcher_panel_find(id);
        return launcher_panel_available(p, m) ? p : nullptr;
    }
    return nullptr;
}

const char *launcher_backend_name() { return "Dear ImGui"; }
