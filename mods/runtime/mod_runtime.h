#pragma once
// Mod runtime: the services the disc layer calls.
#include <cstdint>

struct CPUState;
// Runs every registered plug-in function-entry hook for this guest address.
void psx_mod_function_entry(CPUState *ctx, uint32_t pc);

// Overwrites in place the bytes of one sector that the active disc mod plan
// covers. kind 0: 2048 bytes of user data; kind 1: a full 2352-byte raw sector.
// Does nothing without an active plan, with a null buffer or a length of 0.
int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t *data, int length);

// Runs every enabled VBlank plug-in, once per VBlank, before IRQ 0.
void mod_runtime_on_vblank();

// After a savestate load or rewind step: the plan's executable writes are
// checked against RAM and made again.
void mod_runtime_on_savestate_loaded();

// Every guest dispatch of the watched entry address: the plan's executable
// writes are checked and made once.
void mod_runtime_on_dispatch(uint32_t address);

#include <filesystem>
#include <string>

// The pad mode a mod forces per port (-1: none).
extern int g_mod_controller_mode_override[4];

// Switches the plug-ins own; the boot resets them (mod_runtime_reset_owned_switches)
// before it activates the plug-ins, which set them during that call. The
// per-port controller policies (g_mod_controller_policy) live with the pad
// sampling that asks them (devices/pads/pad_policy.h).
extern int g_mod_load_wall_multiplier;  // -1 none, 0 uncapped
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;     // -1 none
extern int g_mod_disc_instant_rate;      // 0 or below: none
extern int g_frame_interpolation_blend;  // plug-in blend request for the presenter
void mod_runtime_reset_owned_switches();

// The launcher's mod provider table (its 32 slots, static for the process).
struct TovrelLauncherCModProvider;
const TovrelLauncherCModProvider *mod_runtime_launcher_provider();

// Runs the plug-ins the committed mods enable.
void mod_runtime_activate_plugins();
// Arms the disc writes of the committed mods for the drive's sector reads.
void mod_runtime_enable_disc_patches();

namespace PSXTovrelV4 {

// Finds the mod packages for this game under `mods_root`. False with the reason
// in `error` when the mods cannot be used; start-up then runs without mods.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, uint32_t entry_pc,
                            const std::filesystem::path &exe_path, std::string &error);
// Commits the selected mods for a launch with `disc_path`; false with the reason.
// The disc is hashed only when the plan needs its SHA-256 (a package's target
// names one, or the plan has packages), and then read from the mods root's
// fingerprint cache where it was hashed before.
bool mod_runtime_commit(const std::filesystem::path &disc_path, std::string &error);
// A netplay session runs without mods; false with the reason when they cannot be cleared.
bool mod_runtime_clear_for_netplay(std::string &error);
// The private disc cache a mod plan mounts instead of the stock disc; empty when none.
std::filesystem::path mod_runtime_effective_disc_path();
// The fingerprint of the plan in force; empty when none.
const std::string &mod_runtime_fingerprint();
}  // namespace PSXTovrelV4
