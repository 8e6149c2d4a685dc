#pragma once
// From the start-up to the running game: the preparation done once per
// process (overlay worker join, BIOS and disc resolution, mods, plug-ins,
// command-line values that win over the mods) and one pass of the boot loop per
// session (a fresh machine booted from the BIOS reset vector). Main thread.
#include <cstdint>
#include <filesystem>

#include "disc/identity/disc_identity.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/disc_path_absolute.h"
#include "runtime/cpu_state.h"

struct Startup;

// What main keeps for the whole process besides the start-up record.
struct BootSession {
    std::filesystem::path bios;           // the BIOS of the coming pass
    BiosFile bios_file;                   // the BIOS as last read (a rematch on it reads it no more)
    DiscPath disc;                        // the resolved disc; empty: an empty drive
    DiscPath mounted_disc;                // what the drive mounts (a mod's disc cache, else `disc`)
    DiscPath inserted_disc;               // the stock disc the drive holds from the last power-on
    PSXTovrelV4::MountedDisc disc_found;  // `disc` as identified when it was resolved
    bool netplay = false;                 // the coming session is a netplay match
    bool guest_ran = false;               // the last pass entered the guest (the admission barrier let it)
    CPUState cpu{};                       // the one CPU record, cleared at every pass
};

// Number of the current pass: 1 the first boot, 2 and above rematches.
extern uint32_t s_emu_session;

// The preparation. Returns -1 to go on, or the exit code (1, its line on stderr).
int boot_prepare(Startup &s, BootSession &b);

// The disc step of the preparation, after the BIOS and before the mods: the
// disc is resolved when there is a disc argument, a game description or a
// configured disc (a described game without one ends the run) and is what the
// drive mounts. Returns -1 to go on, or 1 with its line on stderr.
int boot_prepare_disc(Startup &s, BootSession &b);

// After the mods were committed (at the start and at a rematch): the drive
// mounts a mod's private disc cache when one is in force, else `b.disc`.
void boot_mount_committed_disc(BootSession &b);

// One pass: boots the machine and runs the guest until psx_scheduler_run
// returns. Returns -1 when the guest ran, or 1 after a failure before it ran
// (its line on stderr).
int boot_pass(Startup &s, BootSession &b);

// What follows a pass with its result: the exit code (the end path, a
// failure, a stop request, a launcher that does not ask for a rematch), or -1
// after a rematch commit: the next pass boots the machine again.
int boot_after_pass(Startup &s, BootSession &b, int pass_code);

// The session loop: passes until the guest ends. Returns the exit code: 0 for
// an orderly end, 128 + the signal for a stop request, 1 after a failure.
int boot_run_sessions(Startup &s, BootSession &b);
