#pragma once
// Process start-up, in its fixed order: crash handlers, netplay defaults, the
// command line, game.toml, settings.toml and the environment, the writable-
// state directory, game options, mods and the overlay worker. The later steps
// (launcher, then the boot of frontend/boot/boot_session.h) follow in main.
#include <filesystem>
#include <string>

#include "frontend/overlay_worker/overlay_worker_thread.h"
#include "frontend/startup/command_line.h"
#include "frontend/startup/startup_state.h"
#include "netplay/session/psx_netplay_config.h"

// What start-up owns for the life of the process.
struct Startup {
    CommandLine cl;
    PsxNetplayConfig net{};
    StartupState st;
    OverlayWorkerThread overlay_worker;
    std::filesystem::path exe_dir;
    std::string argv0;  // the program path as started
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
