// The Mods view's features sub-page: the grouped feature list with its
// switches and search, the selected feature's detail (links, owner files,
// diagnostics, options), and the bulk switch.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::v4;

// Draws one piece of text in colour c. With `wrapped` it breaks at the right edge of the window,
// since a wrap position of 0 means that to ImGui. The text goes in unformatted, so a percent sign
// in a package's name or description is printed as it stands.
void feature_colored(const LauncherColor &c, const char *text, bool wrapped = false) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    if (wrapped) ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// How a feature's release channel is shown: `badge` is the short mark in the list row, `word` the
// full one in the row's tooltip and in the detail, and `explanation` goes through tr() when it is
// drawn.
struct Channel {
    const char *word, *badge, *explanation;
    bool link;  // drawn in `link`, else `warn`
};
// Maps a feature's channel number to its entry; nullptr means an ordinary feature with no mark, so
// callers test the result. The table is static, which keeps the returned pointer valid after the
// call.
const Channel *channel_of(int channel) {
    static const Channel kChannels[] = {
        {"EXPERIMENTAL", "EXP",
         "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks "
         "wrong.",
         false},
        {"DEVELOPER", "DEV",
         "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
         "seeing it because this is a local build.",
         true},
    };
    // The table starts at channel 1, hence the minus one: 1 gives EXPERIMENTAL and 2 gives
    // DEVELOPER, while 0, 3 or a negative number gives nullptr and never reaches the table.
    return channel == 1 || channel == 2 ? &kChannels[channel - 1] : nullptr;
}
const LauncherColor &channel_color(const Channel &c, const LauncherTheme &th) { return c.link ? th.link : th.warn; }

// The id stands in for a package without a name, so the title has something to show. The result
// points into `f` and lives only as long as it does.
const char *package_title(const TovrelLauncherCModFeature &f) {
    return f.package_name[0] ? f.package_name : f.package_id;
}

// One list entry: the switch, the optional warning and channel marks, then a selectable area with
// two lines of text. The ids of both the package and the feature are pushed, so two packages may
// use the same feature id without their widgets clashing.
void feature_row(LauncherModel *m, const LauncherTheme &th, const ModFeatureListItem &row) {
    const TovrelLauncherCModProvider *p = m->mods;
    const TovrelLauncherCModFeature &f = row.feature;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // The box edits the local copy `on`, and the provider is called only in a frame where it was
    // clicked. The rows are read again on the next draw, so the box then shows what the provider
    // reports and not what was clicked.
    if (ImGui::Checkbox("##enabled", &on) && !p->feature_enable(p->user_data, f.package_id, f.id, on))
        mod_note_error(m);
    // Names what a click would do, so an enabled feature reads "Disable".
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", tr(f.enabled ? "Disable" : "Enable"), f.name);
    // The mark depends on has_diagnostic alone; the tooltip also needs some text, as an empty one
    // would pop up as a blank box.
    if (f.has_diagnostic) {
        ImGui::SameLine();
        feature_colored(th.warn, "!");
        if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
    }
    if (const Channel *c = channel_of(f.channel)) {
        ImGui::SameLine();
        feature_colored(channel_color(*c, th), c->badge);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", c->word, tr(c->explanation));
    }
    ImGui::SameLine();
    // Name on the first line, package and version on the second, with the two spaces added only
    // when there is a version: "Widescreen\nVideo Pack  1.2". Longer texts are cut at the buffer's
    // size.
    char label[320];
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_title(f), f.package_version[0] ? "  " : "",
                  f.package_version);
    // The texts come from packages: drawn as text, never as a label.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The selection holds the provider's index and not the position in the sorted list, so it
    // keeps pointing at the same entry while a search hides or moves rows.
    if (ImGui::Selectable("##row", row.index == m->mod_feature_sel, 0, ImVec2(0, 44))) m->mod_feature_sel = row.index;
    // Centres the two text lines in the row's 44 px: with a line height of 16 the text starts (44
    // - 32) / 2 = 6 px down. The 44 must match the height given to the Selectable.
    const float text_y = at.y + (44 - 2 * ImGui::GetTextLineHeight()) * 0.5f;
    // The draw list paints over the row without moving the layout cursor, so the next row still
    // follows the Selectable directly.
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, text_y), ImGui::GetColorU32(ImGuiCol_Text), label);
    ImGui::PopID();
    ImGui::PopID();
}

