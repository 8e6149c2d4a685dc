#pragma once
// Small helpers shared by the configuration readers and the front end.
#include <filesystem>
#include <string>

namespace PSXTovrelV4 {

// Pad mode codes shared by game.toml and settings.toml.
constexpr int PAD_MODE_ANALOG = 1;
constexpr int PAD_MODE_DIGITAL = 2;

// Sets `key = true|false` inside the [controller] table of an existing
// game.toml, editing the text line by line so comments and layout stay as the
// user wrote them (line ends become LF). The file is replaced atomically.
// Returns false for a null or empty key, a missing or unreadable file, a file
// that is not valid TOML or that the line edit cannot change safely (the
// edited text must parse to the same document with only this key set), or a
// failed write; the file is then untouched.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value);

// game.toml's pad-mode words: "analog" 1, "digital" 2 (any case), other text
// gives `fallback`; "hybrid" throws std::runtime_error (only mods choose it).
int pad_mode_from_string(const std::string &text, int fallback);
// settings.toml's reading of the same words: "hybrid" counts as analog; never throws.
int pad_mode_from_settings_string(const std::string &text, int fallback);
// "digital" for 2, "analog" for any other code.
const char *pad_mode_to_string(int mode);

// Reads "W:H" with W and H in 1..99 and a shape from 4:3 to 32:9 inclusive.
// On failure returns false and leaves the outputs untouched.
bool parse_aspect_ratio(const std::string &text, int &width, int &height);

// The directory above `file` (itself and up to seven ancestors) that holds
// ".gitignore", ".git" or "CMakeLists.txt"; the file's own directory when none does.
std::filesystem::path find_project_root(const std::filesystem::path &file);

}  // namespace PSXTovrelV4
