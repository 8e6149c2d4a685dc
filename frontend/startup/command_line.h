#pragma once
// The command line of psxtovrel. Unknown options (arguments beginning with
// "-") are ignored; the first other argument names the BIOS.
#include <optional>
#include <string>

#include "frontend/boot/disc_path_absolute.h"

struct PsxNetplayConfig;

struct CommandLine {
    std::string bios_path = "bios/SCPH1001.BIN";
    bool bios_chosen = false;  // --bios or a positional argument gave it
    std::optional<std::string> game_path;
    std::optional<DiscPath> disc_path;
    std::optional<std::string> memcard_dir;  // the writable-state directory
    int renderer_override = -1;              // -1 none, 0 software, 1 OpenGL, 2 Vulkan
    std::optional<std::string> window_title;
    bool launcher_forced = false;
    bool launcher_suppressed = false;
    bool headless = false;  // --headless or PSX_HEADLESS
};

// Scans argv[1..argc-1] into `cl` and the --net* fields of `net`. Writes the
// "ignoring unexpected positional argument" line for a second positional.
void command_line_parse(int argc, const char *const *argv, CommandLine &cl, PsxNetplayConfig &net);

// PSX_HEADLESS set, not empty and not beginning with "0": headless, no launcher.
void command_line_apply_headless_env(CommandLine &cl);

// The value of a path option at argv[index] (--bios, --game, --disc,
// --memcard-dir). A path with spaces that the shell split into several
// arguments is joined back: the longest run of following arguments (up to the
// next "--" option) that names an existing file wins; when none exists the
// single next argument is the value. `index` moves to the last argument used.
std::string command_line_path_value(int argc, const char *const *argv, int &index);
