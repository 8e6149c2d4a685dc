// The Controller view: the player's input source and gamepad profile
// (rename, delete), the deadzone, the PlayStation keyboard or gamepad binding
// table in kPsxGamepadBindOrder's three columns, and the host shortcuts.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_pad_sources.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/views/launcher_controller_views.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_input_rows.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::coloured;
using launcher_text::muted;
using launcher_text::tr;
using launcher_text::u32;
using launcher_text::v4;

// Text of the rename dialog, filled from the player's pad name when Rename Gamepad is clicked. One
// buffer serves all players, because there is only the one modal dialog.
char s_rename_buf[64];
// Serves two ways: the button sets it to ask for the dialog, and ImGui clears it when the dialog's
// close box is used.
bool s_rename_open = false;
// Both deadlines are on the ImGui::GetTime clock. Starting at 0, they show no note until the first
// save.
double s_profile_saved_until = 0;
double s_kb_profile_saved_until = 0;

// Needs both source 2 and a GUID; it says nothing about the pad being plugged in. p must be a
// valid row.
bool has_pad(const LauncherModel *m, int p) { return m->settings.source[p] == 2 && m->settings.pad_guid[p][0]; }

const char *input_name(int input) { return input >= 0 && input < 24 ? kPsxPadButtons[input].name : "?"; }

