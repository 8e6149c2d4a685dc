/*
 * Finds the shader files below assets/shaders and draws the settings row that picks one. The
 * choice itself is settings.shader_path in the model; g_shader_presets is only a list of names and
 * paths, rebuilt from disk by refresh_shader_presets. The row refreshes that list, asks
 * shader_preview_text which entry equals the stored path, and changes the choice through the
 * launcher_model calls. A preview taken from the list points into it, so it lasts only until the
 * next refresh.
 */
#include "launcher/views/launcher_shader_presets.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

using launcher_text::tr;
using launcher_text::v4;

const char *const kShaderPatterns[] = {"*.glsl", "*.glslp"};

fs::path shader_folder() { return fs::path("assets") / "shaders"; }

// Uses the type reported for the entry itself when that settles the matter. Symbolic links and
// unknown types fall through to is_regular_file, which follows the link, so a link to a shader
// file is accepted.
bool is_regular(const fs::directory_entry &e) {
    std::error_code ec;
    const fs::file_status cached = e.symlink_status(ec);
    if (!ec && cached.type() != fs::file_type::unknown && cached.type() != fs::file_type::symlink)
        return cached.type() == fs::file_type::regular;
    return e.is_regular_file(ec) && !ec;
}

bool shader_extension(const fs::path &p) {
    std::string ext = p.extension().string();
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glsl" || ext == ".glslp";
}

// Tests every part of the path, so a file in "_include" is left out as well as one named
// "_common.glsl". The caller passes the path below the shader folder, so the folders above it have
// no say.
bool hidden_or_private(const fs::path &relative) {
    for (const fs::path &part : relative) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
    }
    return false;
}

// Gives the same forward slashes on every platform. Presets are matched to the stored setting by
// exact text, so this form must stay stable.
std::string slash_joined(const fs::path &p) {
    std::string out;
    for (const fs::path &part : p) {
        if (!out.empty()) out += '/';
        out += part.string();
    }
    return out;
}

}  // namespace

// Turns "crt/scan-lines_v2.glslp" into "Crt Scan Lines V2": the last extension goes, separators
// become spaces, and each word gets a capital.
std::string shader_preset_name(const std::string &relative_path) {
    fs::path p(relative_path);
    p.replace_extension();
    std::string name = slash_joined(p);
    for (char &c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool word_start = true;
    for (char &c : name) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space && word_start) c = char(std::toupper(static_cast<unsigned char>(c)));
        word_start = space;
    }
    return name;
}

void refresh_shader_presets() {
    g_shader_presets.clear();
    const fs::path folder = shader_folder();
    std::error_code ec;
    // With no folder the list stays empty, and the row still offers None and Browse.
    if (!fs::exists(folder, ec) || ec) return;
    fs::recursive_directory_iterator it(folder, ec), end;
    // The error_code form does not throw on a failed step; the walk ends there, and the presets
    // found so far are kept and sorted.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry &e = *it;
        if (!is_regular(e) || !shader_extension(e.path())) continue;
        std::error_code rel_ec;
        const fs::path relative = e.path().lexically_relative(folder);
        if (relative.empty() || hidden_or_private(relative) || rel_ec) continue;
        g_shader_presets.push_back({shader_preset_name(relative.string()), slash_joined(e.path())});
    }
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
}

const char *shader_preview_text(const LauncherModel *m) {
    const char *path = m ? m->settings.shader_path : "";
    if (!path[0]) return "None";
    // The texts must be equal, so another spelling of a listed file's path shows as "Custom".
    for (const ShaderPresetEntry &e : g_shader_presets)
        if (e.path == path) return e.name.c_str();
    return "Custom";
}

void draw_shader_row(LauncherModel *m, const LauncherTheme &th, float align) {
    if (!m || !m->shader_offered) return;
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(tr("Shader"));
    ImGui::PopStyleColor();
    if (align > 0)
        ImGui::SameLine(row_x + align);
    else
        ImGui::SameLine(0, th.space_md);
    refresh_shader_presets();
    const char *path = m->settings.shader_path;
    // Fixed for the whole row, so the disabled state around Clear is closed correctly even though
    // the click removes the path.
    const bool has_path = path[0] != 0;
    const float sm = th.space_sm;
    // Leaves room for the three buttons and their gaps: with 600 available and a gap of 8, the
    // combo gets 600 - 214 - 24 = 362, and it is never asked to be below 120.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * sm));
    if (ImGui::BeginCombo("##shader_preset", shader_preview_text(m))) {
        refresh_shader_presets();
        const bool custom = has_path && std::string(shader_preview_text(m)) == "Custom";
        if (ImGui::Selectable(tr("None"), !has_path)) launcher_model_clear_shader_path(m);
        for (const ShaderPresetEntry &e : g_shader_presets) {
            // Two files can share a name, as "a-b.glsl" and "a_b.glsl" both give "A B", so the
            // path serves as the ID.
            ImGui::PushID(e.path.c_str());
            if (ImGui::Selectable(e.name.c_str(), e.path == path)) launcher_model_set_shader_path(m, e.path.c_str());
            lg_tooltip_delayed(e.path.c_str());
            ImGui::PopID();
        }
        // A disabled entry that shows the present state; a file outside the list is chosen with
        // Browse.
        if (custom) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (has_path) lg_tooltip_delayed(path);
    ImGui::SameLine(0, sm);
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        request_path_picker(
            m, kPickOpenFile, tr("Select GLSL shader"), kShaderPatterns, 2, tr("GLSL shader (.glsl .glslp)"),
            [](LauncherModel *mm, const std::string &path) { launcher_model_set_shader_path(mm, path.c_str()); });
    ImGui::SameLine(0, sm);
    if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        // Creates the folder first so that there is something to open on a new install.
        fs::create_directories(shader_folder(), ec);
        lg_open_in_shell(fs::absolute(shader_folder(), ec).string().c_str());
    }
    lg_tooltip_delayed(tr("Open assets/shaders to add presets."));
    ImGui::SameLine(0, sm);
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    if (!has_path) ImGui::EndDisabled();
}
