#pragma once
// The pre-game launcher: whether it opens, what it is handed, and how its
// result is taken: a play result is committed (settings copied into the
// runtime, "bios.cfg" and "disc.cfg" cached, settings.toml saved), a closed
// window ends the run. A match that returns to the lobby runs it again for a
// rematch. Main thread only.
#include <string>

struct CommandLine;
struct StartupState;
struct Startup;
struct BootSession;

// The lobby's name for the game (the game's name, or "PSX").
extern std::string g_lnch_netplay_game_name;

// --launcher runs it; PSX_NO_LAUNCHER (any value), --no-launcher, headless
// runs and [launcher] skip_launcher skip it; otherwise it runs.
bool launcher_should_run(const CommandLine &cl, const StartupState &st);

// The first pass, before the boot. Returns -1 to go on, or the exit code
// (0 when the player closed the launcher).
int launcher_first_pass(Startup &s);

// After the return-to-lobby teardown: the launcher again, then the rematch
// commit. Returns -1 to boot again, or the exit code (0 when the launcher is
// closed or fails, 1 when the rematch cannot start).
int launcher_rematch(Startup &s, BootSession &b);
