#pragma once
// Run-time text translation.

// Told of every finished CPU-to-VRAM upload; re-applies overlapping VRAM patches.
void text_xlate_vram_upload(int x, int y, int w, int h);

#include <filesystem>
#include <string>

// Starts text translation for a language; PSX_LANG (set, not empty) overrides it.
void text_xlate_init(const std::filesystem::path &project_root, const std::string &language);
// The chosen language code for this session; PSX_LANG (set, not empty) still wins.
void text_xlate_set_language(const std::string &language);
// The language in force ("" before text_xlate_init).
const std::string &text_xlate_language();
