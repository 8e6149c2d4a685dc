// The Audio panel (sample rate, volume, output device, high-quality SPU,
// MSU-1 music, language) and the System panel (BIOS in use, Browse, back to
// OpenBIOS, the FMV optimisation build) of the Settings page.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_settings_view.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::muted;
using launcher_text::tr;
using launcher_text::v4;

const char *const kBiosPatterns[] = {"*.bin", "*.rom"};

// A label in the label column and the control at the row's x plus `w`.
void row_label(const LauncherTheme &th, const char *label, float w) {
    // The x is read before the label is drawn, and SameLine counts from the window's left edge, so
    // rows with the same `w` line up whatever their label widths: x 8 and w 128 put the control at
    // 136.
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    muted(th, label);
    ImGui::SameLine(x + w);
}

void draw_device_row(LauncherModel *m, const LauncherTheme &th, float w) {
    row_label(th, tr("Output device"), w);
    ImGui::SetNextItemWidth(-1);
    // EndCombo may only follow a BeginCombo that returned true, so a closed list returns here
    // without it.
    if (!ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) return;
    if (ImGui::Selectable(tr("(system default)"), m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
    for (int i = 0; i < m->audio_device_count; i++) {
        const char *name = m->audio_devices[i];
        // Skipped before PushID, so the ID stack stays balanced; an empty name would also match an
        // empty audio_device and show as selected beside the default entry.
        if (!name || !name[0]) continue;
        // The index keeps two devices of the same name apart, since ImGui derives an item's ID
        // from its label.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
            launcher_model_set_audio_device(m, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_msu1_rows(LauncherModel *m, const LauncherTheme &th) {
    // The checkbox flips only this local copy; the setting itself is changed through the model and
    // read again on the next frame.
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_help && m->msu1_help[0]) {
        ImGui::SameLine(0, 6);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
        ImGui::TextUnformatted("(?)");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360);
            ImGui::TextUnformatted(m->msu1_help);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::SameLine(0, 14);
    char shown[512];
    const char *dir = m->settings.msu1_dir;
    // The path gets what the 78-pixel button and the gap leave, but at least 50: with 400 left and
    // a space_sm of 8 that is 314.
    elide_left(dir[0] ? dir : tr("(not set)"), std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.space_sm),
               shown, sizeof shown);
    muted(th, shown);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        request_path_picker(
            m, kPickFolder, tr("Select MSU-1 music folder"), nullptr, 0, nullptr,
            [](LauncherModel *mm, const std::string &path) { launcher_model_set_msu1_dir(mm, path.c_str()); });
}

// A disc counts as missing when no ROM is selected, its path is empty or its size text is "--"; a
// running job blocks the build as well.
bool pgo_blocked(const LauncherModel *m) {
    return !m->rom_selected || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0 || m->job_running;
}

void draw_psx_bios_buttons(LauncherModel *m, const LauncherTheme &th) {
    // Read once for both tests: a click on the button may clear bios_path, and BeginDisabled and
    // EndDisabled have to stay paired within the frame.
    const bool has_bios = m->settings.bios_path[0] != 0;
    if (!has_bios) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    if (!has_bios) ImGui::EndDisabled();
    lg_tooltip_delayed(tr(has_bios ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."),
                       true, 0.0f);
    if (!m->pgo_cb) return;
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextWrapped("%s", tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe "
                                "for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    // Kept in a local for the same pairing: the request below may start a job, and a second test
    // could then call EndDisabled without its BeginDisabled.
    const bool blocked = pgo_blocked(m);
    if (blocked) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    if (blocked) ImGui::EndDisabled();
    if (blocked)
        lg_tooltip_delayed(tr(m->job_running ? "A build job is already running." : "Select a disc image first."), true,
                           0.0f);
    else
        lg_tooltip_delayed(tr("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                              "existing generated C (no setup wizard)."),
                           false, 0.0f);
}

}  // namespace

bool audio_panel_has_content(const LauncherModel *m) {
    return m && (m->audio_offered || m->language_count > 0 || m->audio_device_count > 0);
}

void draw_audio_controls(LauncherModel *m, const LauncherTheme &th) {
    eyebrow_tracked(tr("AUDIO"));
    // The column is measured from the translated labels, so it follows the language; the SPU label
    // counts only when its row is drawn. Widths of 80 and 110 give 110 + 18 = 128.
    float w = ImGui::CalcTextSize(tr("Sample rate")).x;
    if (m->audio_offered) w = std::max(w, ImGui::CalcTextSize(tr("High-quality SPU")).x);
    w += 18;
    row_label(th, tr("Sample rate"), w);
    if (ImGui::Button(launcher_model_freq_label(m), ImVec2(120, 30))) launcher_model_cycle_freq(m);
    row_label(th, tr("Volume"), w);
    int step = 0;
    stepper("vol", m->settings.volume, "%", &step);
    if (step) launcher_model_volume_delta(m, step);
    // draw_device_row indexes the list without testing the pointer, so both are checked here.
    if (m->audio_devices && m->audio_device_count > 0) draw_device_row(m, th, w);
    if (m->audio_offered) {
        row_label(th, tr("High-quality SPU"), w);
        bool on = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    }
    if (m->msu1_offered) draw_msu1_rows(m, th);
    if (m->language_count < 1) return;
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(tr("LOCALIZATION"));
    ImGui::AlignTextToFramePadding();
    muted(th, tr("Language"));
    ImGui::SameLine(0, th.space_md);
    if (ImGui::Button(launcher_model_language_label(m), ImVec2(140, 30))) launcher_model_cycle_language(m);
}

void draw_system_controls(LauncherModel *m, const LauncherTheme &th) {
    eyebrow_tracked(tr("SYSTEM"));
    // Holds up to the PopStyleVar at the end of the function; a return in between would leave the
    // style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const bool gba = launcher_profile_is(m, "gba"), psx = launcher_profile_is(m, "psx");
    const char *bios = m->settings.bios_path;
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    muted(th, tr("BIOS"));
    ImGui::SameLine(0, th.space_md);
    char shown[512];
    // An empty path is shown by its meaning, in the muted colour: a BIOS still required on the gba
    // profile, OpenBIOS on the others.
    elide_left(bios[0] ? bios : tr(gba ? "Retail GBA BIOS required" : "OpenBIOS"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th.space_sm), shown, sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(bios[0] ? th.text : th.text_muted));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
    if (ImGui::Button(tr("Browse"), ImVec2(96, 34)))
        request_file_picker(m, kPickerBios,
                            tr(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"), kBiosPatterns,
                            2, tr("BIOS image (.bin .rom)"), false);
    // The psx profile gets its buttons even without a chosen BIOS, as the FMV build is among them;
    // other profiles need a path to clear.
    if (psx || bios[0]) {
        // The label's width plus the gap used after it above, so the buttons start under the path:
        // row_x 8, a 30-pixel label and a gap of 12 give 50.
        const float indent = ImGui::CalcTextSize(tr("BIOS")).x + th.space_md;
        ImGui::SetCursorPosX(row_x + indent);
        // The group keeps the indent for the lines that follow; SetCursorPosX alone moves just the
        // next item.
        ImGui::BeginGroup();
        if (psx) {
            draw_psx_bios_buttons(m, th);
        } else {
            if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            lg_tooltip_delayed(tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                        "launch."
                                      : "Stop using this BIOS and go back to the one included with this build."),
                               false, 0.0f);
        }
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme &th) {
    draw_settings_panel_child("audio", audio_panel_has_content(m), m, th, draw_audio_controls);
}

void panel_system_draw(LauncherModel *m, const LauncherTheme &th) {
    // The end call runs even when the begin returns false, as with ImGui's own child windows; only
    // the contents depend on the result.
    if (lg_begin_child_auto("system", 0, true)) draw_system_controls(m, th);
    lg_end_child_auto();
}
