// Display, window and view operations of the Settings page.
#include <cstring>

#include "launcher/model/launcher_ops_internal.h"
#include "launcher/model/launcher_settings_ops.h"

using namespace launcher_ops;

namespace {

const char *const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
// Indexed by the aspect type, 0 to 2, the same numbers launcher_model_aspect_offered takes.
const char *const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

bool has_aspect_list(const LauncherModel &m) { return m.aspect_labels && m.aspect_count > 0; }

// The aspect is reset as well, because leaving the adaptive view restarts the cycle at the first
// entry.
void adaptive_off(LauncherModel &m) {
    m.settings.adaptive_view = 0;
    m.settings.aspect = 0;
}

// The view mode over the game's own aspect list: its entries, then the
// adaptive view when offered, then the first entry again.
void cycle_view_mode_list(LauncherModel &m) {
    TovrelLauncherCSettings &s = m.settings;
    if (s.adaptive_view && m.adaptive_offered) return adaptive_off(m);
    // Clamping before the step tames stored values outside the list. With three entries, -5 gives
    // 0, while 2 and 9 both give 3, which is past the end and leads to the adaptive view or back
    // to 0.
    const int next = clamp(s.aspect, -1, m.aspect_count - 1) + 1;
    if (next < m.aspect_count)
        s.aspect = next;
    else if (!s.adaptive_view && m.adaptive_offered)
        s.adaptive_view = 1;
    else
        s.aspect = 0;
}

// The view mode over the built-in aspects the mask offers.
void cycle_view_mode_mask(LauncherModel &m) {
    TovrelLauncherCSettings &s = m.settings;
    if (s.adaptive_view && m.adaptive_offered) return adaptive_off(m);
    // Skips aspects that are not offered: with only 21:9 in the mask, 0 passes over 1 and lands on
    // 2. From 2 the loop does not run at all.
    for (int type = clamp(s.aspect, 0, 2) + 1; type <= 2; type++) {
        if (launcher_model_aspect_offered(&m, type)) {
            s.aspect = type;
            return;
        }
    }
    if (m.adaptive_offered)
        s.adaptive_view = 1;
    else
        s.aspect = 0;
}

// Native, 16:9 fixed, Adaptive, each when offered.
void cycle_view_mode_flags(LauncherModel &m) {
    TovrelLauncherCSettings &s = m.settings;
    if (s.adaptive_view) {
        // A stored adaptive view that is no longer offered is shown as "Native" when widescreen is
        // off, so the next step from there is 16:9. In the other cases leaving adaptive ends at
        // Native.
        const bool to_fixed = !m.adaptive_offered && m.widescreen_offered && !s.widescreen;
        s.adaptive_view = 0;
        s.widescreen = to_fixed ? 1 : 0;
    } else if (s.widescreen) {
        // The widescreen flag stays set under the adaptive view. With both offered, the pair
        // (widescreen, adaptive) runs 0,0 then 1,0 then 1,1 and back to 0,0.
        if (m.adaptive_offered)
            s.adaptive_view = 1;
        else
            s.widescreen = 0;
    } else if (m.widescreen_offered) {
        s.widescreen = 1;
    } else if (m.adaptive_offered) {
        s.adaptive_view = 1;
    }
}

// A stored 0 stands for the default of 8 cells; other values are limited for display, so 20 shows
// as 16.
int ws_cells_shown(int v) { return clamp(v == 0 ? 8 : v, 1, 16); }

}  // namespace

void launcher_model_cycle_scale(LauncherModel *m) {
    if (!m) return;
    int32_t &v = m->settings.window_scale;
    // Runs from 1 to 6: 5 still steps to 6, and 6 or any value out of range starts again at 1.
    v = v < 1 || v > 5 ? 1 : v + 1;
}

const char *launcher_model_scale_label(const LauncherModel *m) {
    // The text lives in a static buffer, so the next call overwrites what an earlier caller still
    // holds.
    static char buf[16];
    const int v = or_zero(m).settings.window_scale;
    return format_into(buf, "%dx", v <= 0 ? 1 : v);
}

void launcher_model_cycle_window_size(LauncherModel *m) {
    static const int kWidths[] = {960, 1280, 1600, 1920};
    if (m) m->settings.window_width = next_in(kWidths, m->settings.window_width, 1280);
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
    static char buf[32];
    const TovrelLauncherCSettings &s = or_zero(m).settings;
    const int64_t w = s.window_width <= 0 ? 960 : s.window_width;
    // Height follows from width and built-in aspect, rounded down: 1280 gives 960 at 4:3, 720 at
    // 16:9 and 548 at 21:9. The 64-bit type keeps the product from overflowing on a huge stored
    // width.
    const int64_t h = s.aspect <= 0 ? w * 3 / 4 : s.aspect == 1 ? w * 9 / 16 : w * 9 / 21;
    return format_into(buf, "%d \u00d7 %d", int(w), int(h));
}

