// The two side pages: Assist Tools (the switch, the fast-forward speed and
// the assist shortcuts with their key and pad captures) and Credits.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;

// Colours a single item: the style pushed here is popped before returning, so the colour stack
// stays balanced. Both branches take the text literally, so a percent sign in a notice or a
// translation is not read as a format.
void colored(const LauncherColor &c, const char *text, bool wrapped = false) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a));
    if (wrapped)
        ImGui::TextWrapped("%s", text);
    else
        ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// 170 px, or what the capture prompts need.
float shortcut_button_width() { return lg_button_width({tr("[ press a key... ]"), tr("[ press a button... ]")}, 170); }

// Fills one row of the three-column table, so it must run between BeginTable and EndTable. The
// capture state lives in the model; the row only compares capture_index with its own `i`, so one
// row at most shows a prompt, and capture_pad decides in which of the two columns.
void shortcut_row(LauncherModel *m, int i) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(m->assist_labels[i] ? m->assist_labels[i] : "");
    // The buttons use the same suffixes in every row, and two unbound rows even have equal labels;
    // the row index in the ID stack keeps them apart.
    ImGui::PushID(i);
    const bool capturing = m->capture_active && m->assist_capture && m->capture_index == i;
    ImGui::TableSetColumnIndex(1);
    char key[64];
    const char *name = shortcut_key_text(m, i);
    // The prompt wins over the bound name, and the name over "(unbound)". The name may be null or
    // empty, and a long one is cut to 63 bytes plus the terminator.
    std::snprintf(key, sizeof key, "%s",
                  capturing && !m->capture_pad ? tr("[ press a key... ]")
                  : name && name[0]            ? name
                                               : tr("(unbound)"));
    // Names are shown as text: the button's id stays fixed.
    const float w = shortcut_button_width();
    if (ImGui::Button((std::string(key) + "##assist_key").c_str(), ImVec2(w, 0)))
        launcher_model_begin_assist_capture(m, i, 0);
    ImGui::TableSetColumnIndex(2);
    char pad[64];
    if (capturing && m->capture_pad)
        std::snprintf(pad, sizeof pad, "%s", tr("[ press a button... ]"));
    else
        settings_pad_label(m->settings.assist_pads[i], pad, sizeof pad);
    // The last argument is 1 for the controller column and 0 for the keyboard column.
    if (ImGui::Button((std::string(pad) + "##assist_pad").c_str(), ImVec2(w, 0)))
        launcher_model_begin_assist_capture(m, i, 1);
    ImGui::PopID();
}

}  // namespace

// Edits the settings in place, with no apply step. The speed and shortcut sections appear only
// when the model gives them something to show.
void draw_assist_tools(LauncherModel *m, const LauncherTheme &th) {
    lg_begin_child_auto("assist_tools_page", 0, true);
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    // The setting is a number and ImGui wants a bool, so a copy is edited and written back as 0 or
    // 1 only on a click.
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    colored(th.text_muted,
            m->assist_notice && m->assist_notice[0]
                ? m->assist_notice
                : tr("This optional host mode enables game-specific convenience features. The game window should "
                     "disclose when it is active."),
            true);
    // An empty range hides the whole section: limits of 2 and 2 leave nothing to choose, 2 and 8
    // show the slider.
    if (m->ff_speed_min < m->ff_speed_max) {
        ImGui::Dummy(ImVec2(0, 8));
        colored(th.link, tr("FAST-FORWARD SPEED"));
        colored(th.text_muted, tr("Target emulation speed while Fast-forward is held or latched."));
        ImGui::SetNextItemWidth(360);
        ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.assist_ff_speed, m->ff_speed_min, m->ff_speed_max,
                         "%dx");
    }
    if (m->assist_count > 0 && m->assist_labels) {
        ImGui::Dummy(ImVec2(0, 8));
        colored(th.link, m->assist_mode_controls ? tr("ASSIST CONTROLS") : tr("HOST SHORTCUTS"));
        colored(th.text_muted, m->assist_mode_controls
                                   ? tr("Global controls; they only operate while Assist Tools is enabled.")
                                   : tr("Press a controller button or chord."));
        if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
            // Measured by the function that sizes the buttons, plus 10 px, so the column follows
            // the translated prompts and does not jump when a capture starts.
            ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, shortcut_button_width() + 10);
            ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, shortcut_button_width() + 10);
            ImGui::TableHeadersRow();
            // The smaller limit ends the loop: entries beyond kLauncherAssist are not drawn, even
            // if the count is higher.
            for (int i = 0; i < m->assist_count && i < kLauncherAssist; i++) shortcut_row(m, i);
            ImGui::EndTable();
        }
        if (ImGui::Button(m->assist_mode_controls ? tr("Reset Assist Controls") : tr("Reset Host Shortcuts")))
            launcher_model_reset_assist_bindings(m);
        // Tests the same pair of flags as shortcut_row, so the hint needs an assist capture and
        // not just any active one.
        if (m->capture_active && m->assist_capture) {
            ImGui::SameLine();
            colored(th.warn, tr("Listening... (Esc cancels)"));
        }
    }
    lg_end_child_auto();
}

// Takes the model and theme only to match the other page bodies; neither is used. EndChild has to
// follow BeginChild whatever that returned.
void draw_credits(LauncherModel *, const LauncherTheme &) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), true);
    eyebrow_tracked(tr("CREDITS"));
    // The descriptor carries no credits text in this system.
    ImGui::TextWrapped("%s", tr("Credits have not been supplied for this title."));
    ImGui::EndChild();
}
