// The Display panel of the Settings page: the full layout's rows as the
// game's capabilities show them, or the short layout for profiles that offer
// none of them. Every click goes through one settings operation.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_settings_view.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_shader_presets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::v4;

using S = TovrelLauncherCSettings;

// Draws the display settings from one table of rows. draw_display_controls picks the short or the
// full layout; both ask display_row_state whether a row is hidden, disabled or shown, then draw it
// through its RowSpec, while the shader and HD texture rows have drawing code of their own. A
// click calls the row's operation on the model, and the next draw reads the new setting back. This
// array holds the states of the latest draw, indexed by row, and display_rows_drawn hands it out.
DisplayRowState g_drawn[kDispRowCount];

const char kSupersamplingTip[] =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
const char kPerspectiveTip[] =
    "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
    "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
    "left alone.";
// The escapes are the UTF-8 bytes of an em dash. The space after the last one matters: a hex
// escape takes in every hex digit that follows it.
const char kVsyncTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
    "fast.";
const char kRewindTip[] =
    "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots in "
    "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that immediately.";
const char kRewindBufferTip[] =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine state.\nTakes "
    "effect on the next launch.";
const char kRewindIntervalTip[] =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is "
    "sparser.\nTakes effect on the next launch.";
// Replaces the row's tip while the FMV filter is disabled, to tell the player why it cannot be
// changed.
const char kFmvNearestTip[] = "Antialiasing is off, so video is presented with hard pixels.";

// One row: a button (width > 0) showing `text` and calling `act`, or a
// check box over `flag` calling `act` when it changes.
struct RowSpec {
    // Equals the entry's own index in kRows, because draw_compact looks its rows up by this
    // number.
    int row;
    const char *label;
    // A button without an id is identified by its text, so that text must differ from the other
    // such buttons in the same window. Check box ids begin with ## because Dear ImGui would
    // otherwise print them as a second label.
    const char *id;  // pushed around a button; the check box's id
    // Zero selects the check box form, which needs id, act and flag; above zero the button form
    // needs text and act.
    float width;
    const char *(*text)(const LauncherModel *);
    void (*act)(LauncherModel *);
    // A pointer to a member of the settings struct, read through m->settings when the row is
    // drawn. The row never writes through it; act makes the change.
    int32_t S::*flag;
    const char *tip;
    // Passes a tooltip delay of 0 instead of 0.5.
    bool tip_now;
};

