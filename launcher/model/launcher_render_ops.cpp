// Rendering operations of the Settings page.
#include "launcher/model/launcher_ops_internal.h"
#include "launcher/model/launcher_settings_ops.h"

using namespace launcher_ops;

namespace {

// The presentation targets of frame interpolation (0: the display's refresh).
const int kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
// Runs parallel to kAaNames: an index found here is used there, so both need the same length and
// order.
const int kAaSamples[] = {0, 2, 4, 8};
const char *const kAaNames[] = {"Off", "2x", "4x", "8x"};
const char *const kFmvFilterNames[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

}  // namespace

void launcher_model_toggle_filter(LauncherModel *m) {
    if (!m) return;
    flip(m->settings.linear_filter);
    // The label tests sharp_fractional first, so leaving it set would still show "Sharp
    // fractional" after linear was turned on. Turning linear off leaves it alone.
    if (m->settings.linear_filter && m->scaling_filter_offered) m->settings.sharp_fractional = 0;
}

// Two flags hold three states, stepped Nearest, Linear, Sharp fractional, Nearest. If both flags
// are set, neither test below matches and the step clears both, which is the state after Sharp
// fractional.
void launcher_model_cycle_scaling_filter(LauncherModel *m) {
    if (!m || !m->scaling_filter_offered) return;
    TovrelLauncherCSettings &s = m->settings;
    // Both states are read before either flag is written; testing for linear after the first write
    // would turn Nearest straight into Sharp fractional.
    const bool was_linear = s.linear_filter && !s.sharp_fractional;
    const bool was_nearest = !s.linear_filter && !s.sharp_fractional;
    s.linear_filter = was_nearest ? 1 : 0;
    s.sharp_fractional = was_linear ? 1 : 0;
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
    const TovrelLauncherCSettings &s = or_zero(m).settings;
    return s.sharp_fractional ? "Sharp fractional" : s.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
    if (m && m->affine_offered) flip(m->settings.affine_filter);
}

// Only the model's own list widens the range. A profile's renderer list affects the label alone,
// so there the value still alternates between 0 and 1.
void launcher_model_toggle_renderer(LauncherModel *m) {
    if (!m) return;
    int32_t &r = m->settings.renderer;
    if (m->renderer_labels && m->renderer_count > 0)
        r = step_modulo(r, m->renderer_count);
    else
        r = r == 0 ? 1 : 0;
}

// The model's list wins over the profile's, and the built-in pair comes last.
const char *launcher_model_renderer_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    const int r = z.settings.renderer;
    const char *builtin = r != 0 ? "OpenGL" : "Software";
    if (z.renderer_labels && z.renderer_count > 0) return list_entry(z.renderer_labels, z.renderer_count, r, builtin);
    const SystemProfile *p = z.profile;
    if (p && p->renderer_labels && p->renderer_label_count > 0)
        // A list of one name (the "nes" profile) shows that name for every value.
        return list_entry(p->renderer_labels, p->renderer_label_count, r == 0 ? 0 : 1, builtin);
    return builtin;
}

void launcher_model_cycle_supersampling(LauncherModel *m) {
    if (!m) return;
    int32_t &v = m->settings.supersampling;
    // Steps 1, 2, 3, 4, 1. Zero and below already show as "1x", so they go to 2 and the label
    // visibly changes; 7 shows as "4x" and goes to 1, as 4 does.
    v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
    static char buf[8];
    const int v = or_zero(m).settings.supersampling;
    return v <= 1 ? "1x" : format_into(buf, "%dx", std::min(v, 4));
}

void launcher_model_cycle_aa(LauncherModel *m) {
    if (m) m->settings.antialiasing = next_in(kAaSamples, m->settings.antialiasing, 0);
}

const char *launcher_model_aa_label(const LauncherModel *m) {
    const int i = index_of(kAaSamples, or_zero(m).settings.antialiasing);
    // A sample count outside the table, such as 3, has no name of its own and shows "On".
    return i < 0 ? "On" : kAaNames[i];
}

