#pragma once
// The panels the Dashboard, Settings and Controller views are composed of:
// one fixed registry of named panels, each with an optional availability
// test; a console profile lists the ones its views show.
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
    const char *id;
    int32_t page;                              // 0 Dashboard, 1 Settings, 2 Controller
    int32_t column;                            // 0..2
    int (*available)(const LauncherModel *m);  // null: always
    void (*draw)(LauncherModel *m, const LauncherTheme &th);
};

// The registry, ended by a row with a null id.
extern const LauncherPanel kPanelRegistry[];

// The registry row of `id` when `list` (null-terminated ids, may be null)
// names it and its availability test passes; else null.
const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *m);
const LauncherPanel *launcher_panels_all();
const LauncherPanel *launcher_panel_find(const char *id);
int launcher_panel_available(const LauncherPanel *panel, const LauncherModel *m);
const char *launcher_backend_name();

int avail_save(const LauncherModel *m);
int avail_tpak(const LauncherModel *m);
int avail_system(const LauncherModel *m);
int avail_solar(const LauncherModel *m);
int avail_identity(const LauncherModel *m);
int avail_input(const LauncherModel *m);