// The entries stand in the order of the kDisp values. The shader and HD textures entries are
// placeholders with null functions and flag, so both layouts must handle these rows before they
// reach draw_control, which would take their width of 0 for a check box.
const RowSpec kRows[] = {
    {kDispWindowSize, "Window size", nullptr, 150, launcher_model_window_size_label, launcher_model_cycle_window_size,
     nullptr, nullptr, false},
    {kDispWindowScale, "Window scale", "window_scale", 120, launcher_model_scale_label, launcher_model_cycle_scale,
     nullptr, nullptr, false},
    {kDispIntegerScale, "Integer scaling", "##intscale", 0, nullptr, launcher_model_toggle_integer_scale,
     &S::integer_scale, nullptr, false},
    {kDispRenderer, "Renderer", nullptr, 220, launcher_model_renderer_label, launcher_model_toggle_renderer, nullptr,
     nullptr, false},
    {kDispSupersampling, "Supersampling", "supersampling", 120, launcher_model_supersampling_label,
     launcher_model_cycle_supersampling, nullptr, kSupersamplingTip, false},
    {kDispFullscreen, "Fullscreen", "fullscreen", 120, launcher_model_fullscreen_label, launcher_model_cycle_fullscreen,
     nullptr, nullptr, false},
    {kDispScreenLayout, "Screen layout", "screen_layout", 180, launcher_model_display_layout_label,
     launcher_model_cycle_display_layout, nullptr, nullptr, false},
    {kDispScalingFilter, "Scaling filter", nullptr, 180, launcher_model_scaling_filter_label,
     launcher_model_cycle_scaling_filter, nullptr, nullptr, false},
    {kDispTextureFilter, "Texture filtering", nullptr, 120, launcher_model_texture_filter_label,
     launcher_model_toggle_texture_filter, nullptr, nullptr, false},
    {kDispLinearFilter, "Linear filtering", "##filter", 0, nullptr, launcher_model_toggle_filter, &S::linear_filter,
     nullptr, false},
    {kDispAntialiasing, "Antialiasing", "antialiasing", 90, launcher_model_aa_label, launcher_model_cycle_aa, nullptr,
     nullptr, false},
    {kDispFmvFilter, "FMV filtering", "fmv_filter", 120, display_fmv_text, launcher_model_cycle_fmv_filter, nullptr,
     nullptr, false},
    {kDispAffine, "Affine background smoothing", "##affine_filter", 0, nullptr, launcher_model_toggle_affine_filter,
     &S::affine_filter, nullptr, false},
    {kDispShader, "Shader", nullptr, 0, nullptr, nullptr, nullptr, nullptr, false},
    {kDispPerspective, "Perspective textures", "##persptex", 0, nullptr, launcher_model_toggle_perspective_texturing,
     &S::perspective_texturing, kPerspectiveTip, true},
    {kDispScreenModel, "Screen model", nullptr, 220, launcher_model_screen_kind_label, launcher_model_cycle_screen_kind,
     nullptr, nullptr, false},
    {kDispFrameInterp, "Frame interpolation", "##fi", 0, nullptr,
     [](LauncherModel *m) { launcher_model_toggle_frame_interp(m); }, &S::frame_interpolation, nullptr, false},
    {kDispPresentTarget, "Presentation target", nullptr, 150, launcher_model_interp_fps_label,
     launcher_model_cycle_interp_fps, nullptr, nullptr, false},
    {kDispVsync, "VSync", nullptr, 120, launcher_model_vsync_label, launcher_model_cycle_vsync, nullptr, kVsyncTip,
     false},
    {kDispSkipFmv, "Skip FMVs", "##skipfmv", 0, nullptr, [](LauncherModel *m) { launcher_model_toggle_skip_fmv(m); },
     &S::skip_fmv, nullptr, false},
    {kDispRewind, "Rewind", "##rewind_enabled", 0, nullptr, launcher_model_toggle_rewind_enabled, &S::rewind_enabled,
     kRewindTip, false},
    {kDispRewindBuffer, "Rewind buffer", nullptr, 100, launcher_model_rewind_depth_label,
     launcher_model_cycle_rewind_depth, nullptr, kRewindBufferTip, false},
    {kDispRewindInterval, "Rewind interval", nullptr, 100, launcher_model_rewind_interval_label,
     launcher_model_cycle_rewind_interval, nullptr, kRewindIntervalTip, false},
    {kDispHdTextures, "HD textures", nullptr, 0, nullptr, nullptr, nullptr, nullptr, false},
};
// This catches a missing or extra entry but not two swapped ones: those still compile, and the
// short layout would then show the wrong control for a row.
static_assert(sizeof kRows / sizeof kRows[0] == kDispRowCount, "one spec per row, in the row order");

// The short layout's rows, in its order (the HD pack row is drawn apart).
const int kCompactRows[] = {kDispWindowScale,   kDispFullscreen,   kDispScreenLayout, kDispIntegerScale,
                            kDispScalingFilter, kDispLinearFilter, kDispAffine,       kDispShader};

// The text is lowered by the frame padding so that it lines up with the button or check box that
// follows on the same line; the alignment call has to come before the text.
void muted_label(const LauncherTheme &th, const char *text) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Draws the button or check box of a row and then its tooltip. The FMV row swaps in its
// explanation when disabled; the other rows keep their own tip in both states.
void draw_control(LauncherModel *m, const RowSpec &r, bool disabled) {
    if (disabled) ImGui::BeginDisabled();
    if (r.width > 0) {
        if (r.id) ImGui::PushID(r.id);
        if (ImGui::Button(r.text(m), ImVec2(r.width, 30))) r.act(m);
        if (r.id) ImGui::PopID();
    } else {
        // Dear ImGui flips this local copy, and act does the real change on the model. If act
        // leaves the setting alone, the box shows the old value again on the next draw.
        bool on = m->settings.*r.flag != 0;
        if (ImGui::Checkbox(r.id, &on)) r.act(m);
    }
    if (disabled) ImGui::EndDisabled();
    if (r.row == kDispFmvFilter && disabled)
        lg_tooltip_delayed(tr(kFmvNearestTip), true, 0.0f);
    else if (r.tip)
        lg_tooltip_delayed(tr(r.tip), false, r.tip_now ? 0.0f : 0.5f);
}

// The last component of the HD pack folder (a trailing separator stays).
const char *hd_folder_tail(const char *dir) {
    // Moves past a separator just when another character follows it: "packs/hires/" gives
    // "hires/", and a path without separators is returned whole. The result points into dir, so it
    // lives no longer than dir does.
    const char *tail = dir;
    for (const char *p = dir; *p; p++)
        if ((*p == '/' || *p == '\\') && p[1]) tail = p + 1;
    return tail;
}