// Draws the rows under one collapsible header for each group. `rows` must be sorted by group, as
// mod_feature_rows leaves them, or a group would be split over several headers. `count` is the
// provider's total before filtering and only picks the message for an empty list.
void feature_list(LauncherModel *m, const LauncherTheme &th, const std::vector<ModFeatureListItem> &rows, int count) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    size_t i = 0;
    // Each pass handles one run of equal groups, [i, end). With the groups "", "", "Audio" the
    // first pass covers rows 0 and 1, the second row 2. `end` moves at least one step, because row
    // i matches itself, so the loop ends.
    while (i < rows.size()) {
        const char *group = rows[i].feature.group;
        size_t end = i;
        while (end < rows.size() && std::strcmp(rows[end].feature.group, group) == 0) end++;
        // ImGui takes the id from the part after "###" and shows only what is before it, so a
        // header keeps its open state when the translated heading changes.
        const std::string label =
            std::string(group[0] ? group : tr("General")) + "###" + (group[0] ? group : "general");
        // Forces the headers open for as long as there is a search text, so that a match can't
        // stay hidden in a collapsed group.
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        if (ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            for (size_t r = i; r < end; r++) feature_row(m, th, rows[r]);
        i = end;
    }
    if (rows.empty())
        feature_colored(th.text_muted, tr(count == 0 ? "No mod features installed." : "No matching features."));
    ImGui::EndChild();
}