// Runs every frame while the source box is drawn for psx. The button only sets s_rename_open;
// OpenPopup is called here, because ImGui matches it to BeginPopupModal by name at the same id
// level.
void rename_modal(LauncherModel *m, int p) {
    if (s_rename_open && !ImGui::IsPopupOpen("Rename Gamepad")) {
        const ImGuiViewport *vp = ImGui::GetMainViewport();
        // The pivot of 0.5 puts the dialog's centre on the viewport's centre. ImGuiCond_Appearing
        // applies it only as the dialog appears, so it can be dragged afterwards.
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                                ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Rename Gamepad");
    }
    if (!ImGui::BeginPopupModal("Rename Gamepad", &s_rename_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr("Display name for this gamepad:"));
    ImGui::SetNextItemWidth(320);
    const bool enter =
        ImGui::InputText("##rename_pad", s_rename_buf, sizeof s_rename_buf, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        s_rename_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Checked after the text field. It greys out OK and also blocks Enter below, which would
    // otherwise get past the disabled button with an empty name.
    const bool empty = s_rename_buf[0] == 0;
    if (empty) ImGui::BeginDisabled();
    const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
        // The rename, delete, reset and save calls of the binding store take the player number
        // from 1, while the model's arrays and the launcher_model calls count from 0.
        launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_buf);
        s_rename_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_source_child(LauncherModel *m, const LauncherTheme &th, int p) {
    if (lg_begin_child_auto("cfg_src", 0, true)) {
        char title[64];
        std::snprintf(title, sizeof title, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
        coloured(th.link, title);
        ImGui::Spacing();
        ImGui::AlignTextToFramePadding();
        muted(th, tr("Input source"));
        ImGui::SameLine(0, th.space_md);
        ImGui::SetNextItemWidth(200);
        if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
            draw_source_selectables(m, p);
            ImGui::EndCombo();
        }
        if (launcher_profile_is(m, "psx")) {
            // Kept in a constant because a click on Delete Gamepad may change the source;
            // BeginDisabled and EndDisabled must still pair up.
            const bool pad = has_pad(m, p);
            if (!pad) ImGui::BeginDisabled();
            ImGui::SameLine(0, th.space_md);
            if (ImGui::Button(tr("Rename Gamepad"))) {
                launcher_copy_text(s_rename_buf, m->pad_name[p]);
                s_rename_open = true;
            }
            const float del_w = lg_button_width(tr("Delete Gamepad"), 130);
            // Right-aligned: with the content edge at 800 and a button 130 wide it starts at 670.
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - del_w);
            if (ImGui::Button(tr("Delete Gamepad"), ImVec2(del_w, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
            if (!pad) ImGui::EndDisabled();
            // Stays outside the disabled block, which would otherwise cover the dialog's widgets
            // too.
            rename_modal(m, p);
        }
        ImGui::AlignTextToFramePadding();
        muted(th, tr("Deadzone"));
        ImGui::SameLine(0, th.space_md);
        int step = 0;
        stepper("dz", m->settings.deadzone[p], "%", &step);
        if (step) launcher_model_deadzone_delta(m, p, step);
    }
    lg_end_child_auto();
}

// Width of the label column: the widest translated name plus 20, but at least 90. A widest name of
// 60 gives 90 and one of 85 gives 105.
float bind_label_width() {
    float u = 0;
    for (const SystemPadButton &b : kPsxPadButtons) u = std::max(u, ImGui::CalcTextSize(tr(b.name)).x);
    return std::max(90.0f, u + 20);
}

// The wait rule: a pad capture started while the player's pad still holds a
// button (the one that clicked) waits for the pad to come to rest.
void wait_for_rest(LauncherModel *m, int p) {
    // Must run after the capture has begun, since it looks at capture_active. It can set the flag
    // but never clears it, and an instance of 0 counts as no live pad.
    if (m->capture_active && m->pad_instance[p] && !launcher_input_gamepad_at_rest(m->pad_instance[p]))
        m->capture_wait_rest = true;
}

// One table of the 24 inputs: three columns of eight in the bind order.
template <typename Cell>
void bind_table(const char *id, float u, Cell cell) {
    const float column = controller_bind_button_width() + u + 16;
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
    for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
    for (int r = 0; r < 8; r++) {
        ImGui::TableNextRow();
        for (int c = 0; c < 3; c++) {
            ImGui::TableSetColumnIndex(c);
            // The order table runs down the columns: row 2 of column 1 reads index 2 + 1 * 8 = 10.
            // The cell gets the input number found there, not its position.
            cell(kPsxGamepadBindOrder[r + c * 8]);
        }
    }
    ImGui::EndTable();
}

void cell_label(const LauncherTheme &th, int input, float u) {
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    muted(th, tr(input_name(input)));
    ImGui::SameLine();
    ImGui::SetCursorPosX(x + u);  // SameLine's offset would add the table column's start again
}

bool accent_button(const LauncherTheme &th, bool armed, const char *text, float width) {
    if (armed) ImGui::PushStyleColor(ImGuiCol_Button, v4(th.accent));
    const bool clicked = ImGui::Button(text, ImVec2(width, 0));
    if (armed) ImGui::PopStyleColor();
    return clicked;
}

// Map All, Reset to Defaults and Save Profile under a binding table.
void table_buttons(LauncherModel *m, int p, bool pad, double &saved_until) {
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        if (pad) wait_for_rest(m, p);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
        (pad ? launcher_binds_save_psx_gamepad : launcher_binds_save_psx_keyboard)(m, p + 1);
        // saved_until refers to the caller's own static, so the keyboard and gamepad tables show
        // their notes independently.
        saved_until = ImGui::GetTime() + kProfileSavedSeconds;
    }
}

void saved_note(const LauncherTheme &th, double until) {
    if (ImGui::GetTime() < until) coloured(th.link, tr("Input Profile Saved!"));
}

void draw_keyboard_table(LauncherModel *m, const LauncherTheme &th, int p) {
    char title[64];
    // The translated text is itself the format string, so each translation has to keep the one %d.
    // The same holds for the other translated formats in this view.
    std::snprintf(title, sizeof title, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    coloured(th.link, title);
    ImGui::SameLine(0, 0);
    muted(th, tr("  (right-click a bind for an alternate)"));
    ImGui::Spacing();
    const float u = bind_label_width();
    bind_table("psx_key_binds", u, [&](int input) {
        ImGui::PushID(input);
        cell_label(th, input, u);
        const bool armed = m->capture_active && !m->capture_pad && m->capture_index == input;
        const char *label = m->key_labels[p][input];
        const char *text = armed      ? tr(m->capture_alt_slot ? "[ press an alt... ]" : "[ press a key... ]")
                           : label[0] ? label
                                      : tr("(unbound)");
        if (accent_button(th, armed, text, controller_bind_button_width())) {
            // Picking one bind by hand ends a running Map All before the new capture starts. Slot
            // 0 is the main key and slot 1 the alternate.
            m->map_all_active = false;
            launcher_model_begin_capture_slot(m, input, 0);
        }
        // ImGui buttons react to the left mouse button only by default, so the right click is
        // tested separately on the same item. It has to stay right after the button, because these
        // calls refer to the last item.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            m->map_all_active = false;
            launcher_model_begin_capture_slot(m, input, 1);
        }
        const char *alt = m->alt_key_labels[p][input];
        // The alternate label can be empty or hold the literal, untranslated "(unbound)"; both
        // mean there is none.
        const bool has_alt = alt[0] && std::strcmp(alt, "(unbound)") != 0;
        char tip[128];
        if (has_alt) {
            // A small dot in the button's top right corner marks an existing alternate. It is a
            // draw-list shape, not an item, so the rectangle and hover tests still refer to the
            // button.
            if (!armed) {
                const ImVec2 corner(ImGui::GetItemRectMax().x - 6, ImGui::GetItemRectMin().y + 6);
                ImGui::GetWindowDrawList()->AddCircleFilled(corner, 2.5f, u32(th.link));
            }
            std::snprintf(tip, sizeof tip, tr("Alternate: %s\nRight-click to rebind it (key or mouse button)"), alt);
        } else {
            launcher_copy_text(tip, tr("No alternate bound\nRight-click to set one (key or mouse button)"));
        }
        lg_tooltip_delayed(tip, false, 0.0f);
        ImGui::PopID();
    });
    table_buttons(m, p, false, s_kb_profile_saved_until);
    if (m->capture_active && !m->capture_pad) {
        char line[160];
        std::snprintf(line, sizeof line, tr("Map %s to %s (Esc cancels)%s"),
                      tr(m->capture_alt_slot ? "an alternate key / mouse button" : "a key"),
                      tr(input_name(m->capture_index)), m->map_all_active ? " \xE2\x80\x94 Map All" : "");
        coloured(th.warn, line);
    }
    saved_note(th, s_kb_profile_saved_until);
}

void draw_gamepad_table(LauncherModel *m, const LauncherTheme &th, int p) {
    char title[64];
    std::snprintf(title, sizeof title, tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    coloured(th.link, title);
    ImGui::Spacing();
    const float u = bind_label_width();
    bind_table("psx_pad_binds", u, [&](int input) {
        ImGui::PushID(input);
        cell_label(th, input, u);
        const bool armed = m->capture_active && m->capture_pad && m->capture_index == input;
        const char *label = m->pad_labels[p][input];
        const char *text = armed      ? tr(m->capture_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                           : label[0] ? label
                                      : tr("(unbound)");
        if (accent_button(th, armed, text, controller_bind_button_width())) {
            m->map_all_active = false;
            // Cleared first because wait_for_rest can only set it; a value left from an earlier
            // capture could otherwise show the release prompt here. wait_for_rest goes last, as it
            // needs the capture to be active.
            m->capture_wait_rest = false;
            launcher_model_begin_pad_capture(m, input);
            wait_for_rest(m, p);
        }
        ImGui::PopID();
    });
    table_buttons(m, p, true, s_profile_saved_until);
    if (m->capture_active && m->capture_pad) {
        char line[160];
        const char *suffix = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
        // While the clicking button is still held, the line asks for its release; the input is
        // named only once the wait flag is gone.
        if (m->capture_wait_rest)
            std::snprintf(line, sizeof line, tr("Release Button (Esc cancels)%s"), suffix);
        else
            std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels)%s"), tr(input_name(m->capture_index)),
                          suffix);
        coloured(th.warn, line);
    }
    saved_note(th, s_profile_saved_until);
}

// The grid of the other consoles' profiles: settings-backed (the block's
// scancodes and pad codes, one key slot and a pad button) for a game with
// host shortcuts, else the binding store's texts with the profile's slots.
void draw_generic_grid(LauncherModel *m, const LauncherTheme &th, int p) {
    const bool backed = m->assist_count > 0;
    // Settings-backed games get one key slot. Otherwise the profile's key_slots counts only from 2
    // up; a missing profile, 0 or 1 all give 1.
    const int slots = !backed && m->profile && m->profile->key_slots >= 2 ? int(m->profile->key_slots) : 1;
    if (slots > 1) launcher_binds_refresh(m);
    const bool pad_button = slots == 1 && backed;
    const bool wants_pad = launcher_binds_wants_pad_capture(m, p) != 0;
    char title[64];
    if (pad_button)
        std::snprintf(title, sizeof title, tr("INPUT BINDINGS - PLAYER %d"), p + 1);
    else if (wants_pad)
        launcher_copy_text(title, tr("CONTROLLER BINDINGS"));
    else
        std::snprintf(title, sizeof title, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    coloured(th.link, title);
    ImGui::Spacing();
    const int inputs = std::clamp(launcher_model_active_button_count(m, p), 0, kLauncherInputs);
    float a = 0;
    for (int i = 0; i < inputs; i++) a = std::max(a, ImGui::CalcTextSize(tr(launcher_button_name(i))).x);
    a = std::max(70.0f, a + 20);
    const bool two = pad_button || slots > 1;
    // The three prompts are measured together, so that arming a button doesn't change its width.
    const float button = lg_button_width(
        {tr("[ press a key / pad... ]"), tr("[ press a key... ]"), tr("[ press a button... ]")}, two ? 118.0f : 160.0f);
    // Two buttons need 2 * button + 22, of which 6 is the gap between them. With a label width of
    // 70 and buttons of 118 that makes 328, so 1000 pixels hold 3 columns; one button of 160 gives
    // 240 and 4 columns.
    const float cell = a + (two ? 2 * button + 22 : button + 10);
    const int columns = std::clamp(int(ImGui::GetContentRegionAvail().x / cell), 1, 4);
    if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
        for (int i = 0; i < inputs; i++) {
            // Fills row by row, unlike bind_table: with 4 columns, input 5 lands in the second
            // row, second column.
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            const float x = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            muted(th, tr(launcher_button_name(i)));
            ImGui::SameLine();
            ImGui::SetCursorPosX(x + a);
            const bool armed_key = m->capture_active && !m->capture_pad && m->capture_index == i;
            for (int slot = 0; slot < slots; slot++) {
                if (slot) ImGui::SameLine(0, 6);
                ImGui::PushID(slot);
                const bool armed = armed_key && m->capture_alt_slot == slot;
                const char *label = slot ? m->alt_key_labels[p][i] : m->key_labels[p][i];
                // A scancode of 0 or below counts as unbound, and so does one for which SDL has no
                // name, since SDL_GetScancodeName then returns an empty string.
                const char *name = backed && m->settings.key_binds[p][i] > 0
                                       ? SDL_GetScancodeName(SDL_Scancode(m->settings.key_binds[p][i]))
                                       : nullptr;
                const char *text = armed
                                       ? tr(slots > 1 && wants_pad ? "[ press a key / pad... ]" : "[ press a key... ]")
                                   : backed   ? (name && name[0] ? name : tr("(unbound)"))
                                   : label[0] ? label
                                              : tr("(unbound)");
                if (accent_button(th, armed, text, button)) launcher_model_begin_capture_slot(m, i, slot);
                ImGui::PopID();
            }
            if (pad_button) {
                ImGui::SameLine(0, 6);
                const bool armed = m->capture_active && m->capture_pad && m->capture_index == i;
                char code[48];
                settings_pad_label(m->settings.pad_binds[p][i], code, sizeof code);
                ImGui::PushID("pad");
                if (accent_button(th, armed, armed ? tr("[ press a button... ]") : code, button))
                    launcher_model_begin_pad_capture(m, i);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Reset to Defaults"))) {
        // Resets the same place the grid shows: the settings for a backed game, the binding store
        // otherwise.
        if (backed)
            launcher_model_reset_player_bindings(m, p);
        else
            launcher_binds_reset_player(m, p + 1);
    }
    if (m->capture_active) {
        ImGui::SameLine();
        coloured(th.warn, tr("Listening... (Esc cancels)"));
    }
}

void draw_shortcuts(LauncherModel *m, const LauncherTheme &th) {
    if (!lg_begin_child_auto("cfg_assist_binds", 0, true)) {
        lg_end_child_auto();
        return;
    }
    const bool global = m->assist_mode_controls;
    coloured(th.link, tr(global ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    muted(th, tr(global ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    const int rows = std::clamp(int(m->assist_count), 0, kLauncherAssist);
    if (ImGui::BeginTable("controller_assist_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int r = 0; r < rows; r++) {
            ImGui::PushID(r);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->assist_labels && m->assist_labels[r] ? m->assist_labels[r] : "");
            // capture_index is shared with the binding tables, so number 3 may be an input or a
            // shortcut row; assist_capture tells which.
            const bool armed = m->capture_active && m->assist_capture && m->capture_index == r;
            ImGui::TableSetColumnIndex(1);
            const char *key = shortcut_key_text(m, r);
            const char *key_text = armed && !m->capture_pad ? tr("[ key... ]") : key && key[0] ? key : tr("(unbound)");
            // The last argument picks the device: 0 for the keyboard, 1 for the controller. A
            // width of -1 fills the column.
            if (ImGui::Button(key_text, ImVec2(-1, 0))) launcher_model_begin_assist_capture(m, r, 0);
            ImGui::TableSetColumnIndex(2);
            char pad[48];
            settings_pad_label(m->settings.assist_pads[r], pad, sizeof pad);
            if (ImGui::Button(armed && m->capture_pad ? tr("[ button... ]") : pad, ImVec2(-1, 0)))
                launcher_model_begin_assist_capture(m, r, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (m->capture_active && m->assist_capture) coloured(th.warn, tr("Listening... (Esc cancels)"));
    lg_end_child_auto();
}

}  // namespace

// Sized from the prompts a bind button can show, so the tables don't shift as a capture moves
// through its states. bind_table's columns and the buttons themselves both use it and must agree.
float controller_bind_button_width() {
    return lg_button_width(
        {tr("[ press a key... ]"), tr("[ press an alt... ]"), tr("[ release button... ]"), tr("[ press a button... ]")},
        140);
}

// Draws the source box first, then the bindings and the shortcuts, which are both left out when
// block_binds_offered is off.
void draw_controller_config_view(LauncherModel *m, const LauncherTheme &th) {
    // m->player is clamped because p indexes the per-player arrays throughout this view.
    const int p = std::clamp(int(m->player), 0, kLauncherRows - 1);
    const bool is_psx = launcher_profile_is(m, "psx");
    // Fills in a missing name before the source box is drawn, since Rename Gamepad copies pad_name
    // into its text field.
    if (is_psx && has_pad(m, p) && !m->pad_name[p][0]) launcher_binds_hydrate_psx_pad_names(m);
    draw_source_child(m, th, p);
    if (!m->block_binds_offered) return;
    const float gap = th.space_md - ImGui::GetStyle().ItemSpacing.y;
    ImGui::Dummy(ImVec2(0, gap));
    if (lg_begin_child_auto("cfg_binds", 0, true)) {
        // On psx, a player without a selected pad gets the keyboard table, including one whose
        // source is None.
        if (!is_psx)
            draw_generic_grid(m, th, p);
        else if (has_pad(m, p))
            draw_gamepad_table(m, th, p);
        else
            draw_keyboard_table(m, th, p);
    }
    lg_end_child_auto();
    if (m->assist_count > 0) {
        ImGui::Dummy(ImVec2(0, gap));
        draw_shortcuts(m, th);
    }
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &th) { draw_controller_config_view(m, th); }
