// The Mods view's installed-packages sub-page: the searchable package list
// and the selected package's detail (author links, versions for a rollback,
// removal, and the package's own options outside feature mode).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::coloured;
using launcher_text::tr;

// Draws the packages that match the search as selectable rows. In feature mode the switches belong
// to the features, so the "[enabled]" mark is left out of the row.
void package_list(LauncherModel *m, const LauncherTheme &th, bool features) {
    const TovrelLauncherCModProvider *p = m->mods;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    const int n = p->package_count(p->user_data);
    int shown = 0;
    for (int i = 0; i < n; i++) {
        static TovrelLauncherCModPackage pkg;  // large: kept off the stack
        pkg = TovrelLauncherCModPackage{};
        // A package that can't be read is skipped like one that doesn't match; neither adds to
        // `shown`, which decides on the empty-list message below.
        if (!p->package_get(p->user_data, i, &pkg) || !mod_text_matches(m->mod_search, pkg)) continue;
        shown++;
        char label[196];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                          pkg.enabled ? "[enabled]" : "[disabled]");
        ImGui::PushID(i);
        // Names come from packages: drawn as text over the row, never as its label.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // `i` is the provider's index, so the selection doesn't depend on the search. The row is
        // 52 px high, and the line below centres two text lines in it: at 16 px each they start 10
        // px down.
        if (ImGui::Selectable("##package", i == m->mod_package_sel, 0, ImVec2(0, 52))) m->mod_package_sel = i;
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (52 - 2 * ImGui::GetTextLineHeight()) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), label);
        // Drawn after the row, so the notice takes its own line beneath it and isn't part of the
        // clickable area.
        if (pkg.has_notice) coloured(th.warn, pkg.notice);
        ImGui::PopID();
    }
    if (shown == 0) coloured(th.text_muted, tr("No matching packages."));
    ImGui::EndChild();
}

// The row of the Enabled box, the version combo and Remove: each goes on the
// same line as the one drawn before it.
struct ControlRow {
    bool started = false;
    // Call it right before drawing a control, and only if that control will be drawn. The first
    // call just sets the flag; without that, the first control would join the line above.
    void next() {
        if (started) ImGui::SameLine();
        started = true;
    }
};

