#pragma once
// Where the capture store lives (the overlay worker opens it there).
#include <filesystem>
#include <string>

// PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT from the environment, else
// from the first settings file that sets one (.psxtovrel.env and .env in the
// project root, then .psxtovrel.env in the exe folder and up to seven of its
// parents), else overlay_captures.json beside the program. Creates the parent
// folder.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path &project_root,
                                                   const std::filesystem::path &exe_dir, const std::string &game_id);
