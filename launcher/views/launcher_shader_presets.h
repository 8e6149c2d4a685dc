#pragma once
// The Shader row of the Display panel: GLSL presets found under
// assets/shaders (relative to the working folder) or any .glsl/.glslp file
// picked through the file dialog, stored as the block's shader path.
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct ShaderPresetEntry {
    std::string name;  // from the path below the folder: "crt/royale-fast.glslp" gives "Crt Royale Fast"
    std::string path;  // as found, with "/" separators
};

// Rebuilt by every refresh: the presets sorted by name (byte order). Hidden
// ("."-prefixed) and private ("_"-prefixed) files and folders are left out;
// a missing folder gives the empty list.
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets();

// The list's name for a path relative to the folder (without the folder).
std::string shader_preset_name(const std::string &relative_path);

// The combo's preview: "None", "Custom" or the matching preset's name.
const char *shader_preview_text(const LauncherModel *m);

// The row (nothing unless the game offers shader presets). `align` above 0
// starts the control at the row's x plus `align`; 0 puts it after the label.
void draw_shader_row(LauncherModel *m, const LauncherTheme &th, float align);
