#pragma once
// The demo as a disc game, as the build makes it in <build>/demo_game: its
// disc images and a boot through the bundled BIOS. A target that includes
// this calls psx_use_demo_game(<target>) in CMake.
#include <filesystem>
#include <string>

#include "tools/psxtovrel_run/guest_runner.h"

namespace psx_test {

// VBlanks from the boot until the demo draws its scene: the disc boots, the
// demo reads its assets and plays its intro movie. Tests that look at the
// scene count from here.
constexpr uint64_t kDemoSceneVblank = 188;
// The VBlank of the golden picture (tests/run/golden/demo_frame_<VBlank>.png):
// the scene's 65th frame.
constexpr uint64_t kDemoGoldenVblank = kDemoSceneVblank + 65;

// A file of the demo's game folder ("demo.cue", "demo.chd", "game.toml", ...).
inline std::string demo_game_file(const std::string &name) {
    return (std::filesystem::path(PSX_DEMO_GAME_DIR) / name).string();
}

inline std::string demo_disc() { return demo_game_file("demo.cue"); }

inline std::string demo_bios() { return PSX_OPENBIOS_BUNDLED; }

// Whether the build made the demo's disc and the BIOS it boots on.
inline bool demo_game_built() { return std::filesystem::exists(demo_disc()) && std::filesystem::exists(demo_bios()); }

// A private copy of the demo's game folder in `folder` (created): its own
// game.toml, which a run may edit (the launcher's commit writes to it), beside
// links to the disc images and the program. Returns the copy's game.toml.
inline std::string demo_game_copy(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const fs::directory_entry &e : fs::directory_iterator(PSX_DEMO_GAME_DIR)) {
        const fs::path to = folder / e.path().filename();
        if (e.path().filename() == "game.toml")
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
        else
            fs::create_symlink(e.path(), to);
    }
    return (folder / "game.toml").string();
}

// Resets the machine and boots the demo's disc (or another image of it).
inline bool demo_boot(std::string &error, const std::string &image = demo_disc()) {
    return guest_runner_boot_disc(image, demo_bios(), error);
}

}  // namespace psx_test
