#pragma once
// Process start-up, in its fixed order: crash handlers, netplay defaults, the
// command line, game.toml, settings.toml and the environment, the writable-
// state directory, game options, mods and the overlay worker. The later steps
// (launcher, BIOS and disc, machine boot, window, session loop) follow in main.
#include <filesystem>
#include <string>

#include "frontend/command_line.h"
#include "frontend/overlay_worker_thread.h"
#include "frontend/startup_state.h"
#include "netplay/psx_netplay_config.h"

// Exit code of a run that ends where the game boot would begin, while the
// boot is not part of this build.
constexpr int PSXTOVREL_EXIT_BOOT_NOT_BUILT = 3;

// What start-up owns for the life of the process.
struct Startup {
    CommandLine cl;
    PsxNetplayConfig net{};
    StartupState st;
    OverlayWorkerThread overlay_worker;
    std::filesystem::path exe_dir;
    std::string argv0;          // the program path as started
    std::filesystem::path bios;  // the validated BIOS of this boot, its backend active
    std::filesystem::path disc;  // the disc image of this boot, as it is mounted
};

// Line-buffered stdout and stderr (512-byte buffers) and the first log line.
// Call before anything is written.
void startup_console();

// Runs the start-up steps up to the overlay worker. Returns -1 to go on, or
// the exit code (1 after a start-up failure, with its line on stderr).
int startup_run(int argc, const char *const *argv, Startup &s);

// Before the launcher: with no BIOS on the command line, none cached and no
// "bios.cfg" at all, a retail dump found near the program is adopted (cached
// and used as the BIOS argument).
void startup_adopt_retail_bios(Startup &s);

// After the launcher: the BIOS of this boot, validated and activated. Returns
// -1 to go on, or 1 with "no BIOS selected" on stderr.
int startup_resolve_bios(Startup &s);

// After the BIOS: the disc of this boot (--disc, else the configured disc,
// else "disc.cfg", else the picker), checked against the game's serial.
// Returns -1 to go on, or 1 with "no disc image selected" on stderr.
int startup_resolve_disc(Startup &s);

// Where start-up ends in this build: joins the overlay worker (a failure it
// stored ends the run with 1) and says that the game boot is not built yet.
int startup_stop_before_boot(Startup &s);
