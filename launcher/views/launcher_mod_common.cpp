// The Mods view's search rule, author line, links, error note and option
// editors, shared by the packages page, the features page and the lobby's
// mod picker.
#include <imgui.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::muted;
using launcher_text::v4;

std::string folded(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The query is one substring, not a list of words: "red car" needs exactly that text, in any
// letter case.
bool haystack_has(const char *query, const std::string &haystack) {
    if (!query || !query[0]) return true;
    return folded(haystack).find(folded(query)) != std::string::npos;
}

}  // namespace

bool mod_text_matches(const char *query, const TovrelLauncherCModPackage &pkg) {
    if (!query || !query[0]) return true;
    // The spaces between fields keep a query from matching across the end of one field and the
    // start of the next by accident.
    return haystack_has(query, std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description);
}

bool mod_option_matches(const char *query, const TovrelLauncherCModPackage &pkg, const TovrelLauncherCModOption &o) {
    if (!query || !query[0]) return true;
    return haystack_has(query,
                        std::string(o.label) + " " + pkg.id + " " + pkg.author + " " + o.description + " " + o.group);
}

bool mod_feature_matches(const char *query, const TovrelLauncherCModFeature &f) {
    if (!query || !query[0]) return true;
    std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                      f.package_name + " " + f.package_id + " " + f.diagnostic;
    // The channel is a number in the feature, so its word is added to the text; typing
    // "experimental" then finds those features, since both sides are folded.
    if (f.channel == 1)
        hay += " EXPERIMENTAL";
    else if (f.channel == 2)
        hay += " DEVELOPER";
    return haystack_has(query, hay);
}

// Cuts the author text into pieces that cover it from start to end in order: begin, length and
// link index, or -1 for plain text. With "abc & xyz" and link 0 named "xyz" the result is {0, 6,
// -1} and {6, 3, 0}.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const TovrelLauncherCModAuthorLink *links,
                                              int count) {
    std::vector<ModAuthorPiece> out;
    const std::string text = author ? author : "";
    if (text.empty()) return out;
    if (count < 1 || !links) {
        out.push_back({0, text.size(), -1});
        return out;
    }
    // Links after the eighth are not looked at; their names stay plain text.
    count = std::min(count, 8);
    size_t p = 0;
    while (p < text.size()) {
        int best = -1;
        size_t at = std::string::npos;
        for (int i = 0; i < count; i++) {
            // An empty name would be found at every position with length 0, and the outer loop
            // would never move on.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t found = text.find(links[i].name, p);
            // npos is the largest size_t, so a name that is not found never wins. The strict test
            // gives a tie to the link listed first, even if a later one has the longer name.
            if (found < at) {
                at = found;
                best = i;
            }
        }
        if (best < 0) {
            out.push_back({p, text.size() - p, -1});
            break;
        }
        if (at > p) out.push_back({p, at - p, -1});
        const size_t length = std::strlen(links[best].name);
        out.push_back({at, length, best});
        p = at + length;
    }
    return out;
}

void draw_linkified_mod_author(const char *author, const TovrelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &th) {
    if (!author || !author[0]) return;
    muted(th, launcher_i18n_text("by: "));
    for (const ModAuthorPiece &piece : mod_author_pieces(author, links, count)) {
        // No spacing, because the pieces already contain the blanks of the original text.
        ImGui::SameLine(0, 0);
        if (piece.link < 0) {
            muted(th, author + piece.begin, author + piece.begin + piece.length);
        } else {
            // A piece has no terminator of its own inside the author text, so the link label needs
            // a copy.
            const std::string name(author + piece.begin, piece.length);
            draw_mod_link(name.c_str(), links[piece.link].url, th);
        }
    }
}

