#pragma once
// The common form of the launcher's modals: opened while a model flag is
// set (centred on the viewport as it opens and after the window is resized,
// sized to its content), closed when the flag is cleared.
#include <imgui.h>

#include "launcher/views/launcher_theme.h"

// Centres the next window on the viewport when `opening`, and again whenever
// the viewport's size changed since the modal `name` was last drawn (a
// resized launcher window would otherwise leave it off-centre or outside).
inline void modal_centre_next(const char *name, bool opening) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGuiStorage *storage = ImGui::GetStateStorage();
    ImGui::PushID(name);
    const ImGuiID w = ImGui::GetID("##centred_w"), h = ImGui::GetID("##centred_h");
    ImGui::PopID();
    const bool resized = storage->GetFloat(w, -1) != vp->Size.x || storage->GetFloat(h, -1) != vp->Size.y;
    storage->SetFloat(w, vp->Size.x);
    storage->SetFloat(h, vp->Size.y);
    if (opening || resized)
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
}

// Begins the popup modal `name`; false when it is not shown this frame.
// With `close_box`, its title bar carries a close button that clears
// *close_box (the flag the modal is open by).
inline bool modal_begin(const char *name, bool open, float width = 0, bool *close_box = nullptr) {
    const bool opening = open && !ImGui::IsPopupOpen(name);
    if (opening) {
        ImGui::OpenPopup(name);
        if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    }
    if (open) modal_centre_next(name, opening);
    bool box_open = true;
    if (!ImGui::BeginPopupModal(name, close_box ? &box_open : nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        if (!box_open) *close_box = false;
        return false;
    }
    if (!open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}
// Ends it, closing it when its flag went off this frame.
inline void modal_end(bool open) {
    if (!open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
// Text wrapped at `width` px.
inline void modal_wrapped(float width, const char *text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}
inline void modal_text_colored(const LauncherColor &c, const char *text, float wrap = 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a));
    if (wrap > 0)
        modal_wrapped(wrap, text);
    else
        ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
