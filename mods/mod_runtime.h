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

// After a savestate load: plug-ins drop state that described the old machine.
void mod_runtime_on_savestate_loaded();

#include <filesystem>
#include <string>

// The pad mode a mod forces per port (-1: none).
extern int g_mod_controller_mode_override[4];

namespace PSXTovrelV4 {
// Finds the mod packages for this game under `mods_root`. False with the reason
// in `error` when the mods cannot be used; start-up then runs without mods.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, uint32_t entry_pc,
                            const std::filesystem::path &exe_path, std::string &error);
}  // namespace PSXTovrelV4
