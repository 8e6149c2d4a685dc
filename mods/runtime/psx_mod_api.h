#pragma once
// The C interface between compiled-in plug-ins and the rest of the program.
// Results named int are 1 for success and 0 for failure. Main thread only.
#include <cstdint>

struct CPUState;

extern "C" {

// Register a plug-in hook under a mod id; 1 on success, 0 for a null or
// invalid id, a null hook, or a hook of that kind already registered.
int psx_mod_register_activation_plugin(const char *id, void (*hook)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*hook)(void));

// Whether the game has started (its entry address or first game code ran).
int psx_mod_game_started(void);
// The effective value of an option of the package's selected version, copied
// with its terminator; 0 (and an empty buffer) when there is none, no plan is
// in force, or it does not fit.
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         uint32_t size);
// The path the player chose for a resource of the running plug-in's own
// feature; answers only inside an activation or VBlank hook.
int psx_mod_current_resource_path(const char *resource_id, char *out, uint32_t size);

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// Writes an instruction word and marks it so the patched code is interpreted.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
// Zero-filled blocks of the two 1 MiB mod windows (bump allocators, never
// freed); 0 for size 0, an alignment that is not 0 or a power of two up to
// 4096, or a block that does not fit.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

int psx_mod_widescreen_x_margin(void);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

// A hook run whenever the guest enters `address` (compared exactly) through
// the interpreter path; one record per (id, address).
int psx_mod_register_function_entry_plugin(const char *id, uint32_t address,
                                           void (*callback)(CPUState *cpu, uint32_t address));
}
