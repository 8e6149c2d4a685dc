/*
 * Gets a file, a folder or a new file name from the player and hands the path on. Both request
 * functions try the desktop dialog first: a pick is delivered at once, a result of 0 ends the
 * request, and other results open the built-in browser. That browser keeps its whole state in
 * g_rom_picker, which open_builtin_file_picker resets and the draw functions read and edit every
 * frame. Its use button runs builtin_picker_use_selected, then builtin_picker_choice, and
 * apply_choice routes the path by kind. Since there is one state, opening a new request replaces
 * the one before it.
 */
#include "launcher/views/launcher_file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/binds/launcher_ini_text.h"
#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_dialogs.h"
#include "launcher/views/launcher_modal_common.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"
#include "platform/env/psx_env.h"

namespace fs = std::filesystem;

// The values are positional and follow the field order of BuiltinPicker, so a field added in the
// middle of the struct has to be added at the same place here.
BuiltinPicker g_rom_picker = {false, false, false, kPickerGame, "Select game file", "",
                              "",    "",    {},    "",          kPickOpenFile,      nullptr};
int g_disc_slot_target = -1;

namespace {

using launcher_text::tr;
using launcher_text::v4;

// Receives the desktop dialog's path in request_file_picker, which passes the size along: 511
// characters and the terminator.
char g_pick_buf[512];

// N is taken from the array itself, so longer text is cut to N - 1 characters and still
// terminated. The "%s" keeps a percent sign in a path from being read as a format.
template <size_t N>
void put(char (&dst)[N], const std::string &text) {
    std::snprintf(dst, N, "%s", text.c_str());
}

// The error_code form makes a failed lookup count as "no" instead of throwing in the middle of a
// frame. Links are followed, so a link to a file passes.
bool regular_file(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}
bool folder_exists(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}
// Yields an empty string when the current folder cannot be read, which folder_exists and
// builtin_picker_list both turn down.
std::string cwd() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

// Stores the path where its kind belongs; kinds without a case of their own set the ROM. Without a
// model the choice is dropped, and a waiting answer or disc slot is left as it was.
void apply_choice(LauncherModel *m, int kind, const char *path) {
    if (!m) return;
    switch (kind) {
        case kPickerBios: launcher_model_request_bios_path(m, path); break;
        case kPickerToolchainZip:
            launcher_copy_text(m->toolchain_zip, path);
            m->job_error[0] = '\0';
            break;
        case kPickerDiscSlot:
            if (g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
            // The slot is used up by one choice, so a later one cannot land in it unless a view
            // sets the target again.
            g_disc_slot_target = -1;
            break;
        case kPickerPath:
            if (g_rom_picker.answer) {
                // The answer is moved out and cleared before it runs. It may ask for another file,
                // which resets g_rom_picker and would otherwise destroy the function being run or
                // wipe the new request's answer.
                const PickAnswer answer = std::move(g_rom_picker.answer);
                g_rom_picker.answer = nullptr;
                answer(m, path);
            }
            break;
        default: launcher_model_set_rom(m, path); break;
    }
}

// Returns a file or a folder; open_builtin_file_picker tells them apart. The file already set for
// the kind comes first, then the disc hint for a game, then plain folders. Disc slots and
// kPickerPath have no file of their own here and go straight to the folders.
std::string start_path(const LauncherModel *m, int kind) {
    if (kind == kPickerBios && m && regular_file(m->settings.bios_path)) return m->settings.bios_path;
    if (kind == kPickerToolchainZip && m && regular_file(m->toolchain_zip)) return m->toolchain_zip;
    if (kind == kPickerGame) {
        if (m && regular_file(m->rom_path)) return m->rom_path;
        const char *hint = psx_env_text(PsxEnv::TOVREL_DISC_HINT);
        if (hint && regular_file(hint)) return hint;
    }
    if (const char *image = psx_env_text(PsxEnv::TOVREL_APPIMAGE_PATH)) {
        const std::string parent = fs::path(image).parent_path().string();
        if (folder_exists(parent)) return parent;
    }
    // HOME is returned without a check, since the caller falls back to cwd() when the start is not
    // a folder.
    if (const char *home = psx_env_host("HOME"); home && home[0]) return home;
    return cwd();
}

// What a row shows: "[Folder] " before a folder's name.
std::string row_label(const BuiltinPickerEntry &e) {
    std::string name = fs::path(e.path).filename().string();
    return (e.folder ? "[Folder] " : "") + name;
}

// Moves the browser and drops the selection with it, so a file chosen in the old folder cannot be
// used from the new one. A name typed for saving is cleared as well.
void set_folder(const std::string &folder) {
    put(g_rom_picker.folder, folder);
    g_rom_picker.selected[0] = g_rom_picker.error[0] = '\0';
}

// ImGui closes the popup being drawn, so close_popup may be true only between BeginPopupModal and
// EndPopup; an embedded browser passes false.
void finish(bool close_popup) {
    g_rom_picker.open = false;
    if (close_popup) ImGui::CloseCurrentPopup();
}

}  // namespace

// Tests the file name alone, without regard to case, and one fitting pattern is enough. For
// "*.CUE" and "/roms/Game.cue" the name is "game.cue" and the rest ".cue"; the last 4 of its 8
// characters match. A star counts only in first place: "track*.bin" accepts just a file with
// exactly that name.
bool builtin_picker_matches_patterns(const std::string &path, const std::vector<std::string> &patterns) {
    if (patterns.empty()) return true;
    const std::string name = ini_lower(fs::path(path).filename().string());
    for (const std::string &raw : patterns) {
        const std::string p = ini_lower(raw);
        // "*.*" has to be caught here, because the suffix test below would look for names that end
        // in a literal ".*".
        if (p.empty() || p == "*" || p == "*.*" || name == p) return true;
        const std::string rest = p[0] == '*' ? p.substr(1) : std::string();
        // The size test must come first: a 1-character name against the 4 of ".cue" would wrap the
        // unsigned subtraction, and compare would throw.
        if (p[0] == '*' && name.size() >= rest.size() &&
            name.compare(name.size() - rest.size(), rest.size(), rest) == 0)
            return true;
    }
    return false;
}

void builtin_picker_check_folder() {
    if (folder_exists(g_rom_picker.folder))
        g_rom_picker.error[0] = '\0';
    else
        put(g_rom_picker.error, tr("That folder does not exist or cannot be opened."));
}

// In save mode a bare name is joined to the shown folder: "new.bin" in "/home/me" gives
// "/home/me/new.bin", while a full path stays as typed. Nothing is checked here, so
// builtin_picker_use_selected has to pass first.
std::string builtin_picker_choice() {
    const BuiltinPicker &p = g_rom_picker;
    if (p.mode == kPickFolder) return p.folder;
    const fs::path chosen = p.selected;
    return p.mode == kPickSaveName && chosen.is_relative() ? (fs::path(p.folder) / chosen).string() : chosen.string();
}

bool builtin_picker_use_selected() {
    BuiltinPicker &p = g_rom_picker;
    if (p.mode == kPickFolder) {
        if (folder_exists(p.folder)) return true;
        put(p.error, tr("That folder does not exist or cannot be opened."));
        return false;
    }
    if (p.mode == kPickSaveName) {
        const fs::path chosen = builtin_picker_choice();
        // The name must not be an existing folder and its parent must be one. A name that is
        // already a file passes too.
        if (p.selected[0] && !folder_exists(chosen.string()) && folder_exists(chosen.parent_path().string()))
            return true;
        put(p.error, tr("Type the name of the new file (in an existing folder)."));
        return false;
    }
    // The patterns are tested again because the File field is free text and can name a file the
    // list would not show.
    if (regular_file(p.selected) && builtin_picker_matches(p.selected)) return true;
    put(p.error, tr(p.kind == kPickerBios           ? "Select an existing BIOS image (.bin / .rom)."
                    : p.kind == kPickerToolchainZip ? "Select an existing toolchain .zip archive."
                    : p.kind == kPickerPath         ? "Select an existing file of the types shown."
                                                    : "Select an existing file matching this game's file types."));
    return false;
}

void builtin_picker_apply(LauncherModel *m, const char *path) { apply_choice(m, g_rom_picker.kind, path); }

// A null path is matched as an empty name, which only an empty list or a catch-all pattern
// accepts.
bool builtin_picker_matches(const char *path) {
    return builtin_picker_matches_patterns(path ? path : "", g_rom_picker.patterns);
}

void builtin_picker_sort(std::vector<BuiltinPickerEntry> &entries) {
    // Names that differ only in case compare as equal, and the stable sort leaves them in the
    // order they were read.
    std::stable_sort(entries.begin(), entries.end(), [](const BuiltinPickerEntry &a, const BuiltinPickerEntry &b) {
        if (a.folder != b.folder) return a.folder;
        return ini_lower(fs::path(a.path).filename().string()) < ini_lower(fs::path(b.path).filename().string());
    });
}

// The list is emptied first, so a false result leaves no rows of an earlier folder behind. A
// folder refused for lack of permission does not set ec under this option: it lists as empty and
// returns true.
bool builtin_picker_list(const std::string &folder, const std::vector<std::string> &patterns,
                         std::vector<BuiltinPickerEntry> &out, bool folders_only) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec || folder.empty()) return false;
    // increment reports trouble through ec. An error half way ends the walk, and the entries read
    // so far are still sorted and returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st;
        // The cached type, or the target's for links and unknown types.
        fs::file_status s = it->symlink_status(st);
        // An entry whose type cannot be read is left out; the rest of the folder still lists.
        if (st) continue;
        if (fs::is_symlink(s) || s.type() == fs::file_type::unknown) {
            s = it->status(st);
            if (st) continue;
        }
        // Whatever is not a folder counts as a file here, even a device or socket; in open mode
        // builtin_picker_use_selected later takes regular files only.
        const bool is_folder = fs::is_directory(s);
        const std::string path = it->path().string();
        if (is_folder || (!folders_only && builtin_picker_matches_patterns(path, patterns)))
            out.push_back({path, is_folder});
    }
    builtin_picker_sort(out);
    return true;
}