// Lets the user pick among a package's installed versions. With one version or fewer there is no
// choice, so it returns before row.next() and the next control can still be the first in the row.
void version_combo(LauncherModel *m, const TovrelLauncherCModPackage &pkg, ControlRow &row) {
    const TovrelLauncherCModProvider *p = m->mods;
    if (!p->version_count || !p->version_get || !p->select) return;
    const int n = p->version_count(p->user_data, pkg.id);
    if (n <= 1) return;
    row.next();
    ImGui::SetNextItemWidth(170);
    if (ImGui::BeginCombo("##mod_version", pkg.version)) {
        for (int i = 0; i < n; i++) {
            TovrelLauncherCModVersion v{};
            if (!p->version_get(p->user_data, pkg.id, i, &v)) continue;
            ImGui::PushID(i);
            // Selecting happens only on a click, as the right side of && isn't reached otherwise.
            // A refusal is noted and the rest of the list is still drawn.
            if (ImGui::Selectable(v.version, v.current != 0) && !p->select(p->user_data, pkg.id, v.version))
                mod_note_error(m);
            if (v.current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
}

// Draws the Remove button and the question it opens. The question must be drawn in each later
// frame as well, so the code after the button runs whether or not it was clicked.
void remove_button(LauncherModel *m, const TovrelLauncherCModPackage &pkg, ControlRow &row) {
    const TovrelLauncherCModProvider *p = m->mods;
    if (!pkg.removable) return;
    row.next();
    // ImGui finds a popup by this string under the current id stack, so OpenPopup and
    // BeginPopupModal need the same text at the same level; that is also why it isn't translated.
    if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char question[256];
    std::snprintf(question, sizeof question, "Remove %s %s from this installation?", pkg.name, pkg.version);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted(question);
    ImGui::PopTextWrapPos();
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(tr("Remove"), ImVec2(110, 0))) {
        // After a removal the following packages move down one index, so the selection steps back
        // to stay within the list: removing the last of 4, index 3, selects index 2. Index 0 stays
        // where it is.
        if (p->remove && p->remove(p->user_data, pkg.id, pkg.version)) {
            if (m->mod_package_sel > 0) m->mod_package_sel--;
        } else {
            mod_note_error(m);
        }
        // The question closes after a failed removal too; the error is then found in the status
        // line.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the package's own options that match the search, under group headings, and writes edits
// back through set_option.
void package_options(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCModPackage &pkg) {
    const TovrelLauncherCModProvider *p = m->mods;
    std::string group;
    for (int i = 0; i < pkg.option_count; i++) {
        static TovrelLauncherCModOption o;  // large: kept off the stack
        o = TovrelLauncherCModOption{};
        if (!p->option_get || !p->option_get(p->user_data, pkg.id, i, &o)) continue;
        // Filtered before the heading is considered, so a group with no matching option gets no
        // heading.
        if (!mod_option_matches(m->mod_search, pkg, o)) continue;
        // `group` starts empty, so ungrouped options at the top have no heading; "General" appears
        // only when ungrouped options follow a named group.
        if (group != o.group) {
            group = o.group;
            draw_mod_group_heading(group.empty() ? tr("General") : group.c_str(), th);
        }
        ImGui::PushID(o.id);
        char value[128];
        launcher_copy_text(value, o.value);
        ImGui::BeginGroup();
        const bool changed = draw_mod_option_editor(o, value, sizeof value, [&](int c, TovrelLauncherCModChoice &out) {
            return p->choice_get && p->choice_get(p->user_data, pkg.id, o.id, c, &out) != 0;
        });
        ImGui::EndGroup();
        if (o.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.description);
        // A provider without set_option counts as a refusal, so the user gets an error text and
        // not a silent loss of the edit.
        if (changed && !(p->set_option && p->set_option(p->user_data, pkg.id, o.id, value)))
            launcher_copy_text(m->mod_status, mod_error_text(p));
        ImGui::PopID();
    }
}

// Shows the selected package, read afresh from the provider by index, so a click in the list drawn
// before it takes effect in the same frame.
void package_detail(LauncherModel *m, const LauncherTheme &th, bool features) {
    const TovrelLauncherCModProvider *p = m->mods;
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    static TovrelLauncherCModPackage pkg;  // large: kept off the stack
    pkg = TovrelLauncherCModPackage{};
    // Fails when the index has no package, for example with an empty list. EndChild must still be
    // called before returning, since ImGui needs one for each BeginChild.
    if (!p->package_get(p->user_data, m->mod_package_sel, &pkg)) {
        coloured(th.text_muted, tr("Install or select a package to configure it."));
        ImGui::EndChild();
        return;
    }
    coloured(th.link, pkg.name);
    ImGui::SameLine();
    coloured(th.text_muted, pkg.version);
    if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
    if (pkg.description[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(pkg.description);
        ImGui::PopTextWrapPos();
    }
    if (pkg.source_url[0]) {
        coloured(th.text_muted, tr("Source: "));
        ImGui::SameLine(0, 0);
        draw_mod_link(pkg.source_name[0] ? pkg.source_name : tr("Project page"), pkg.source_url, th);
    }
    if (pkg.license[0]) {
        char license[96];
        std::snprintf(license, sizeof license, "License: %s", pkg.license);
        coloured(th.text_muted, license);
    }
    ImGui::Spacing();
    // A new row for each draw: its flag must start out false, so that the first control present
    // opens a line of its own.
    ControlRow row;
    if (!features) {
        row.next();
        bool on = pkg.enabled != 0;
        // As with the options, a missing `enable` callback is handled like a refused change.
        if (ImGui::Checkbox(tr("Enabled"), &on) && !(p->enable && p->enable(p->user_data, pkg.id, on)))
            mod_note_error(m);
    }
    version_combo(m, pkg, row);
    remove_button(m, pkg, row);
    ImGui::Separator();
    if (!features && pkg.option_count > 0) package_options(m, th, pkg);
    ImGui::EndChild();
}

}  // namespace

// Draws the installed-packages page. The check here covers package_count and package_get for the
// functions above, which call them without testing again; the other callbacks are tested where
// they are used.
void draw_mod_packages(LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCModProvider *p = m ? m->mods : nullptr;
    if (!p || !p->package_count || !p->package_get) return;
    const bool features = mod_feature_mode(p);
    draw_mod_install_button(m, "%s %s");
    ImGui::SameLine();
    draw_mod_search(m, "Search mods and options...");
    // The status shares the toolbar's line, so the list below doesn't jump when a message appears
    // or goes.
    if (m->mod_status[0]) {
        ImGui::SameLine();
        coloured(th.warn, m->mod_status);
    }
    ImGui::Spacing();
    package_list(m, th, features);
    ImGui::SameLine();
    package_detail(m, th, features);
}
