// Three small registry panels: the hotkeys of the Settings page (the
// profile's hotkeys with their key texts; a click arms the capture), the
// input switches (multitap, multitap analog, virtual stylus) and the
// Dashboard's online name.
#include <imgui.h>

#include <algorithm>

#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_settings_view.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::v4;

// Bits 11, 12 and 13; a bit's position is the hotkey index that the drawing loops test.
constexpr uint32_t kSolarHotkeys = 0x3800;  // solar level up, down, live again

// A check box showing `shown` that calls `toggle` when a click leaves it
// different from the model's value.
void switch_box(LauncherModel *m, const char *label, bool (*shown)(const LauncherModel *),
                void (*toggle)(LauncherModel *), const char *tip) {
    // `on` is a throwaway copy read from the model each frame. If `toggle` leaves the model
    // unchanged, the box simply shows the old state again on the next frame.
    bool on = shown(m);
    if (ImGui::Checkbox(tr(label), &on) && on != shown(m)) toggle(m);
    // `tip` may be null, as it is for the Virtual Stylus switch.
    if (tip) lg_tooltip_delayed(tr(tip), false, 0.5f, 320);
}

}  // namespace

// Bit i stands for hotkey i. The solar bits are added to the profile's own whenever solar is
// offered, so a profile mask of 0x0003 becomes 0x3803; bits above 15 are dropped.
uint32_t hotkeys_shown_mask(const LauncherModel *m) {
    uint32_t mask = launcher_profile_hotkey_mask(m);
    if (m && m->solar_offered) mask |= kSolarHotkeys;
    return mask & 0xFFFF;
}

// One column per full 280 px, kept between 1 and 3: 200 px gives 1, 700 px gives 2 and 1200 px
// gives 3.
int hotkeys_columns(float width) { return std::clamp(int(width / 280.0f), 1, 3); }

// Works in two passes over the same mask: the first measures the widest shown name, the second
// fills the grid using that width.
void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &th) {
    if (lg_begin_child_auto("hotkeys", 0, true)) {
        eyebrow_tracked(tr("HOTKEYS"));
        const uint32_t mask = hotkeys_shown_mask(m);
        // Measured on the translated names, so the buttons of a column line up in any language.
        float c = 0;
        for (int i = 0; i < kLauncherHotkeys; i++)
            if (mask >> i & 1u) c = std::max(c, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
        if (ImGui::BeginTable("hk", hotkeys_columns(ImGui::GetContentRegionAvail().x))) {
            for (int i = 0; i < kLauncherHotkeys; i++) {
                // Skipped before TableNextColumn, so a hidden hotkey leaves no empty cell and the
                // grid closes up.
                if (!(mask >> i & 1u)) continue;
                ImGui::TableNextColumn();
                // Several buttons can carry the same text, such as "(unbound)"; the index keeps
                // their ids distinct.
                ImGui::PushID(i);
                const float x = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
                ImGui::TextUnformatted(tr(launcher_hotkey_name(i)));
                ImGui::PopStyleColor();
                ImGui::SameLine();
                // The cursor position counts from the window, not the cell, hence the saved `x`: a
                // cell at 300 with names up to 120 wide puts its button at 436.
                ImGui::SetCursorPosX(x + c + 16);  // inside a table cell
                // Kept in a local because the click below may start a capture between the colour's
                // push and its pop; testing the model twice could unbalance the style stack.
                const bool armed = m->hotkey_capture_active && m->hotkey_index == i;
                if (armed) ImGui::PushStyleColor(ImGuiCol_Button, v4(th.accent));
                const char *text = armed                    ? tr("[ press... ]")
                                   : m->hotkey_labels[i][0] ? m->hotkey_labels[i]
                                                            : tr("(unbound)");
                if (ImGui::Button(text, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
                if (armed) ImGui::PopStyleColor();
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    // Stands outside the `if`: the child is closed even when its contents were skipped.
    lg_end_child_auto();
}

// Each switch is shown only if the model reports it available, so the panel may hold just its
// heading.
void panel_input_draw(LauncherModel *m, const LauncherTheme &th) {
    if (lg_begin_child_auto("input", 0, true)) {
        eyebrow_tracked(tr("INPUT"));
        // Remembers whether a switch stands above, so a spacer comes only between two switches and
        // not under the heading.
        bool drawn = false;
        if (launcher_model_multitap_available(m)) {
            switch_box(m, "Multitap", launcher_model_multitap_enabled, launcher_model_toggle_multitap,
                       "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                       "controller ports. Netplay lobbies with 3 or more players always use multitap.");
            drawn = true;
        }
        if (launcher_model_multitap_analog_available(m)) {
            // ImGui adds its item spacing after the spacer too, so one spacing is taken off: with
            // space_sm 8 and a spacing of 6 the filler is 2 px high.
            if (drawn) ImGui::Dummy(ImVec2(0, th.space_sm - ImGui::GetStyle().ItemSpacing.y));
            switch_box(m, "Multitap analog (hack)", launcher_model_multitap_analog_enabled,
                       launcher_model_toggle_multitap_analog,
                       "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                       "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
            drawn = true;
        }
        if (launcher_model_virtual_stylus_available(m)) {
            if (drawn) ImGui::Dummy(ImVec2(0, th.space_sm - ImGui::GetStyle().ItemSpacing.y));
            switch_box(m, "Virtual Stylus", launcher_model_virtual_stylus_enabled, launcher_model_toggle_virtual_stylus,
                       nullptr);
        }
    }
    lg_end_child_auto();
}

void panel_identity_draw(LauncherModel *m, const LauncherTheme &th) {
    if (lg_begin_child_auto("identity", 0, true)) {
        eyebrow_tracked(tr("ONLINE"));
        ImGui::TextUnformatted(tr("Player name"));
        ImGui::SetNextItemWidth(-1);
        // Typing changes the settings buffer directly; its size, terminator included, limits the
        // length. An empty buffer shows the hint.
        ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.identity_name,
                                 sizeof m->settings.identity_name);
        lg_tooltip_delayed(tr("The name other players see online (the console nickname). Leave empty for the default."),
                           false, 0.0f);
        // The explanatory text is optional: null and empty both leave out the gap and the
        // paragraph.
        if (m->identity_text && m->identity_text[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
            ImGui::TextWrapped("%s", m->identity_text);
            ImGui::PopStyleColor();
        }
    }
    lg_end_child_auto();
}