void launcher_model_cycle_fullscreen(LauncherModel *m) {
    // The clamp comes before the addition, so a stored 7 counts as 2 and steps to 0.
    if (m) m->settings.fullscreen = (clamp(m->settings.fullscreen, 0, 2) + 1) % 3;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
    return kFullscreenNames[clamp(or_zero(m).settings.fullscreen, 0, 2)];
}

int launcher_model_toggle_fullscreen(LauncherModel *m) {
    if (!m) return 0;
    // Switches between off and borderless only; exclusive (2) goes to off and is not reached from
    // here.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

void launcher_model_toggle_widescreen(LauncherModel *m) {
    if (m && m->widescreen_offered) flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel *m) {
    if (m && m->adaptive_offered) flip(m->settings.adaptive_view);
}

void launcher_model_cycle_view_mode(LauncherModel *m) {
    if (!m) return;
    // The game's own list wins over the mask, and the mask over the two flags.
    // launcher_model_view_mode_label tests in the same order, so the text names the setting that
    // the cycle changes.
    if (has_aspect_list(*m))
        cycle_view_mode_list(*m);
    else if (m->aspect_mask != 0)
        cycle_view_mode_mask(*m);
    else
        cycle_view_mode_flags(*m);
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    // Needs both the offer and the setting, so a leftover adaptive setting is not shown in a game
    // without that view.
    if (z.adaptive_offered && z.settings.adaptive_view) return "Adaptive";
    if (has_aspect_list(z) || z.aspect_mask != 0) return launcher_model_aspect_label(m);
    return z.settings.widescreen ? "16:9 fixed" : "Native";
}

// Type 0 is offered whatever the mask says. Bit 1 stands for 16:9 and bit 2 for 21:9, so a mask of
// 4 offers 4:3 and 21:9.
int launcher_model_aspect_offered(const LauncherModel *m, int type) {
    const int mask = or_zero(m).aspect_mask;
    switch (type) {
        case 0: return 1;
        case 1: return (mask >> 1) & 1;
        case 2: return (mask >> 2) & 1;
        default: return 0;
    }
}

void launcher_model_cycle_aspect(LauncherModel *m) {
    if (!m) return;
    TovrelLauncherCSettings &s = m->settings;
    // In full screen the adaptive view is in charge, so the fixed aspect is left alone.
    if (m->adaptive_offered && s.adaptive_view && s.fullscreen != 0) return;
    if (has_aspect_list(*m)) {
        s.aspect = step_clamped(s.aspect, m->aspect_count);
    } else if (m->aspect_mask != 0) {
        const int next = step_clamped(s.aspect, 3);
        // A step onto 16:9 that is not offered falls through to 21:9, and if that is missing too,
        // to 4:3.
        if (next == 0 || (next == 1 && launcher_model_aspect_offered(m, 1)))
            s.aspect = next;
        else
            s.aspect = launcher_model_aspect_offered(m, 2) ? 2 : 0;
    }
}

const char *launcher_model_aspect_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    const char *builtin = kAspectLabels[clamp(z.settings.aspect, 0, 2)];
    return has_aspect_list(z) ? list_entry(z.aspect_labels, z.aspect_count, z.settings.aspect, builtin) : builtin;
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
    if (m && m->layout_labels && m->layout_count > 0)
        m->settings.screen_layout = step_clamped(m->settings.screen_layout, m->layout_count);
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    return list_entry(z.layout_labels, z.layout_count, z.settings.screen_layout, "Default");
}

int launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
    // 0 means that nothing was changed; a real change returns 1 to 16.
    if (!m || !m->profile || !m->profile->ws_cells_option) return 0;
    // The default is made explicit before the step: a stored 0 with delta 1 gives 9, and with
    // delta -10 gives 1. Limiting both operands to 64 either way keeps the sum from overflowing.
    const int v = m->settings.ws_cells == 0 ? 8 : clamp(m->settings.ws_cells, -64, 64);
    m->settings.ws_cells = clamp(v + clamp(delta, -64, 64), 1, 16);
    return m->settings.ws_cells;
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
    static char buf[24];
    return format_into(buf, "%d cells", ws_cells_shown(or_zero(m).settings.ws_cells));
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
    if (m && m->integer_scale_offered) flip(m->settings.integer_scale);
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
    if (m && m->hdpack_offered) flip(m->settings.hdpack_enabled);
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path) {
    if (m) launcher_copy_text(m->settings.hdpack_dir, path);
}

void launcher_model_set_view(LauncherModel *m, int view) {
    // Assist Tools (5) and Credits (6) are pages too: both callers pass them.
    if (!m || view < 0 || view > 6) return;
    // Leaving view 3 withdraws the lobby list request; setting view 3 again while on it keeps the
    // request.
    if (m->view == 3 && view != 3) m->lobby_list_requested = false;
    m->view = view;
}

void launcher_model_open_config(LauncherModel *m, int player) {
    if (!m) return;
    m->view = 2;
    m->player = clamp(player, 0, kLauncherRows - 1);
}
