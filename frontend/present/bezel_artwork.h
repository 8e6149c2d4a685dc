#pragma once
// Bezel artwork drawn around the picture by the OpenGL presenter.
#include <string>

extern std::string g_bezel_path;  // empty: none

// Decodes the picture at `path` and hands it to the OpenGL renderer; writes
// one line either way. Returns whether it was loaded.
bool bezel_artwork_load(const std::string &path);
