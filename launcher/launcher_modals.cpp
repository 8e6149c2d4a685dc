// The modal pass after the view: each modal in its order (the ones still to
// be built draw nothing yet).
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_view_bodies.h"

void draw_launcher_modals(LauncherModel *m, const LauncherTheme &th) {
    // "Switch BIOS?", "BIOS not ready to Play", the FMV prompts: still to come.
    draw_builtin_picker_modal(m, th);
    // The skip, player name, network, host, join, room and restore modals: still to come.
    if (m->tpak_count > 0)
        draw_tpak_modal(m, th);
}