// Shortens the text to the given pixel width in a local buffer; the caller's string is left as it
// is.
void muted_elided(const LauncherTheme &th, const char *text, float width) {
    char shown[512];
    elide_left(text, width, shown, sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
}

void draw_hd_textures_row(LauncherModel *m, const LauncherTheme &th) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char *dir = m->settings.hdpack_dir;
    // Shows just the folder's last component, cut to what is left of the line after the check box;
    // the full path is in the tooltip.
    muted_elided(th, dir[0] ? hd_folder_tail(dir) : tr("(none selected)"), ImGui::GetContentRegionAvail().x);
    if (dir[0]) lg_tooltip_delayed(dir, false, 0.0f);
}

void draw_hd_pack_row(LauncherModel *m, const LauncherTheme &th) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char *dir = m->settings.hdpack_dir;
    muted_elided(th, dir[0] ? dir : tr("(not set)"),
                 std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_sm));
    // The position counts from the window's left edge, so the button ends flush with the right
    // edge of the content however long the path is.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        request_path_picker(
            m, kPickFolder, tr("Select HD pack folder (contains hires.txt)"), nullptr, 0, nullptr,
            [](LauncherModel *mm, const std::string &path) { launcher_model_set_hdpack_dir(mm, path.c_str()); });
}

// Walks the whole table. Each state is asked for right before its row is drawn, so a setting
// changed by a click on an earlier row already counts for the later ones in the same draw. Hidden
// rows are recorded as well.
void draw_full(LauncherModel *m, const LauncherTheme &th) {
    for (const RowSpec &r : kRows) {
        const DisplayRowState state = display_row_state(m, r.row);
        g_drawn[r.row] = state;
        if (state == kRowHidden) continue;
        if (r.row == kDispShader) {
            draw_shader_row(m, th, 0);
            continue;
        }
        if (r.row == kDispHdTextures) {
            draw_hd_textures_row(m, th);
            continue;
        }
        muted_label(th, tr(r.label));
        ImGui::SameLine(0, th.space_md);
        draw_control(m, r, state == kRowDisabled);
    }
}

void draw_compact(LauncherModel *m, const LauncherTheme &th) {
    // The label column is as wide as the widest label measured here, plus 18 px. Labels of rows
    // that are not offered are left out, so a long one does not push the controls aside for
    // nothing: a widest label of 190 px puts them 208 px from the row's start.
    float w = ImGui::CalcTextSize(tr("Linear filtering")).x;
    const struct {
        bool offered;
        const char *label;
    } widths[] = {{m->scaling_filter_offered, "Scaling filter"},
                  {m->affine_offered, "Affine background smoothing"},
                  {m->shader_offered, "Shader"},
                  {m->integer_scale_offered, "Integer scaling"}};
    for (const auto &c : widths)
        if (c.offered) w = std::max(w, ImGui::CalcTextSize(tr(c.label)).x);
    w += 18;
    for (int row : kCompactRows) {
        const DisplayRowState state = display_row_state(m, row);
        g_drawn[row] = state;
        if (state == kRowHidden) continue;
        if (row == kDispShader) {
            draw_shader_row(m, th, w);
            continue;
        }
        const float x = ImGui::GetCursorPosX();
        muted_label(th, tr(kRows[row].label));
        // SameLine with a position counts from the window edge, so the x taken before the label is
        // added to bring the controls into one column.
        ImGui::SameLine(x + w);
        draw_control(m, kRows[row], state == kRowDisabled);
    }
    // Drawn after the loop because its check box carries the label itself and the row does not use
    // the label column.
    g_drawn[kDispHdTextures] = display_row_state(m, kDispHdTextures);
    if (g_drawn[kDispHdTextures] != kRowHidden) draw_hd_pack_row(m, th);
}

}  // namespace

// Window scale and fullscreen are not counted, although both can be shown without a capability: a
// game that offers nothing listed here has no content for this panel. A null model has none
// either.
bool display_panel_has_content(const LauncherModel *m) {
    return m && (m->window_size_offered || m->renderer_offered || m->supersampling_offered || m->aa_offered ||
                 m->texture_filter_offered || m->fmv_filter_offered || m->screen_kind_offered ||
                 m->frame_interp_offered || m->rewind_offered || m->vsync_offered || m->skip_fmv_offered ||
                 m->perspective_offered || m->integer_scale_offered || m->hdpack_offered || m->scaling_filter_offered ||
                 m->affine_offered || m->shader_offered || m->layout_count > 0);
}