void launcher_model_toggle_texture_filter(LauncherModel *m) {
    if (m) flip(m->settings.texture_filter);
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
    return or_zero(m).settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
    if (!m || !m->fmv_filter_offered) return;
    int32_t &v = m->settings.fmv_filter;
    // Values run 1..4: 3 % 4 + 1 is 4, and 4 % 4 + 1 is 1. A value outside goes to 1, just as 4
    // does, which fits the label showing both as "Bicubic".
    v = v < 1 || v > 4 ? 1 : v % 4 + 1;
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m) {
    const int v = or_zero(m).settings.fmv_filter;
    return kFmvFilterNames[v >= 1 && v <= 3 ? v - 1 : 3];
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
    if (!m || !m->shader_offered) return;
    launcher_copy_text(m->settings.shader_path, path);
    // Tests the stored copy, so an empty path leaves the mode and the renderer as they were.
    if (m->settings.shader_path[0]) {
        m->settings.mode_word = 2;
        m->settings.renderer = 1;
    }
}

// Clears only the path; mode_word and renderer keep the values that setting a shader gave them.
void launcher_model_clear_shader_path(LauncherModel *m) {
    if (m && m->shader_offered) m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel *m) {
    if (!m) return 0;
    flip(m->settings.geometry_correction);
    return m->settings.geometry_correction;
}

// True while the correction is on and supersampling shows "1x" (0 or 1); one step of the
// supersampling cycle, to 2, ends it.
bool launcher_model_geometry_correction_inert(const LauncherModel *m) {
    const TovrelLauncherCSettings &s = or_zero(m).settings;
    return s.geometry_correction && s.supersampling < 2;
}

void launcher_model_toggle_perspective_texturing(LauncherModel *m) {
    if (m) flip(m->settings.perspective_texturing);
}

namespace {

// The profile's screen models, else the four built-in ones.
int screen_kind_count(const LauncherModel &m) {
    // The label function repeats this condition. The two must agree, or the cycle would step
    // through a different list than the one shown.
    const SystemProfile *p = m.profile;
    return p && p->screen_kinds && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
}

}  // namespace

void launcher_model_cycle_screen_kind(LauncherModel *m) {
    if (m) m->settings.screen_kind = step_clamped(m->settings.screen_kind, screen_kind_count(*m));
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    const SystemProfile *p = z.profile;
    const int v = z.settings.screen_kind;
    if (p && p->screen_kinds && p->screen_kind_count > 0)
        return list_entry(p->screen_kinds, p->screen_kind_count, v, kScreenKindNames[0]);
    // Clamped to the built-in table: -1 shows "Raw" and 9 shows "Trinitron".
    return kScreenKindNames[clamp(v, 0, 3)];
}

int launcher_model_toggle_frame_interp(LauncherModel *m) {
    if (!m) return 0;
    flip(m->settings.frame_interpolation);
    return m->settings.frame_interpolation;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
    if (m) m->settings.interp_fps = next_in(kInterpFpsTable, m->settings.interp_fps, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
    static char buf[16];
    const int v = or_zero(m).settings.interp_fps;
    // Prints the stored number even if the table lacks it: 75 shows "75 fps". The longest int with
    // " fps" takes 15 characters, so 16 bytes hold it and its NUL.
    return v == 0 ? "Display refresh" : format_into(buf, "%d fps", v);
}

void launcher_model_cycle_vsync(LauncherModel *m) {
    if (!m || !m->vsync_offered) return;
    int32_t &v = m->settings.vsync;
    // Steps 1, 2, 3, 1. A value outside the range goes to 2 because the label shows it as "On",
    // the same as 1.
    v = v < 1 || v > 3 ? 2 : v % 3 + 1;
}

const char *launcher_model_vsync_label(const LauncherModel *m) {
    const int v = or_zero(m).settings.vsync;
    return v == 2 ? "Off" : v == 3 ? "Adaptive" : "On";
}

// Returns the new value; a 0 means either switched off or no model.
int launcher_model_toggle_skip_fmv(LauncherModel *m) {
    if (!m) return 0;
    flip(m->settings.skip_fmv);
    return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel *m) {
    if (!m) return 0;
    flip(m->settings.turbo_loads);
    return m->settings.turbo_loads;
}