void open_builtin_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                              const char *description, bool embedded) {
    BuiltinPicker &p = g_rom_picker;
    // The reset also drops the answer of an earlier request and sets the mode back to
    // kPickOpenFile, so a caller has to set both after this call, not before.
    p = BuiltinPicker{};
    put(p.title, "Select game file");
    p.open = true;
    p.embedded = embedded;
    p.kind = kind;
    const char *fallback = kind == kPickerBios           ? "Select BIOS file"
                           : kind == kPickerToolchainZip ? "Select toolchain zip"
                                                         : "Select game file";
    put(p.title, std::string(title && title[0] ? title : fallback).substr(0, 95));
    // A null array or a count of 0 leaves the list empty, which accepts every file; null entries
    // are skipped.
    for (int i = 0; patterns && i < count; i++)
        if (patterns[i]) p.patterns.push_back(patterns[i]);
    if (description) p.description = description;
    std::string start = start_path(m, kind);
    // A file as the start is split in two: "/roms/a.cue" fills the File field and "/roms" becomes
    // the folder. A bare "a.cue" has no parent, so the folder falls back to cwd().
    if (regular_file(start)) {
        put(p.selected, start);
        start = fs::path(start).parent_path().string();
    }
    put(p.folder, folder_exists(start) ? start : cwd());
    p.focus_file = true;
}

