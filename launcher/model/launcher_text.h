#pragma once
// Text helpers the launcher's panels share: the translated text of a key,
// theme colours for ImGui, and text drawn in a colour.
#include <imgui.h>

#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"

namespace launcher_text {

inline const char *tr(const char *key) { return launcher_i18n_text(key); }
inline ImVec4 v4(const LauncherColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
inline ImU32 u32(const LauncherColor &c, float alpha_scale = 1.0f) { return ImGui::GetColorU32(v4(c, alpha_scale)); }

// Text in the given colour (from `begin` to `end`, or its terminating zero).
inline void coloured(const LauncherColor &c, const char *begin, const char *end = nullptr) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(begin, end);
    ImGui::PopStyleColor();
}
// Text in the theme's muted colour.
inline void muted(const LauncherTheme &th, const char *begin, const char *end = nullptr) {
    coloured(th.text_muted, begin, end);
}

}  // namespace launcher_text
