#pragma once
// The services each boot pass arms between the device initialisation and the
// entry into the guest: the netplay start, the BIOS high-level plan, the host
// keymap, savestates and rewind with a start slot from the environment, and
// the developer traces. Main thread.
#include <cstdint>
#include <filesystem>
#include <string>

struct PsxNetplayConfig;
struct StartupState;

// The high-level BIOS plan from PSX_BIOS_HLE / PSX_BIOS_HLE_KEEP_INTRO (when
// set) or the game's [runtime] values, the active image's anchors and whether
// a game is described; configures the shortcuts and logs the result.
void session_configure_bios_hle(const StartupState &st);

// "config.ini" from the program's directory, else the current directory, else
// the built-in bindings.
void session_load_keymap(const std::filesystem::path &exe_dir);

// With a game entry PC: savestate and rewind configuration, then a start slot
// from PSX_LOAD_SLOT (refused during netplay). `disc_number` is the disc's
// number in the game's list from 1 (0 when it is not listed).
void session_configure_savestates(const StartupState &st, int disc_number, bool netplay);

// PSX_PARITY_TRACE arms the parity trace; it or PSX_DEVTRACE the device trace.
void session_arm_traces();

// The port an automatic netplay input player plays from: port 0 when it has a
// host source, else the slot's own port when it has one, else the only port
// with a source, else port 0. `sources` are the four ports' source kinds.
int netplay_auto_input_player(const int sources[4], int slot);

// The netplay disc check: the mounted disc's identity against the match's
// expectation, its TOC fingerprint kept for the session and handed to the
// lobby; without a disc, the launcher's earlier verdict. Returns -1 when the
// disc may be played online, or 1 after the refusal line on stderr.
int session_check_netplay_disc(const std::filesystem::path &disc);

// The netplay start: the disc check, then the configuration checked and
// completed, and the session started. Returns -1 on success, or 1 after its
// refusal line on stderr.
int session_start_netplay(PsxNetplayConfig &net, const StartupState &st, const std::filesystem::path &disc);

// For an active netplay session: waits until the peers admit tick 0, then
// arms lockstep (vsync, idle skip and movie skip off). False when a return to
// the lobby was asked for meanwhile: the guest is not entered.
bool session_admission_barrier();
