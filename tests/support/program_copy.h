#pragma once
// A program a test runs is a hard link (or copy) of the built one in a folder
// of the test's own. The program keeps a player's state beside itself
// (settings.toml, bios.cfg, disc.cfg, input.ini, keybinds.ini, the memory
// cards and savestates by default, the overlay cache, the mods folder): run
// from the build folder, a test would read what a player's launcher PLAY left
// there, and leave its own behind for the player.
#include <filesystem>
#include <string>

namespace psx_test {

// Links `program` into `folder` (created), with what the program only reads
// beside itself or in a folder above it (the bundled BIOS folder "bios", the
// launcher's "assets", the "overlay_toolchain") linked in as well, as found
// above the program, and the packages that ship with it ("mods/bundled").
// Returns the linked program's path.
std::string program_copy(const std::filesystem::path &program, const std::filesystem::path &folder);

}  // namespace psx_test