void request_path_picker(LauncherModel *m, int mode, const char *title, const char *const *patterns, int count,
                         const char *description, PickAnswer answer) {
    char chosen[1024] = "";
    const int got = mode == kPickFolder ? launcher_pick_folder(title, chosen, sizeof chosen)
                    : mode == kPickSaveName
                        ? launcher_pick_save_file(title, patterns, count, description, chosen, sizeof chosen)
                        : launcher_try_pick_file(title, patterns, count, description, chosen, sizeof chosen);
    // A result of 1 with an empty path does not count as a pick and goes on to the built-in
    // browser.
    if (got == 1 && chosen[0]) {
        if (answer) answer(m, chosen);
        return;
    }
    if (got == 0) return;  // the desktop dialog was cancelled
    open_builtin_file_picker(m, kPickerPath, title, patterns, count, description, false);
    // These follow the open call because it resets both fields.
    g_rom_picker.mode = mode;
    g_rom_picker.answer = std::move(answer);
    if (mode != kPickOpenFile) g_rom_picker.selected[0] = '\0';
}

void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *description, bool embedded) {
    g_pick_buf[0] = '\0';
    const int answer = launcher_try_pick_file(title, patterns, count, description, g_pick_buf, sizeof g_pick_buf);
    if (answer == 1) {
        g_rom_picker.kind = kind;
        apply_choice(m, kind, g_pick_buf);
        return;
    }
    if (answer == 0) return;
    open_builtin_file_picker(m, kind, title, patterns, count, description, embedded);
}

