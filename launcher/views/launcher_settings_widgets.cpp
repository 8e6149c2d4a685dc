/*
 * Draws the small -/+ stepper and turns paths, gamepad binding codes and shortcut rows into text
 * for the settings pages. settings_pad_label splits a code into a button, an axis direction or a
 * chord, and takes button names from settings_pad_button_label, which asks SDL first. Results go
 * into the caller's buffer or come back as pointers the caller does not own, and nothing here
 * changes the model.
 */
#include "launcher/views/launcher_settings_widgets.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_model.h"

void stepper(const char *id, int value, const char *suffix, int *step) {
    ImGui::PushID(id);
    if (ImGui::Button("-", ImVec2(32, 30)) && step) *step = -5;
    ImGui::SameLine(0, 6);
    const float field_x = ImGui::GetCursorPosX();
    char text[48];
    std::snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    const ImVec2 size = ImGui::CalcTextSize(text);
    const float frame_h = 30.0f;
    const float y = ImGui::GetCursorPosY();
    // Centres the text in a 58-pixel field, so a 30-pixel text starts 14 pixels in; the + button
    // is then placed from field_x and stays put whatever the value's width.
    ImGui::SetCursorPos(ImVec2(field_x + (58 - size.x) * 0.5f, y + (frame_h - size.y) * 0.5f));
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPos(ImVec2(field_x + 58 + 6, y));
    if (ImGui::Button("+", ImVec2(32, 30)) && step) *step = 5;
    ImGui::PopID();
}

void elide_left(const char *text, float width, char *out, size_t size) {
    static const char kEllipsis[] = "\xE2\x80\xA6";
    if (!out || size == 0) return;
    const char *s = text ? text : "";
    if (ImGui::CalcTextSize(s).x <= width) {
        launcher_copy_text(out, size, s);
        return;
    }
    char candidate[320];
    const size_t n = std::strlen(s);
    // Drops one more leading byte each round, so the first candidate that fits keeps the longest
    // tail, where a path has its file name.
    for (size_t k = 1; k < n; k++) {
        std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, s + k);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            launcher_copy_text(out, size, candidate);
            return;
        }
    }
    launcher_copy_text(out, size, kEllipsis);
}

const char *settings_pad_button_label(int button) {
    const char *name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    if (!name || !name[0]) return "button";
    static const char *const kRenames[][2] = {
        {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
    for (const auto &r : kRenames)
        if (std::strcmp(name, r[0]) == 0) return r[1];
    return name;
}

void settings_pad_label(int code, char *out, size_t size) {
    char text[96] = "";
    if (code >= 1 && code <= 99) {
        launcher_copy_text(text, settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Each axis uses two codes, even for minus and odd for plus: 103 / 2 - 50 is axis 1 with
        // "+".
        const char *axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code / 2 - 50));
        std::snprintf(text, sizeof text, "%s%s", axis && axis[0] ? axis : "axis", code % 2 ? "+" : "-");
    } else if (code > 1000) {
        // Bits are named from the lowest up: 1513 leaves mask 513, bits 0 and 9, shown as "a +
        // l1"; 1000 itself has no bits and stays unbound.
        const unsigned mask = unsigned(code - 1000);
        for (int bit = 0; bit < 32; bit++) {
            if (!(mask >> bit & 1u)) continue;
            const size_t used = std::strlen(text);
            std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "", settings_pad_button_label(bit));
        }
    }
    launcher_copy_text(out, size, text[0] ? text : "(unbound)");
}

const char *shortcut_key_text(const LauncherModel *m, int row) {
    if (launcher_binds_shortcut_key(m, row)) return m->shortcut_key_labels[row];
    // Rows outside the assist table count as unbound instead of reading past it.
    const int code = row >= 0 && row < kLauncherAssist ? m->settings.assist_keys[row] : 0;
    const char *name = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    return name ? name : "";
}