// Lists the files or folders the feature needs from the user, each with its state and a button to
// choose it. The three callbacks are optional for a provider; unless all are there, the section is
// left out, heading included.
void resource_rows(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCModFeature &f) {
    const TovrelLauncherCModProvider *p = m->mods;
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->user_data, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    feature_colored(th.accent, tr("Required owner files"));
    for (int i = 0; i < n; i++) {
        static TovrelLauncherCModResource r;  // large: kept off the stack
        // The static record still holds the previous resource, so it is cleared before each read
        // to keep old text out of fields the provider doesn't fill.
        r = TovrelLauncherCModResource{};
        if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(r.id);
        ImGui::TextUnformatted(r.label);
        if (r.description[0]) feature_colored(th.text, r.description, true);
        feature_colored(r.valid ? th.link : th.warn, r.status[0] ? r.status : tr("Not selected"));
        if (r.path[0]) {
            // Takes whichever separator comes last, so paths of both styles shorten to their last
            // part: "C:\discs/a.bin" shows "a.bin". A path with no separator is shown whole, and
            // the tooltip has the full path.
            const char *slash = std::max(std::strrchr(r.path, '/'), std::strrchr(r.path, '\\'));
            feature_colored(th.text_muted, slash ? slash + 1 : r.path);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        // Both spellings of the kind mean a folder; a different kind is treated as a file. This
        // decides the button's wording and which picker opens.
        const bool folder = std::strcmp(r.kind, "directory") == 0 || std::strcmp(r.kind, "folder") == 0;
        const char *button =
            folder ? (r.path[0] ? "Change folder" : "Select folder") : (r.path[0] ? "Change file" : "Select file");
        if (ImGui::Button(tr(button))) {
            // The records are the provider's: the answer keeps its own copies.
            const std::string package = f.package_id, feature = f.id, resource = r.id, label = r.label;
            const PickAnswer answer = [package, feature, resource, label](LauncherModel *mm, const std::string &path) {
                // The provider is read again from the model, and checked again, because the answer
                // may run in a later frame than the one that drew the button.
                const TovrelLauncherCModProvider *mods = mm->mods;
                if (mods && mods->feature_resource_set_path &&
                    mods->feature_resource_set_path(mods->user_data, package.c_str(), feature.c_str(), resource.c_str(),
                                                    path.c_str()))
                    std::snprintf(mm->mod_status, sizeof mm->mod_status, "%s verified. Changes apply on PLAY.",
                                  label.c_str());
                else
                    mod_note_error(mm);
            };
            if (folder) {
                request_path_picker(m, kPickFolder, r.label, nullptr, 0, nullptr, answer);
            } else {
                // `patterns` only points into the strings of `pieces`, so `pieces` must stay alive
                // and unchanged until the picker has been called. With no patterns the picker gets
                // nullptr and a count of 0.
                const std::vector<std::string> pieces = mod_pattern_pieces(r.pattern_list);
                std::vector<const char *> patterns;
                for (const std::string &s : pieces) patterns.push_back(s.c_str());
                request_path_picker(m, kPickOpenFile, r.label, patterns.empty() ? nullptr : patterns.data(),
                                    int(patterns.size()), r.pattern_description[0] ? r.pattern_description : nullptr,
                                    answer);
            }
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

// Lists the provider's validation messages for one feature, each with the resource or other
// feature it concerns. Nothing is drawn, not even the heading, if the callbacks are missing or
// there are no messages.
void diagnostic_rows(const TovrelLauncherCModProvider *p, const LauncherTheme &th, const TovrelLauncherCModFeature &f) {
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int n = p->diagnostic_count(p->user_data, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    feature_colored(th.accent, tr("Validation"));
    ImGui::Separator();
    for (int i = 0; i < n; i++) {
        TovrelLauncherCModDiagnostic d{};
        if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        // Only severity 2 gets the warning colour; the other levels are muted.
        feature_colored(d.severity == 2 ? th.warn : th.text_muted, d.message, true);
        char line[400];
        if (d.resource[0]) {
            std::snprintf(line, sizeof line, "Resource: %s", d.resource);
            feature_colored(th.text_muted, line);
        }
        if (d.other_feature[0]) {
            // Gives "package / feature", or the feature alone when no package is named, without a
            // stray slash.
            std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.other_package, d.other_package[0] ? " / " : "",
                          d.other_feature);
            feature_colored(th.text_muted, line);
        }
        ImGui::PopID();
    }
}

// Fills the detail pane from top to bottom: identity and links, channel note, description, camera
// hint, owner files, diagnostics and options. Each part is skipped when its data is empty, and the
// later sections ask the provider by f's package and feature ids.
void feature_detail(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCModFeature &f) {
    const TovrelLauncherCModProvider *p = m->mods;
    const Channel *channel = channel_of(f.channel);
    feature_colored(th.link, f.name);
    if (channel) {
        ImGui::SameLine();
        feature_colored(channel_color(*channel, th), channel->word);
    }
    if (f.group[0]) {
        ImGui::SameLine();
        feature_colored(th.text_muted, f.group);
    }
    char from[256];
    std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"), package_title(f), f.package_version[0] ? " " : "",
                  f.package_version);
    feature_colored(th.text_muted, from);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    if (f.source_url[0]) {
        feature_colored(th.text_muted, tr("Source: "));
        ImGui::SameLine(0, 0);
        draw_mod_link(f.source_name[0] ? f.source_name : tr("Project page"), f.source_url, th);
    }
    if (channel) {
        feature_colored(channel_color(*channel, th), tr(channel->explanation), true);
        ImGui::Spacing();
    }
    if (f.description[0]) feature_colored(th.text, f.description, true);
    ImGui::Spacing();
    // The button to the bindings is offered only while the feature is on; otherwise the text says
    // that it must be enabled first.
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        feature_colored(th.accent, tr("3D camera controls"));
        if (f.enabled) {
            feature_colored(
                th.text,
                tr("This mod adds live camera input. Review the current right-stick and keyboard bindings before "
                   "playing."),
                true);
            if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        } else {
            feature_colored(th.text, tr("Enable this feature to expose its camera bindings on the Controller page."),
                            true);
        }
        ImGui::Spacing();
    }
    resource_rows(m, th, f);
    // Shown whenever there is text, even without has_diagnostic, in which case it is a muted note
    // and not a warning. The list's "!" mark needs has_diagnostic.
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        feature_colored(f.has_diagnostic ? th.warn : th.text_muted, f.diagnostic, true);
    }
    diagnostic_rows(p, th, f);
    // Leaves before the separator, so a feature without options doesn't end in an empty section.
    if (f.option_count <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    // A heading is drawn when the group differs from that of the option before it. It starts
    // empty, so for the groups "", "Video", "Video", "" the headings are none, "Video", none,
    // "Configuration".
    std::string group;
    for (int i = 0; i < f.option_count; i++) {
        static TovrelLauncherCModOption o;  // large: kept off the stack
        o = TovrelLauncherCModOption{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
        if (group != o.group) {
            group = o.group;
            draw_mod_group_heading(group.empty() ? tr("Configuration") : group.c_str(), th);
        }
        draw_mod_feature_option(m, f, o);
    }
}

}  // namespace

// Orders by group, then name, with the two ids breaking ties so that equal names keep a fixed
// order. strcmp compares bytes: the empty group comes first and capitals come before small
// letters. Equal items give false, which the sort requires.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
    const TovrelLauncherCModFeature &x = a.feature, &y = b.feature;
    int c = std::strcmp(x.group, y.group);
    if (!c) c = std::strcmp(x.name, y.name);
    if (!c) c = std::strcmp(x.package_id, y.package_id);
    if (!c) c = std::strcmp(x.id, y.id);
    return c < 0;
}

// Builds the list for the view: reads each feature, drops those that are hidden or don't match the
// search, and sorts the rest. Without a provider or its two callbacks the result is empty.
std::vector<ModFeatureListItem> mod_feature_rows(const TovrelLauncherCModProvider *p, const char *search) {
    std::vector<ModFeatureListItem> rows;
    const int n = p && p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
    for (int i = 0; i < n; i++) {
        ModFeatureListItem item{};
        // Remembers the provider's position before filtering and sorting change the order; the
        // selection and feature_get work with this number.
        item.index = i;
        if (!p->feature_get(p->user_data, i, &item.feature)) continue;
        // A hidden feature is still listed while it is enabled, so that the user can see it and
        // turn it off.
        if ((item.feature.hidden && !item.feature.enabled) || !mod_feature_matches(search, item.feature)) continue;
        rows.push_back(item);
    }
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    return rows;
}

// Switches the features as one operation: it reads them all, changes those that differ, and on the
// first refusal puts the changed ones back. The search text and the hidden flag play no part here,
// so features absent from the list are switched too.
void set_all_mod_features(LauncherModel *m, bool enable) {
    const TovrelLauncherCModProvider *p = m->mods;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int n = p->feature_count(p->user_data);
    // A negative count must become 0 before the cast, since size_t would turn it into a huge size.
    std::vector<TovrelLauncherCModFeature> snapshot(size_t(std::max(n, 0)));
    for (int i = 0; i < n; i++) {
        // All reads come before the first switch, so a failure here returns with nothing changed
        // and nothing to undo.
        if (!p->feature_get(p->user_data, i, &snapshot[size_t(i)])) {
            mod_note_error(m);
            return;
        }
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < snapshot.size(); i++) {
        const TovrelLauncherCModFeature &f = snapshot[i];
        // Features already in the wanted state are skipped and never enter `changed`, so the undo
        // leaves them alone. Comparing with 0 first makes a nonzero `enabled` count as on.
        if ((f.enabled != 0) == enable) continue;
        if (p->feature_enable(p->user_data, f.package_id, f.id, enable)) {
            changed.push_back(i);
            continue;
        }
        // The reason is copied before the undo, because the feature_enable calls below may replace
        // the provider's error text.
        char kept[256];
        const char *e = p->error ? p->error(p->user_data) : nullptr;
        launcher_copy_text(kept, e);
        // Undoes in reverse order, using the states from the snapshot. Enabling A (off), B (on), C
        // (off), D (off) with D refused leaves `changed` as A, C, so C is turned off first and
        // then A.
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
            p->feature_enable(p->user_data, snapshot[*it].package_id, snapshot[*it].id, snapshot[*it].enabled);
        launcher_copy_text(m->mod_status, kept[0] ? kept : mod_error_text(p));
        return;
    }
    // Also reached when no feature needed a change, so the message tells the resulting state and
    // not that something was switched.
    launcher_copy_text(m->mod_status, enable ? "All mod features enabled. Changes apply on PLAY."
                                             : "All mod features disabled. Changes apply on PLAY.");
}

// Draws the editor for one feature option and sends a changed value to the provider. The editor
// works on the copy in `value`, so `o` keeps what the provider reported.
void draw_mod_feature_option(LauncherModel *m, const TovrelLauncherCModFeature &f, const TovrelLauncherCModOption &o) {
    const TovrelLauncherCModProvider *p = m->mods;
    ImGui::PushID(o.id);
    char value[128];
    launcher_copy_text(value, o.value);
    if (o.disabled) ImGui::BeginDisabled();
    // The group makes the editor's widgets count as one item, so the hover test below covers the
    // whole editor and not just its last widget.
    ImGui::BeginGroup();
    const bool changed = draw_mod_option_editor(o, value, sizeof value, [&](int i, TovrelLauncherCModChoice &c) {
        return p->feature_choice_get && p->feature_choice_get(p->user_data, f.package_id, f.id, o.id, i, &c) != 0;
    });
    ImGui::EndGroup();
    if (o.disabled) ImGui::EndDisabled();
    // ImGui reports disabled items as not hovered unless asked; the flag lets an option that can't
    // be changed still show its description.
    if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", o.description);
    // The provider is called only for a real edit of an enabled option; if it refuses, its error
    // text becomes the status line.
    if (!o.disabled && changed && !p->feature_set_option(p->user_data, f.package_id, f.id, o.id, value))
        launcher_copy_text(m->mod_status, mod_error_text(p));
    ImGui::PopID();
}

// Draws the whole sub-page: toolbar, status, list and detail. It draws nothing without a model or
// outside feature mode.
void draw_mod_features(LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCModProvider *p = m ? m->mods : nullptr;
    if (!mod_feature_mode(p)) return;
    draw_mod_install_button(m, "%s %s");
    ImGui::SameLine();
    // The bulk buttons act before the features are read below, so the list already shows the new
    // states in the same frame.
    if (ImGui::Button(tr("Enable all"))) set_all_mod_features(m, true);
    lg_tooltip_delayed(tr("Enable every installed mod feature"));
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) set_all_mod_features(m, false);
    lg_tooltip_delayed(tr("Disable every installed mod feature"));
    ImGui::SameLine();
    draw_mod_search(m, "Search features, groups, packages...");
    if (m->mod_status[0]) feature_colored(th.warn, m->mod_status, true);
    ImGui::Spacing();
    const int n = p->feature_count(p->user_data);
    // The number of features can shrink between frames, so the selection is held to the last one:
    // index 5 with 4 features left becomes 3, and with none it is 0.
    m->mod_feature_sel = n > 0 ? std::min(m->mod_feature_sel, n - 1) : 0;
    const std::vector<ModFeatureListItem> rows = mod_feature_rows(p, m->mod_search);
    feature_list(m, th, rows, n);
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    static TovrelLauncherCModFeature selected;  // large: kept off the stack
    selected = TovrelLauncherCModFeature{};
    // Read by index from the provider and not from `rows`, so the selected feature stays open when
    // a search filters it out. The list was drawn first, so a click in it shows here at once.
    if (n > 0 && p->feature_get(p->user_data, m->mod_feature_sel, &selected))
        feature_detail(m, th, selected);
    else
        feature_colored(th.text_muted, tr("Install or select a feature to configure it."));
    ImGui::EndChild();
}