// Draws one frame of the browser and handles its input, for the modal as well as for an embedding
// view. The order matters: the Folder field and its buttons change p.folder before the list is
// read, and rows fill p.selected before the File field shows it.
void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme &th, bool close_popup_on_finish) {
    BuiltinPicker &p = g_rom_picker;
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
    ImGui::TextUnformatted(p.title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(tr("Built-in browser (no desktop file-picker service required)"));
    if (!p.description.empty()) ImGui::Text(tr("Showing: %s"), p.description.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    // Set in the frame Enter is pressed in the Folder field: the check has just set or cleared the
    // error, and a failed listing must not add its own text in that frame.
    bool folder_checked = false;
    if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        folder_checked = true;
        builtin_picker_check_folder();
    }
    if (ImGui::Button(tr("Up"), ImVec2(82, 30))) {
        // A relative folder such as "roms" has an empty parent and stays put; at "/" the parent is
        // "/" again.
        const std::string parent = fs::path(p.folder).parent_path().string();
        if (!parent.empty()) set_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82, 30))) {
        if (const char *home = psx_env_host("HOME"); home && home[0]) set_folder(home);
    }

    std::vector<BuiltinPickerEntry> entries;
    // The folder is read anew every frame, so changes on disk show without a reload. A failure
    // writes its text only when no other error is standing.
    if (!builtin_picker_list(p.folder, p.patterns, entries, p.mode == kPickFolder) && !p.error[0] && !folder_checked)
        put(p.error, tr("Unable to open this folder."));
    // Flattened: the arrows move from the buttons straight onto the rows
    // (a plain child takes the focus as a whole and needs a press to enter).
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true, ImGuiWindowFlags_NavFlattened);
    std::string open_folder;
    for (const BuiltinPickerEntry &e : entries) {
        // All rows share the label "##entry", so the full path pushed here is what tells their ids
        // apart.
        ImGui::PushID(e.path.c_str());
        const bool chosen = !e.folder && e.path == p.selected;
        // The name is drawn as text, never read as a label: "##" in a file
        // name must not cut what is shown or change the row's id.
        bool picked = ImGui::Selectable("##entry", chosen, 0, ImVec2(0, ImGui::GetTextLineHeight()));
        ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text),
                                            row_label(e).c_str());
        // Enter takes the focused row too (1.86 activates with Space only).
        picked = picked || (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false));
        if (picked) {
            if (e.folder)
                open_folder = e.path;
            else {
                // The full path is stored, so in save mode builtin_picker_choice does not join a
                // row from an absolute folder to that folder again.
                put(p.selected, e.path);
                p.error[0] = '\0';
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Backspace, away from the text fields, goes up one folder.
    const bool go_up = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::GetIO().WantTextInput &&
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    // The folder changes only once the list is drawn, and a picked folder wins over Backspace in
    // the same frame. A held Backspace goes up just one level, as key repeat is off.
    if (!open_folder.empty())
        set_folder(open_folder);
    else if (go_up && !fs::path(p.folder).parent_path().empty())
        set_folder(fs::path(p.folder).parent_path().string());

    if (p.mode != kPickFolder) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(p.mode == kPickSaveName ? "Name" : "File"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        // The focus goes to the next widget, the field below, and only once; asking every frame
        // would keep the player from leaving it.
        if (p.focus_file) {
            ImGui::SetKeyboardFocusHere();
            p.focus_file = false;
        }
        ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
    }
    if (p.error[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
        ImGui::TextUnformatted(p.error);
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 6));
    const char *use = p.mode == kPickFolder     ? "Use this folder"
                      : p.mode == kPickSaveName ? "Save"
                                                : "Use selected file";
    // The check runs only on a press. When it fails the browser stays open, and its error shows
    // from the next frame, since the error text is drawn above this button.
    if (ImGui::Button(tr(use), ImVec2(180, 34)) && builtin_picker_use_selected()) {
        // The path is copied and the browser closed before the choice is applied: applying it may
        // open a new request, which resets p and must not be closed by finish.
        const std::string chosen = builtin_picker_choice();
        finish(close_popup_on_finish);
        apply_choice(m, p.kind, chosen.c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) {
        finish(close_popup_on_finish);
        // Dropping the answer also releases whatever it captured; a cancelled request never calls
        // it.
        p.answer = nullptr;
    }
}

void draw_builtin_picker_modal(LauncherModel *m, const LauncherTheme &th) {
    BuiltinPicker &p = g_rom_picker;
    // A view's own request is titled by it (the title stays while it is open).
    const std::string own = std::string(p.title) + "##builtin_path";
    const char *name = p.kind == kPickerBios           ? "Select BIOS file##builtin"
                       : p.kind == kPickerToolchainZip ? "Select toolchain zip##builtin"
                       : p.kind == kPickerPath         ? own.c_str()
                                                       : "Select game file##builtin";
    // True only while the popup is not up yet. The request, not ImGui, decides: if the popup goes
    // away while p.open holds, it is opened again.
    const bool opening = p.open && !p.embedded && !ImGui::IsPopupOpen(name);
    if (opening) ImGui::OpenPopup(name);
    if (p.open && !p.embedded) modal_centre_next(name, opening);
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
        draw_builtin_rom_picker_contents(m, th, true);
        ImGui::EndPopup();
    }
}
