// The Settings page: the profile's settings panels in two columns (Display
// on the left; Audio and the other column-1 panels stacked on the right,
// with the PlayStation's hotkeys as the right column's last block), one
// column when the list has no Audio panel.
#include "launcher/views/launcher_settings_view.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_panels.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"

namespace {

// One entry per panel placed on the last page drawn, in drawing order; draw_settings empties it
// first and place() appends.
std::vector<SettingsPlacement> g_placements;

// Draws `p` where the cursor is, as the child `name` of `width` (no name: no
// child, the panel at full width); the bottom of the panel's own box, so the
// next block keeps exactly the page's gap from it.
float place(LauncherModel *m, const LauncherTheme &th, const LauncherPanel *p, const char *name, float width,
            bool auto_height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    g_placements.push_back({p->id, at.x, at.y, name ? width : ImGui::GetContentRegionAvail().x});
    if (!name) {
        p->draw(m, th);
        return ImGui::GetItemRectMax().y;
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // With auto_height off the child is a fixed 240 pixels tall, which draw_settings uses when the
    // Display or Audio panel has no content to size to.
    const bool open =
        auto_height ? lg_begin_child_auto(name, width, false) : ImGui::BeginChild(name, ImVec2(width, 240));
    ImGui::PopStyleColor();
    float bottom = at.y;
    if (open) {
        p->draw(m, th);
        // Read while still inside the child, when the last item is the one the panel drew. Once
        // the child has ended, the last item is the child itself, which is what the fixed-height
        // case returns below.
        bottom = ImGui::GetItemRectMax().y;
    }
    if (auto_height)
        lg_end_child_auto();
    else
        ImGui::EndChild();
    return auto_height ? bottom : ImGui::GetItemRectMax().y;
}

}  // namespace

const std::vector<SettingsPlacement> &settings_placements_drawn() { return g_placements; }

void draw_settings(LauncherModel *m, const LauncherTheme &th) {
    g_placements.clear();
    const char *const *list = m && m->profile ? m->profile->settings_panels : nullptr;
    const float gap = th.space_md;
    const float col_w = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const bool psx = launcher_profile_is(m, "psx");
    const LauncherPanel *video = find_composed(list, "video", m);
    const LauncherPanel *audio = find_composed(list, "audio", m);
    const LauncherPanel *hotkeys = find_composed(list, "hotkeys", m);
    bool hotkeys_drawn = false;
    float left_bottom = start.y;
    if (video) {
        left_bottom = place(m, th, video, "set_l", col_w, display_panel_has_content(m));
        if (audio) ImGui::SameLine(0, gap);
    }
    if (audio) {
        if (!video) ImGui::SetCursorScreenPos(start);
        // Kept because ending a child sends the cursor back to the line's start, and each stacked
        // panel has to return to this column. Without a video panel it is the page's left edge.
        const float right_x = ImGui::GetCursorScreenPos().x;
        float right_bottom = place(m, th, audio, "set_r", col_w, audio_panel_has_content(m));
        bool stacked = false;
        // `list` cannot be null here, since find_composed found the audio panel in it; the
        // single-column loop below has to test it.
        for (const char *const *it = list; *it; it++) {
            const char *id = *it;
            if (!id[0] || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
            const LauncherPanel *p = find_composed(list, id, m);
            if (!std::strcmp(id, "hotkeys")) {
                // Hotkeys belong to column 2 in the registry, so the column test would drop them;
                // psx stacks them here, while other profiles leave them for the last line of this
                // function, which draws them at full width.
                if (!psx || !p) continue;
                hotkeys_drawn = true;
            } else if (!p || p->column != 1) {
                continue;
            }
            char name[48];
            std::snprintf(name, sizeof name, "set_r_%s", id);
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
            right_bottom = place(m, th, p, name, col_w, true);
            stacked = true;
        }
        // After stacking, the cursor is moved to the left edge one gap below the longer column, so
        // whatever follows clears both.
        if (stacked) ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom) + gap));
    } else {
        for (const char *const *it = list; it && *it; it++) {
            const char *id = *it;
            if (!std::strcmp(id, "video")) continue;
            const LauncherPanel *p = find_composed(list, id, m);
            const bool psx_hotkeys = psx && p && !std::strcmp(id, "hotkeys");
            if (psx_hotkeys)
                hotkeys_drawn = true;
            else if (!p || p->column != 1)
                continue;
            place(m, th, p, nullptr, 0, true);
        }
    }
    if (hotkeys && !hotkeys_drawn) place(m, th, hotkeys, nullptr, 0, true);
}

void draw_settings_panel_child(const char *id, bool content, LauncherModel *m, const LauncherTheme &th,
                               void (*body)(LauncherModel *, const LauncherTheme &)) {
    // The same `content` choice selects both the begin and the end call, and the end runs even if
    // the child is not open.
    const bool open = content ? lg_begin_child_auto(id, 0, true)
                              : ImGui::BeginChild(id, ImVec2(0, 0), true,
                                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (open) body(m, th);
    if (content)
        lg_end_child_auto();
    else
        ImGui::EndChild();
}