// Only these two schemes count, in any letter case; a null address or any other scheme makes
// draw_mod_link show plain text.
bool mod_url_openable(const char *url) {
    return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

void draw_mod_link(const char *label, const char *url, const LauncherTheme &th) {
    if (!mod_url_openable(url)) {
        muted(th, label);
        return;
    }
    lg_text_link(label, url);
    // Shows the real address, which the label may not reveal.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// Gives a printable message even without a provider or an error text, so callers need no check.
const char *mod_error_text(const TovrelLauncherCModProvider *p) {
    const char *e = p && p->error ? p->error(p->user_data) : nullptr;
    return e && e[0] ? e : "The mod operation failed.";
}

void mod_note_error(LauncherModel *m) { launcher_copy_text(m->mod_status, mod_error_text(m->mods)); }

// All five calls are needed; a provider that lacks even one does not count as offering features.
bool mod_feature_mode(const TovrelLauncherCModProvider *p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

int64_t mod_integer_parse(const char *text, int64_t min) {
    if (!text || !text[0]) return 0;
    // strtoll sets errno only on failure, so an old ERANGE has to be cleared first.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Trailing text counts as malformed: "12x" gives min, not 12. The upper limit is left to the
    // caller.
    if (errno == ERANGE || end == text || *end) return min;
    return v;
}

// Clamps, then rounds down to a step counted from min. With min 5, max 20 and step 4, 12 becomes
// 9, and 25 becomes 20 and then 17.
int64_t mod_integer_commit(int64_t value, const TovrelLauncherCModOption &o) {
    const int64_t step = o.step > 0 ? o.step : 1;
    value = std::min(value, o.max);
    value = std::max(value, o.min);
    // The distance is taken unsigned because the span from min to value can be wider than an
    // int64_t.
    return value - int64_t((uint64_t(value) - uint64_t(o.min)) % uint64_t(step));
}

// Empty parts are dropped, so "a,,b" gives "a" and "b". Blanks around a comma stay in the pieces.
std::vector<std::string> mod_pattern_pieces(const char *list) {
    std::vector<std::string> out;
    const std::string text = list ? list : "";
    size_t p = 0;
    while (p <= text.size()) {
        // The last piece has no comma after it; npos is cut to the text's end so it is handled
        // like the others.
        const size_t comma = std::min(text.find(',', p), text.size());
        if (comma > p) out.push_back(text.substr(p, comma - p));
        p = comma + 1;
    }
    return out;
}

namespace {

// An integer field's value while it is edited, and the option text it was seeded from.
struct IntegerEdit {
    int64_t value = 0;
    std::string source;
    // Tells a new entry from an option whose text is empty; comparing sources alone would find
    // both equal and skip the clamp to min.
    bool seeded = false;
};
std::unordered_map<ImGuiID, IntegerEdit> g_integer_edits;
// The one text option being edited, and its text.
char g_text_edit[128];
// 0 means that no text field is being edited.
ImGuiID g_text_owner = 0;

// Call it right before the widget: the width applies to the next item only.
void label_then_field(const char *label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
}

}  // namespace

bool draw_mod_integer_option(const TovrelLauncherCModOption &o, char *value, size_t size) {
    label_then_field(o.label);
    IntegerEdit &e = g_integer_edits[ImGui::GetID("##integer")];
    // Also reseeds when the option's text was changed from elsewhere, so the field does not hold
    // on to an outdated number.
    if (!e.seeded || e.source != o.value) {
        e.value = std::max(std::min(mod_integer_parse(o.value, o.min), o.max), o.min);
        e.source = o.value;
        e.seeded = true;
    }
    int64_t step = o.step > 0 ? o.step : 1;
    const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, nullptr, nullptr, 0);
    // Half-typed numbers are not reported; the caller hears of a value when the edit ends, or when
    // a change leaves the field inactive.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit) return false;
    e.value = mod_integer_commit(e.value, o);
    std::snprintf(value, size, "%lld", static_cast<long long>(e.value));
    // Remembers the text just handed out. If the option takes it, the next frame finds no
    // difference; if the option keeps its old text, the field is seeded from that again.
    e.source = value;
    return true;
}

bool draw_mod_text_option(const TovrelLauncherCModOption &o, char *value, size_t size) {
    label_then_field(o.label);
    const ImGuiID id = ImGui::GetID("##text");
    // Every field that is not being edited reloads the shared buffer with its own text before
    // drawing. The owner skips this, or its typing would be lost each frame.
    if (id != g_text_owner) launcher_copy_text(g_text_edit, o.value);
    ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
    if (ImGui::IsItemActivated()) g_text_owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        launcher_copy_text(value, size, g_text_edit);
        changed = true;
    }
    // Released only after the text has been copied out, and only if another field has not taken
    // the buffer over.
    if (ImGui::IsItemDeactivated() && g_text_owner == id) g_text_owner = 0;
    return changed;
}

// Returns true only when value was rewritten. The checkbox and the choice list read the current
// setting from value, while the text and integer editors read o.value, so the caller has to supply
// both.
bool draw_mod_option_editor(const TovrelLauncherCModOption &o, char *value, size_t size, const ModChoiceFetch &choice) {
    switch (o.kind) {
        case 0: {
            // Any text other than exactly "true" shows as unticked.
            bool on = std::strcmp(value, "true") == 0;
            if (!ImGui::Checkbox(o.label, &on)) return false;
            launcher_copy_text(value, size, on ? "true" : "false");
            return true;
        }
        case 1: {
            label_then_field(o.label);
            // A stored value that matches no choice is shown as it is instead of a blank box.
            std::string preview = value;
            for (int i = 0; i < o.choice_count; i++) {
                TovrelLauncherCModChoice c{};
                if (choice(i, c) && std::strcmp(c.value, value) == 0) {
                    preview = c.label[0] ? c.label : c.value;
                    break;
                }
            }
            bool changed = false;
            if (ImGui::BeginCombo("##choice", preview.c_str())) {
                for (int i = 0; i < o.choice_count; i++) {
                    TovrelLauncherCModChoice c{};
                    if (!choice(i, c)) continue;
                    const bool current = std::strcmp(c.value, value) == 0;
                    // Keeps two choices with the same label apart.
                    ImGui::PushID(i);
                    if (ImGui::Selectable(c.label, current)) {
                        launcher_copy_text(value, size, c.value);
                        changed = true;
                    }
                    if (current) ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            return changed;
        }
        case 3: return draw_mod_text_option(o, value, size);
        default: return draw_mod_integer_option(o, value, size);
    }
}

// label_format must hold two %s, filled with the translated "Install" and then the extension.
// m->mods must not be null.
void draw_mod_install_button(LauncherModel *m, const char *label_format) {
    const TovrelLauncherCModProvider *p = m->mods;
    const char *ext = p->package_extension && p->package_extension[0] ? p->package_extension : ".vureri";
    const char *filter = p->package_filter_name && p->package_filter_name[0] ? p->package_filter_name
                                                                             : "PSXTovrel mod package (.vureri)";
    char label[96];
    std::snprintf(label, sizeof label, label_format, launcher_i18n_text("Install"), ext);
    if (!ImGui::Button(label)) return;
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", ext);
    const char *patterns[] = {pattern};
    request_path_picker(m, kPickOpenFile, launcher_i18n_text("Install Mod Package"), patterns, 1, filter,
                        [](LauncherModel *mm, const std::string &path) {
                            // Takes the provider from the model it is handed and checks it again,
                            // since the lambda captures nothing from this call.
                            const TovrelLauncherCModProvider *mods = mm->mods;
                            if (mods && mods->install && mods->install(mods->user_data, path.c_str()))
                                launcher_copy_text(mm->mod_status,
                                                   "Package installed. Changes apply when you press PLAY.");
                            else
                                mod_note_error(mm);
                        });
}

void draw_mod_search(LauncherModel *m, const char *hint) {
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text(hint), m->mod_search, sizeof m->mod_search);
}

void draw_mod_group_heading(const char *title, const LauncherTheme &th) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Separator();
}

void draw_mod_load_failures(LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCModProvider *p = m->mods;
    if (!p->load_failure_count || !p->load_failure_get) return;
    const int n = p->load_failure_count(p->user_data);
    if (n <= 0) return;
    char title[96];
    // ImGui builds the id from the part after "###" alone, so the header stays open or closed when
    // the count in its title changes.
    std::snprintf(title, sizeof title,
                  n == 1 ? "%d mod package could not be loaded###mod_failures"
                         : "%d mod packages could not be loaded###mod_failures",
                  n);
    if (!ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) return;
    muted(th,
          launcher_i18n_text("These are not installed. Fix the manifest and restart, or run: vureri validate <path>"));
    for (int i = 0; i < n; i++) {
        TovrelLauncherCModDiagnostic d{};
        if (!p->load_failure_get(p->user_data, i, &d)) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
        // A failure without a resource is named by the other package involved.
        ImGui::TextUnformatted(d.resource[0] ? d.resource : d.other_package);
        ImGui::PopStyleColor();
        // Position 0 wraps at the right edge of the window.
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(d.message);
        ImGui::PopTextWrapPos();
    }
    ImGui::Separator();
}