// One capability from this list is enough for the full layout. Integer scaling, scaling filter,
// affine smoothing, shader, screen layouts and the HD pack do not count, since the short layout
// can show them too. A row added to the full layout alone needs its capability listed here, or it
// stays out of sight in games that offer nothing else.
bool display_compact(const LauncherModel *m) {
    return m && !m->window_size_offered &&
           !(m->renderer_offered || m->supersampling_offered || m->aa_offered || m->texture_filter_offered ||
             m->screen_kind_offered || m->fmv_filter_offered || m->frame_interp_offered || m->skip_fmv_offered ||
             m->perspective_offered || m->rewind_offered || m->vsync_offered);
}

// The one place that decides a row's visibility, used by both layouts. Hidden wins over disabled:
// if rewind is not offered, its buffer row is hidden even though rewind_enabled is 0. A null model
// or an unknown row number gives hidden.
DisplayRowState display_row_state(const LauncherModel *m, int row) {
    if (!m) return kRowHidden;
    const S &s = m->settings;
    // Both interpolation rows are withheld while the renderer setting is 0; the presentation
    // target also waits until interpolation is switched on.
    const bool interp_row = m->frame_interp_offered && s.renderer != 0;
    bool shown = false, disabled = false;
    switch (row) {
        case kDispWindowSize: shown = m->window_size_offered; break;
        case kDispWindowScale: shown = !m->window_size_offered; break;
        case kDispIntegerScale: shown = m->integer_scale_offered; break;
        case kDispRenderer: shown = m->renderer_offered; break;
        case kDispSupersampling: shown = m->supersampling_offered; break;
        case kDispFullscreen: shown = true; break;
        case kDispScreenLayout: shown = m->layout_count > 0; break;
        // Exactly one of the three filter rows is shown: the scaling filter if offered, else
        // texture filtering if offered, else the plain linear check box.
        case kDispScalingFilter: shown = m->scaling_filter_offered; break;
        case kDispTextureFilter: shown = !m->scaling_filter_offered && m->texture_filter_offered; break;
        case kDispLinearFilter: shown = !m->scaling_filter_offered && !m->texture_filter_offered; break;
        case kDispAntialiasing: shown = m->aa_offered; break;
        case kDispFmvFilter:
            shown = m->fmv_filter_offered;
            // The same condition makes display_fmv_text answer "Nearest", so the two must be
            // changed together.
            disabled = m->aa_offered && s.antialiasing == 0;
            break;
        case kDispAffine: shown = m->affine_offered; break;
        case kDispShader: shown = m->shader_offered; break;
        case kDispPerspective: shown = m->perspective_offered; break;
        case kDispScreenModel: shown = m->screen_kind_offered; break;
        case kDispFrameInterp: shown = interp_row; break;
        case kDispPresentTarget: shown = interp_row && s.frame_interpolation != 0; break;
        case kDispVsync: shown = m->vsync_offered; break;
        case kDispSkipFmv: shown = m->skip_fmv_offered; break;
        case kDispRewind: shown = m->rewind_offered; break;
        case kDispRewindBuffer:
        case kDispRewindInterval:
            // Unlike the presentation target, these rows stay visible while their feature is off
            // and are merely disabled.
            shown = m->rewind_offered;
            disabled = s.rewind_enabled == 0;
            break;
        case kDispHdTextures: shown = m->hdpack_offered; break;
        default: break;
    }
    return !shown ? kRowHidden : disabled ? kRowDisabled : kRowShown;
}

// With antialiasing offered but off, the button reads "Nearest" whatever filter is stored. The
// stored choice is not touched, so its label returns once antialiasing is on again.
const char *display_fmv_text(const LauncherModel *m) {
    if (m && m->aa_offered && m->settings.antialiasing == 0) return launcher_i18n_text("Nearest");
    return launcher_model_fmv_filter_label(m);
}

// Points to the panel's own array of kDispRowCount states, which the next draw overwrites; a
// caller that needs to compare two draws has to copy it.
const DisplayRowState *display_rows_drawn() { return g_drawn; }

void draw_display_controls(LauncherModel *m, const LauncherTheme &th) {
    // Everything is reset to hidden first because the short layout visits just some of the rows;
    // without this the others would keep their state from an earlier full draw.
    std::fill(std::begin(g_drawn), std::end(g_drawn), kRowHidden);
    eyebrow_tracked(tr("DISPLAY"));
    if (display_compact(m))
        draw_compact(m, th);
    else
        draw_full(m, th);
}

void panel_video_draw(LauncherModel *m, const LauncherTheme &th) {
    // The content test is handed over with the draw function, so the child helper receives both
    // and this function decides nothing itself.
    draw_settings_panel_child("disp", display_panel_has_content(m), m, th, draw_display_controls);
}
